// The printed list of readings, drawn on a recording canvas over real readings
// tables: every item where the template puts it, the bands and pages as the engine
// lays them out, and what printing does to the table.
#include "app/impression_liste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/support/recorders.h"
#include "common/french_platform.h"
#include "common/readings_dbf1.h"
#include "common/readings_folder.h"
#include "platform/codepage.h"

namespace {

using app_test::DrawCall;
using app_test::RecordingCanvas;

using app::TReportRect;
using test_support::ReadingsFolder;

// Where the bands start on a page: the title band at the top margin, the column
// headings below it on the first page, the details below them.
constexpr double kMargin = 10;
// The title band takes 49.5, so the headings start at 10 + 49.5 = 59.5.
constexpr double kHeadingTopPage1 = kMargin + 49.5;
// The headings take 14.8, so the first detail line of page one starts at 74.3.
constexpr double kDetailTopPage1 = kHeadingTopPage1 + 14.8;
// Later pages have no title band: their headings sit at the margin and the details start at 24.8.
constexpr double kDetailTopLater = kMargin + 14.8;
// Also the step from one detail line to the next, as the lines follow each other without a gap.
constexpr double kDetailHeight = 6.3;

[[maybe_unused]] ::testing::Environment* const kFrench =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

class ImpressionListeTest : public ::testing::Test {
 protected:
  // Every test prints through here onto the same canvas, then reads the canvas's calls and events.
  // The dataset stays with the caller.
  void Print(db::TDataSet& dataset) {
    report.SetDataSet(&dataset);
    report.Print(canvas);
  }

  app::TQuickReportImageListe report;
  RecordingCanvas canvas;
  int calc_runs = 0;
};

// One text item as the canvas should receive it. Left and top are measured on the page, not within
// a band, and the height is not compared.
struct ExpectedText {
  const char* text;  // UTF-8
  double left, top, width;
  double points;
  bool bold;
  db::TAlignment alignment;
};

// Finds the item by text and position together, since "mmHg" is drawn twice on a page and the text
// alone would not tell the two apart. Width, font and alignment are compared afterwards, so a
// failure names the property that differs.
void ExpectText(const RecordingCanvas& canvas, int page, const ExpectedText& expected) {
  // The canvas receives text in the ANSI code page, so the UTF-8 of the table must be converted
  // before comparing.
  const std::string text = platform::AnsiText(expected.text);
  const auto on_page = canvas.OnPage(page);
  const auto found = std::find_if(on_page.begin(), on_page.end(), [&](const DrawCall* call) {
    return call->kind == DrawCall::kText && call->text == text &&
           std::abs(call->rect.top - expected.top) < 1e-9 &&
           std::abs(call->rect.left - expected.left) < 1e-9;
  });
  // A failed ASSERT leaves this function before the end iterator could be dereferenced below; the
  // calling test goes on with its next item.
  ASSERT_NE(found, on_page.end()) << expected.text << " at " << expected.left << ", "
                                  << expected.top;
  const DrawCall& call = **found;
  EXPECT_NEAR(call.rect.width, expected.width, 1e-9);
  EXPECT_EQ(call.font.family, "Arial");
  EXPECT_EQ(call.font.points, expected.points);
  EXPECT_EQ(call.font.bold, expected.bold);
  EXPECT_EQ(call.alignment, expected.alignment);
  EXPECT_TRUE(call.white_background);
}

TEST_F(ImpressionListeTest, FirstPageItemsAreWhereTheTemplatePutsThem) {
  ReadingsFolder folder({{120, 80, 70, "2010-03-12", "08:15:00"}});
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  // The identity captions are set before printing, because Print draws what the labels hold at
  // that moment. The accented one is converted, the plain ASCII ones need no conversion.
  report.QRLabel18().caption = "DUPONT";
  report.QRLabel19().caption = platform::AnsiText("Hélène");
  report.QRLabel20().caption = "12/03/1950";
  Print(*dbf1);

  constexpr double t = kMargin;           // the title band's top
  constexpr double h = kHeadingTopPage1;  // the column headings' top
  constexpr double d = kDetailTopPage1;   // the first detail band's top
  constexpr double l = kMargin;           // the bands' left
  // Band items are written as the band's origin plus their offset in it: "Nom" is at 10 + 46.6 =
  // 56.6 across and 10 + 27.3 = 37.3 down. The credit line at the end belongs to the page, so its
  // coordinates stand alone.
  const ExpectedText cases[] = {
      {"Surveillance tensionnelle", l + 68.0, t + 10.6, 92.3, 24, false, db::taCenter},
      {"Nom", l + 46.6, t + 27.3, 38.4, 10, false, db::taLeftJustify},
      {"Prénom", l + 46.6, t + 33.6, 38.4, 10, false, db::taLeftJustify},
      {"Date de naissance", l + 46.6, t + 40.0, 38.4, 10, false, db::taLeftJustify},
      {"DUPONT", l + 112.2, t + 27.3, 68.0, 10, true, db::taRightJustify},
      {"Hélène", l + 112.2, t + 33.6, 68.0, 10, true, db::taRightJustify},
      {"12/03/1950", l + 141.8, t + 40.0, 38.4, 10, true, db::taRightJustify},
      {"N°", l + 10.6, h + 6.3, 7.9, 10, true, db::taRightJustify},
      {"Date", l + 46.6, h + 2.1, 32.0, 10, true, db::taLeftJustify},
      {"Heure", l + 80.4, h + 2.1, 21.4, 10, true, db::taLeftJustify},
      {"Systolique", l + 103.7, h + 2.1, 25.7, 10, true, db::taRightJustify},
      {"Diastolique", l + 131.2, h + 2.1, 25.7, 10, true, db::taRightJustify},
      {"Pouls", l + 158.8, h + 2.1, 21.4, 10, true, db::taRightJustify},
      {"mmHg", l + 105.8, h + 6.9, 23.5, 10, false, db::taRightJustify},
      {"mmHg", l + 133.3, h + 6.9, 23.5, 10, false, db::taRightJustify},
      {"bat/min", l + 163.0, h + 6.9, 17.2, 10, false, db::taRightJustify},
      {"12/03/2010", l + 46.6, d + 0.5, 32.0, 10, false, db::taLeftJustify},
      {"08:15:00", l + 80.4, d + 0.5, 21.4, 10, false, db::taLeftJustify},
      {"120", l + 103.7, d + 0.5, 25.7, 10, false, db::taRightJustify},
      {"80", l + 131.2, d + 0.5, 25.7, 10, false, db::taRightJustify},
      {"70", l + 158.8, d + 0.5, 21.4, 10, false, db::taRightJustify},
      {"Logiciel conçu et développé par le Docteur A. Vantelis", 46.6, 268.6, 135.7, 12, false,
       db::taCenter},
  };
  for (const ExpectedText& expected : cases) {
    SCOPED_TRACE(expected.text);
    ExpectText(canvas, 0, expected);
  }
  // The text count below is that of the table plus one, for the version line, which the table does
  // not list.
  ASSERT_EQ(canvas.Pages(), 1);
  // The two mmHg labels and no other text are drawn twice; PAP and PAM are not printed.
  EXPECT_EQ(std::count_if(canvas.calls.begin(), canvas.calls.end(),
                          [](const DrawCall& call) { return call.kind == DrawCall::kText; }),
            static_cast<long>(std::size(cases)) + 1);
}

TEST_F(ImpressionListeTest, VersionLineRulesAndPictureAreOnThePage) {
  ReadingsFolder folder;
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  Print(*dbf1);

  const auto on_page = canvas.OnPage(0);
  std::vector<const DrawCall*> rules, pictures;
  const DrawCall* version = nullptr;
  for (const DrawCall* call : on_page) {
    if (call->kind == DrawCall::kRule) rules.push_back(call);
    if (call->kind == DrawCall::kPicture) pictures.push_back(call);
    // Only the start of the version text is matched, so the test does not depend on what follows
    // it.
    if (call->kind == DrawCall::kText && call->text.starts_with("Version 1.0")) version = call;
  }
  ASSERT_EQ(rules.size(), 2u);
  // Both rules belong to the title band, so their offsets are added to the margin, while the
  // picture and the version line further down have page coordinates.
  EXPECT_EQ(rules[0]->rect, (TReportRect{kMargin + 44.5, kMargin + 8.5, 137.8, 0.5}));
  EXPECT_EQ(rules[1]->rect, (TReportRect{kMargin + 44.5, kMargin + 21.7, 137.8, 0.5}));
  EXPECT_EQ(rules[0]->colour, app::kReportGrey);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0]->rect, (TReportRect{10.1, 10.1, 37.6, 273.8}));
  EXPECT_EQ(pictures[0]->text, app::kReportPicture);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->rect, (TReportRect{46.6, 274.1, 135.7, 5.0}));
  EXPECT_EQ(version->font, (app::TReportFont{"Arial", 12, false}));
  EXPECT_EQ(version->alignment, db::taCenter);
  // The page items come last, over the bands.
  EXPECT_EQ(on_page[on_page.size() - 3], pictures[0]);
  // These checks compare pointers into the recorded calls, so they test the drawing order itself.
  // With the picture third from the end, exactly one other call comes between it and the version
  // line.
  EXPECT_EQ(on_page.back(), version);
}

TEST_F(ImpressionListeTest, EmptyTablePrintsOnePageWithOneEmptyDetailLine) {
  ReadingsFolder folder;
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  Print(*dbf1);

  // No NewPage is expected, since beginning the document already opens the first page.
  EXPECT_EQ(canvas.events, (std::vector<std::string>{"BeginDocument", "EndDocument"}));
  ASSERT_EQ(canvas.Pages(), 1);
  // The left edges of the five detail columns: the margin of 10 plus 46.6, 80.4, 103.7, 131.2 and
  // 158.8.
  for (const double left : {56.6, 90.4, 113.7, 141.2, 168.8}) {
    SCOPED_TRACE(left);
    std::vector<const DrawCall*> details;
    for (const DrawCall* call : canvas.OnPage(0)) {
      // Positions are sums of doubles, so they are matched within 1e-9 rather than exactly.
      if (call->kind == DrawCall::kText &&
          std::abs(call->rect.top - (kDetailTopPage1 + 0.5)) < 1e-9 &&
          std::abs(call->rect.left - left) < 1e-9)
        details.push_back(call);
    }
    // A table without readings still gets one detail line, whose boxes are drawn with empty text.
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0]->text, "");
    EXPECT_TRUE(details[0]->white_background);
  }
  // The identity boxes left empty print empty values.
  EXPECT_EQ(canvas.TextsAt(0, kMargin + 112.2), (std::vector<std::string>{"", ""}));
}

TEST_F(ImpressionListeTest, EightyReadingsContinueOnLaterPagesUnderTheirHeadings) {
  ReadingsFolder folder(test_support::ConsecutiveReadings(80));
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  Print(*dbf1);

  // The details stop above the credit line: 30 on the first page, 38 on the next.
  const int per_page[] = {30, 38, 12};
  // Thirty lines on page one end at 74.3 + 30 * 6.3 = 263.3, and one more would pass the credit
  // line's top at 268.6. Later pages start at 24.8, so 38 lines end at 264.2. That leaves 80 - 30
  // - 38 = 12 for the third page.
  ASSERT_EQ(canvas.Pages(), 3);
  EXPECT_EQ(canvas.events,
            (std::vector<std::string>{"BeginDocument", "NewPage", "NewPage", "EndDocument"}));
  std::vector<std::string> dates;
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const auto on_page = canvas.OnPage(page);
    const double heading_top = page == 0 ? kHeadingTopPage1 : kMargin;
    const double detail_top = page == 0 ? kDetailTopPage1 : kDetailTopLater;
    int titles = 0, headings = 0, pictures = 0;
    std::vector<const DrawCall*> details;
    for (const DrawCall* call : on_page) {
      if (call->text == "Surveillance tensionnelle") ++titles;
      // The whole text is compared, so "Date de naissance" in the title band is not counted as a
      // heading.
      if (call->text == "Date") {
        ++headings;
        EXPECT_NEAR(call->rect.top, heading_top + 2.1, 1e-9);
      }
      if (call->kind == DrawCall::kPicture) ++pictures;
      // The identity labels and the "Date" heading share this left edge, so only calls lower than
      // the start of the details are taken as readings.
      if (call->kind == DrawCall::kText && std::abs(call->rect.left - 56.6) < 1e-9 &&
          call->rect.top > detail_top)
        details.push_back(call);
    }
    EXPECT_EQ(titles, page == 0 ? 1 : 0);
    EXPECT_EQ(headings, 1);
    EXPECT_EQ(pictures, 1);
    ASSERT_EQ(static_cast<int>(details.size()), per_page[page]);
    for (size_t i = 0; i < details.size(); ++i) {
      EXPECT_NEAR(details[i]->rect.top, detail_top + 0.5 + static_cast<double>(i) * kDetailHeight,
                  1e-9);
      dates.push_back(details[i]->text);
    }
    // Takes the text's offset of 0.5 off again and adds the band height to get the bottom of the
    // last line, which must stay within the area left for bands.
    EXPECT_LE(details.back()->rect.top - 0.5 + kDetailHeight, report.BandAreaBottom() + 1e-9);
    EXPECT_EQ(on_page.back()->text.substr(0, 11), "Version 1.0");
  }
  // Every reading once, in the table's order.
  ASSERT_EQ(dates.size(), 80u);
  EXPECT_EQ(dates.front(), "01/01/2020");
  // The readings' months have 28 days: index 28 is the first of February, and index 79 = 2 * 28 +
  // 23 is the 24th of March.
  EXPECT_EQ(dates[28], "01/02/2020");
  EXPECT_EQ(dates.back(), "24/03/2020");
  // The last record stays current.
  EXPECT_TRUE(dbf1->Eof());
  // The values count up from 100, so the 80th reading holds 179.
  EXPECT_EQ(dbf1->FieldByName("PAS").AsInteger(), 179);
}

TEST_F(ImpressionListeTest, ReadingBeingEnteredIsPostedAndPrinted) {
  ReadingsFolder folder({{120, 80, 70, "2010-03-12", "08:15:00"}});
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  // The new record is left pending on purpose: Print has to post it for the count of 2 and the
  // state checked below.
  dbf1->Insert();
  dbf1->FieldByName("DATE").SetAsString("13/03/2010");
  dbf1->FieldByName("PAS").SetAsInteger(135);
  Print(*dbf1);

  EXPECT_EQ(dbf1->State(), db::dsBrowse);
  EXPECT_EQ(dbf1->RecordCount(), 2);
  // The heading shares the column's left edge and so comes first. The new reading prints after the
  // stored one, although it was inserted while that one was current.
  EXPECT_EQ(canvas.TextsAt(0, kMargin + 103.7),
            (std::vector<std::string>{"Systolique", "120", "135"}));
  EXPECT_EQ(dbf1->FieldByName("PAS").AsInteger(), 135);
}

TEST_F(ImpressionListeTest, OutputThatCannotOpenChangesNothing) {
  ReadingsFolder folder(
      {{120, 80, 70, "2010-03-12", "08:15:00"}, {130, 85, 72, "2010-03-13", "09:00:00"}});
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  dbf1->Insert();
  dbf1->FieldByName("PAS").SetAsInteger(135);
  canvas.fail_begin = true;
  EXPECT_THROW(Print(*dbf1), std::runtime_error);

  EXPECT_EQ(canvas.events, (std::vector<std::string>{"BeginDocument"}));
  EXPECT_TRUE(canvas.calls.empty());
  // The output is opened before the table is touched, so the insertion is still pending. Cancel
  // can then drop it and return to the first reading, 120.
  EXPECT_EQ(dbf1->State(), db::dsInsert);
  dbf1->Cancel();
  EXPECT_EQ(dbf1->RecordCount(), 2);
  EXPECT_EQ(dbf1->FieldByName("PAS").AsInteger(), 120);
}

TEST_F(ImpressionListeTest, OutputFailingOnALaterPageDropsTheDocument) {
  ReadingsFolder folder(test_support::ConsecutiveReadings(40));
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  // Forty readings do not fit the 30 lines of page one, so NewPage is called and fails. The
  // document is then aborted instead of ended, and the error reaches the caller.
  canvas.fail_new_page = true;
  EXPECT_THROW(Print(*dbf1), std::runtime_error);
  EXPECT_EQ(canvas.events, (std::vector<std::string>{"BeginDocument", "NewPage", "AbortDocument"}));
}

TEST_F(ImpressionListeTest, ErrorDuringTheRunDrawsNothing) {
  ReadingsFolder folder(test_support::ConsecutiveReadings(40));
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  int reads = 0;
  // The handler stands in for the field's own text and fails on its 35th call, after more reads
  // than page one has lines.
  dbf1->FieldByName("POULS").SetOnGetText([&reads](db::TField&, std::string& text, bool) {
    if (++reads == 35) throw std::runtime_error("unreadable reading");
    text = "?";
  });
  EXPECT_THROW(Print(*dbf1), std::runtime_error);
  EXPECT_EQ(canvas.events, (std::vector<std::string>{"BeginDocument", "AbortDocument"}));
  // Nothing was drawn, not even the first page, because the report lays out the whole table before
  // it draws. The document was already begun by then, so it has to be aborted.
  EXPECT_TRUE(canvas.calls.empty());
}

TEST_F(ImpressionListeTest, ClosedTableIsRefusedBeforeTheOutputOpens) {
  ReadingsFolder folder;
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  dbf1->Close();
  EXPECT_THROW(Print(*dbf1), db::EDatabaseError);
  // The closed table is detected before BeginDocument, so no document exists that would need
  // aborting.
  EXPECT_TRUE(canvas.events.empty());
}

}  // namespace
