/*
 * Builds a report from fixed tables of items and prints it over a dataset onto a canvas. Print
 * first runs the layout on an in-memory recorder and replays the pages on the real canvas only
 * once that run has succeeded. During the run one vertical position moves down by the height of
 * each band; a detail that no longer fits closes the page and repeats the column header on the
 * next. Band items are placed relative to that position, whereas page items keep their page
 * coordinates and are drawn last on each page.
 */
#include "app/impression_liste.h"

#include <algorithm>
#include <functional>

#include "platform/codepage.h"

namespace app {

namespace {

// The height of one line of text of a label: the templates' labels are as high as
// their font's line.
constexpr double kLineHeight10pt = 4.2;
constexpr double kLineHeight12pt = 5.0;
constexpr double kLineHeight24pt = 9.8;

constexpr double kRuleHeight = 0.5;

const TReportFont kRegular{"Arial", 10, false};
const TReportFont kBold{"Arial", 10, true};
const TReportFont kTitleFont{"Arial", 24, false};
const TReportFont kFootFont{"Arial", 12, false};

constexpr const char* kCredit = "Logiciel conçu et développé par le Docteur A. Vantelis";
constexpr const char* kVersion = "Version 1.0 - TENSIMAR, surveillance de la pression artérielle";

TReportItem Label(const char* name, double left, double top, double width, const char* text,
                  const TReportFont& font, db::TAlignment alignment) {
  // Tested from the largest size down, because 24 points would also pass the test for 12.
  const double height = font.points >= 24   ? kLineHeight24pt
                        : font.points >= 12 ? kLineHeight12pt
                                            : kLineHeight10pt;
  return {
      name,     TReportItemKind::kLabel, {left, top, width, height}, platform::AnsiText(text), font,
      alignment};
}

TReportItem DBText(const char* name, const char* field, double left, double width,
                   db::TAlignment alignment) {
  // The caption holds the field's name here, not a text; PrintItem looks the field up by it.
  return {name,     TReportItemKind::kDBText, {left, 0.5, width, kLineHeight10pt}, field, kRegular,
          alignment};
}

TReportItem Rule(const char* name, double top) {
  return {name, TReportItemKind::kShape, {44.5, top, 137.8, kRuleHeight}, "",
          {},   db::taLeftJustify};
}

TReportBand MakeTitleBand() {
  return {
      "TitleBand1",
      49.5,
      {
          // Sized to its text at design time; centred, so the text keeps its centre.
          Label("QRLabel1", 68.0, 10.6, 92.3, "Surveillance tensionnelle", kTitleFont,
                db::taCenter),
          Rule("QRShape3", 8.5),
          Rule("QRShape1", 21.7),
          Label("QRLabel14", 46.6, 27.3, 38.4, "Nom", kRegular, db::taLeftJustify),
          Label("QRLabel15", 46.6, 33.6, 38.4, "Prénom", kRegular, db::taLeftJustify),
          Label("QRLabel16", 46.6, 40.0, 38.4, "Date de naissance", kRegular, db::taLeftJustify),
          Label("QRLabel18", 112.2, 27.3, 68.0, "", kBold, db::taRightJustify),
          Label("QRLabel19", 112.2, 33.6, 68.0, "", kBold, db::taRightJustify),
          Label("QRLabel20", 141.8, 40.0, 38.4, "", kBold, db::taRightJustify),
      }};
}

TReportBand MakeColumnHeaderBand() {
  return {"ColumnHeaderBand1",
          14.8,
          {
              Label("QRLabel5", 10.6, 6.3, 7.9, "N°", kBold, db::taRightJustify),
              Label("QRLabel3", 46.6, 2.1, 32.0, "Date", kBold, db::taLeftJustify),
              Label("QRLabel6", 80.4, 2.1, 21.4, "Heure", kBold, db::taLeftJustify),
              Label("QRLabel9", 103.7, 2.1, 25.7, "Systolique", kBold, db::taRightJustify),
              Label("QRLabel4", 131.2, 2.1, 25.7, "Diastolique", kBold, db::taRightJustify),
              Label("QRLabel2", 158.8, 2.1, 21.4, "Pouls", kBold, db::taRightJustify),
              Label("QRLabel12", 105.8, 6.9, 23.5, "mmHg", kRegular, db::taRightJustify),
              Label("QRLabel13", 133.3, 6.9, 23.5, "mmHg", kRegular, db::taRightJustify),
              Label("QRLabel10", 163.0, 6.9, 17.2, "bat/min", kRegular, db::taRightJustify),
          }};
}

// Left edges and widths repeat those of the matching titles in MakeColumnHeaderBand; change both
// together or the values drift from their headings.
TReportBand MakeDetailBand() {
  return {"DetailBand1",
          6.3,
          {
              DBText("QRDBText2", "DATE", 46.6, 32.0, db::taLeftJustify),
              DBText("QRDBText1", "HEURE", 80.4, 21.4, db::taLeftJustify),
              DBText("QRDBText3", "PAS", 103.7, 25.7, db::taRightJustify),
              DBText("QRDBText5", "PAD", 131.2, 25.7, db::taRightJustify),
              DBText("QRDBText7", "POULS", 158.8, 21.4, db::taRightJustify),
          }};
}

// These bounds count from the page's corner, with no margin added. The tops of the labels also
// limit the bands, through BandAreaBottom, so moving one changes how many records fit on a page.
std::vector<TReportItem> MakePageItems() {
  TReportItem picture{
      "QRImage1",  TReportItemKind::kImage, {10.1, 10.1, 37.6, 273.8}, kReportPicture, {},
      db::taCenter};
  TReportItem credit{"QRLabel7",
                     TReportItemKind::kLabel,
                     {46.6, 268.6, 135.7, 5.0},
                     platform::AnsiText(kCredit),
                     kFootFont,
                     db::taCenter};
  TReportItem version{"QRLabel8",
                      TReportItemKind::kLabel,
                      {46.6, 274.1, 135.7, 5.0},
                      platform::AnsiText(kVersion),
                      kFootFont,
                      db::taCenter};
  return {picture, credit, version};
}

TReportRect Offset(const TReportRect& rect, double left, double top) {
  return {rect.left + left, rect.top + top, rect.width, rect.height};
}

// The pages of a run kept in memory, so that the output is given a document only
// once the whole run over the dataset has succeeded: a printer sends whatever it was
// given, even when the document is dropped half-way.
class TRecordedPages : public TReportCanvas {
 public:
  // Creates the first page. The drawing methods use pages_.back(), so this must run before any of
  // them.
  void BeginDocument() override { pages_.assign(1, {}); }
  void NewPage() override { pages_.emplace_back(); }
  void DrawText(const TReportRect& rect, const std::string& text, const TReportFont& font,
                db::TAlignment alignment, bool white_background) override {
    // Captures by value, because the replay happens after the caller's rectangle and text, often
    // temporaries, are gone.
    pages_.back().push_back([=](TReportCanvas& canvas) {
      canvas.DrawText(rect, text, font, alignment, white_background);
    });
  }
  void DrawRule(const TReportRect& rect, const TReportColour& colour) override {
    pages_.back().push_back([=](TReportCanvas& canvas) { canvas.DrawRule(rect, colour); });
  }
  void DrawPicture(const TReportRect& rect, const std::string& picture) override {
    pages_.back().push_back([=](TReportCanvas& canvas) { canvas.DrawPicture(rect, picture); });
  }
  void EndDocument() override {}
  void AbortDocument() override {}

  // Draws the pages on canvas, whose document has begun.
  void PlayOn(TReportCanvas& canvas) const {
    for (size_t page = 0; page < pages_.size(); ++page) {
      // The canvas begins its document on a first page, so three recorded pages need only two
      // calls.
      if (page > 0) canvas.NewPage();
      for (const auto& draw : pages_[page])
        draw(canvas);
    }
  }

 private:
  std::vector<std::vector<std::function<void(TReportCanvas&)>>> pages_;
};

// One run of the report over its dataset: where the next band goes on the page.
class TReportRun {
 public:
  TReportRun(const TQuickReportImageListe& report, TReportCanvas& canvas)
      : report_(report), canvas_(canvas) {}

  void Run(db::TDataSet& dataset) {
    // Starts from the first record wherever the dataset stood; the run leaves it at the end.
    dataset.First();
    PrintBand(report_.TitleBand(), nullptr);
    PrintBand(report_.ColumnHeaderBand(), nullptr);
    if (dataset.Eof()) {
      // Without records, one detail band is still printed with empty data texts.
      PrintBand(report_.DetailBand(), nullptr);
    } else {
      for (; !dataset.Eof(); dataset.Next())
        PrintDetail(dataset);
    }
    // PrintDetail draws the page items only when it closes a full page, so the last page gets them
    // here.
    PrintPageItems();
  }

 private:
  void PrintDetail(db::TDataSet& dataset) {
    // A detail starting at 262.4 would end at 268.7, below the limit of at most 268.6 set by the
    // page labels, so it goes to a new page if this one already holds a detail.
    const TReportBand& detail = report_.DetailBand();
    // A band always fits on a fresh page, so a page holds at least one.
    if (top_ + detail.height > report_.BandAreaBottom() && details_on_page_ > 0) {
      // The finished page's items must be drawn before NewPage, since drawing then goes to the new
      // page.
      PrintPageItems();
      canvas_.NewPage();
      // Reset before the header is printed, because PrintBand places it at top_ and then moves
      // top_ below it.
      top_ = kReportMargin;
      details_on_page_ = 0;
      PrintBand(report_.ColumnHeaderBand(), nullptr);
    }
    PrintBand(detail, &dataset);
    ++details_on_page_;
  }

  // dataset is the record the band's data items print; nullptr prints them empty.
  void PrintBand(const TReportBand& band, db::TDataSet* dataset) {
    for (const TReportItem& item : band.items)
      PrintItem(item, Offset(item.bounds, kReportMargin, top_), dataset);
    // Advances only after the loop, so all items of the band share the same origin.
    top_ += band.height;
  }

  void PrintPageItems() {
    for (const TReportItem& item : report_.PageItems())
      PrintItem(item, item.bounds, nullptr);
  }

  void PrintItem(const TReportItem& item, const TReportRect& rect, db::TDataSet* dataset) {
    switch (item.kind) {
      case TReportItemKind::kLabel:
        canvas_.DrawText(rect, item.caption, item.font, item.alignment, true);
        break;
      case TReportItemKind::kDBText: {
        const std::string text =
            dataset ? dataset->FieldByName(item.caption).DisplayText() : std::string();
        canvas_.DrawText(rect, text, item.font, item.alignment, true);
        break;
      }
      case TReportItemKind::kShape:
        canvas_.DrawRule(rect, kReportGrey);
        break;
      case TReportItemKind::kImage:
        canvas_.DrawPicture(rect, item.caption);
        break;
    }
  }

  // Both references are only borrowed; the report and the canvas must outlive the run.
  const TQuickReportImageListe& report_;
  TReportCanvas& canvas_;
  double top_ = kReportMargin;
  int details_on_page_ = 0;
};

}  // namespace

TQuickReportImageListe::TQuickReportImageListe()
    : title_band_(MakeTitleBand()),
      column_header_band_(MakeColumnHeaderBand()),
      detail_band_(MakeDetailBand()),
      page_items_(MakePageItems()) {}

void TQuickReportImageListe::Print(TReportCanvas& canvas) {
  // Checked before BeginDocument, so a missing or closed dataset leaves the canvas untouched.
  if (dataset_ == nullptr || !dataset_->Active())
    throw db::EDatabaseError(platform::AnsiText(db::kDataSetClosed));
  canvas.BeginDocument();
  try {
    TRecordedPages pages;
    pages.BeginDocument();
    TReportRun(*this, pages).Run(*dataset_);
    pages.PlayOn(canvas);
    canvas.EndDocument();
  } catch (...) {
    // Covers failures in the recording as well as in the replay; the rethrow passes the original
    // error on to the caller.
    canvas.AbortDocument();
    throw;
  }
}

double TQuickReportImageListe::BandAreaBottom() const {
  double bottom = kReportPageHeight - kReportMargin;
  for (const TReportItem& item : page_items_) {
    // Only labels count. The picture starts at 10.1 and runs down the side of the page, so
    // including it would leave the bands no room. Of the two labels, the upper one at 268.6
    // decides.
    if (item.kind == TReportItemKind::kLabel) bottom = std::min(bottom, item.bounds.top);
  }
  return bottom;
}

// Returns the template's own item, so a caption set through it shows in later prints. An unknown
// name raises an exception instead of returning nothing.
TReportItem& TQuickReportImageListe::TitleItem(std::string_view name) {
  for (TReportItem& item : title_band_.items) {
    if (item.name == name) return item;
  }
  throw platform::Exception("no item " + std::string(name) + " on the title band");
}

}  // namespace app
