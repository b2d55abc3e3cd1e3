// The printed list of readings (unit ImpressionListe): the report template
// TQuickReportImageListe with its three bands and its page items, and the small
// report engine that runs it over the readings table.
//
// The engine draws on an abstract page canvas, in millimetres from the page's
// top-left corner, so the layout runs and is tested without Qt; ui/ draws the same
// calls with QPainter on a printer or a PDF file. Texts are in the system ANSI code
// page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataset/db.h"

namespace app {

// A rectangle in millimetres.
struct TReportRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool operator==(const TReportRect&) const = default;
};

struct TReportFont {
  std::string family = "Arial";
  double points = 10;
  bool bold = false;
  bool operator==(const TReportFont&) const = default;
};

struct TReportColour {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const TReportColour&) const = default;
};

inline constexpr TReportColour kReportGrey{128, 128, 128};

// Where a report's pages go. Every rectangle is in millimetres from the top-left
// corner of the page.
class TReportCanvas {
 public:
  virtual ~TReportCanvas() = default;

  // Opens the output and starts the first page; raises when the output cannot be
  // opened (no printer), before anything is drawn.
  virtual void BeginDocument() = 0;
  // Finishes the current page and starts the next one; raises when the output fails.
  virtual void NewPage() = 0;
  // One line of text in rect, at its top, aligned horizontally; white_background
  // paints the whole rect white first.
  virtual void DrawText(const TReportRect& rect, const std::string& text, const TReportFont& font,
                        db::TAlignment alignment, bool white_background) = 0;
  // A filled rectangle.
  virtual void DrawRule(const TReportRect& rect, const TReportColour& colour) = 0;
  // One of the program's pictures, by name, scaled into rect keeping its proportions
  // and centred in it.
  virtual void DrawPicture(const TReportRect& rect, const std::string& picture) = 0;
  // Finishes the last page and sends the document; raises when the output fails.
  virtual void EndDocument() = 0;
  // Drops the document after a failure: nothing of it is sent. Never raises.
  virtual void AbortDocument() = 0;
};

enum class TReportItemKind {
  kLabel,   // a fixed text (TQRLabel)
  kDBText,  // the display text of a field of the current record (TQRDBText)
  kShape,   // a filled rectangle (TQRShape)
  kImage,   // a picture (TQRImage)
};

struct TReportItem {
  std::string name;
  TReportItemKind kind = TReportItemKind::kLabel;
  // In its band, from the band's top-left corner; page items from the page's.
  TReportRect bounds;
  // The label's text, the field's name, or the picture's name.
  std::string caption;
  TReportFont font;
  db::TAlignment alignment = db::taLeftJustify;
};

struct TReportBand {
  std::string name;
  double height = 0;
  std::vector<TReportItem> items;
};

// The page: A4 portrait, 10 mm margins on every side.
inline constexpr double kReportPageWidth = 210;
inline constexpr double kReportPageHeight = 297;
inline constexpr double kReportMargin = 10;

// The program's picture drawn down the left of every page.
inline constexpr const char* kReportPicture = "report_band";

class TQuickReportImageListe {
 public:
  TQuickReportImageListe();
  TQuickReportImageListe(const TQuickReportImageListe&) = delete;
  TQuickReportImageListe& operator=(const TQuickReportImageListe&) = delete;

  // The readings the detail band prints; not owned.
  db::TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(db::TDataSet* dataset) { dataset_ = dataset; }

  const TReportBand& TitleBand() const { return title_band_; }
  const TReportBand& ColumnHeaderBand() const { return column_header_band_; }
  const TReportBand& DetailBand() const { return detail_band_; }
  const std::vector<TReportItem>& PageItems() const { return page_items_; }

  // The identity printed on the title: surname, first name, birth date.
  TReportItem& QRLabel18() { return TitleItem("QRLabel18"); }
  TReportItem& QRLabel19() { return TitleItem("QRLabel19"); }
  TReportItem& QRLabel20() { return TitleItem("QRLabel20"); }

  // Prints the report on canvas: the output is opened first, so that an output that
  // cannot be opened changes nothing; then the dataset goes to its first record (a
  // pending edit is posted as every move does) and one detail band is laid out per
  // record up to the end, the last record staying current. An empty dataset prints
  // one empty detail band. The pages are drawn on canvas only once the run has
  // succeeded; an error drops the document (AbortDocument).
  void Print(TReportCanvas& canvas);

  // The bottom of the area the bands fill on a page: the top of the credit and
  // version lines at the foot of the page, so that no reading is hidden beneath them.
  double BandAreaBottom() const;

 private:
  TReportItem& TitleItem(std::string_view name);

  TReportBand title_band_;
  TReportBand column_header_band_;
  TReportBand detail_band_;
  std::vector<TReportItem> page_items_;
  db::TDataSet* dataset_ = nullptr;
};

}  // namespace app
