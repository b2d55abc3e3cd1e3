// Recorders of the report's page canvas and of the clipboard, for the window logic's
// tests: what would have been printed or copied, and outputs that fail on demand.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/grid_copy.h"
#include "app/impression_liste.h"

namespace app_test {

using app::TReportRect;

// Keeps in memory what the report and clipboard code sends out, so that a test can inspect it
// afterwards. A drawing call on the canvas becomes a DrawCall stamped with the current page, while
// the document calls leave their names in events; OnPage and TextsAt then select from calls. Pages
// are numbered from 0 and the counter starts at -1, so BeginDocument has to run before drawing for
// the first calls to land on page 0. A test sets the failure flags before running the code that
// should meet the failure.
struct DrawCall {
  enum Kind { kText, kRule, kPicture } kind;
  int page;
  TReportRect rect;
  std::string text;  // the text, or the picture's name
  app::TReportFont font;
  db::TAlignment alignment = db::taLeftJustify;
  bool white_background = false;
  app::TReportColour colour;
};

class RecordingCanvas : public app::TReportCanvas {
 public:
  void BeginDocument() override {
    events.push_back("BeginDocument");
    // Throws after the event is logged but before page is reset, so a failed start is visible in
    // events and starts no page.
    if (fail_begin) throw std::runtime_error("no printer");
    page = 0;
  }
  void NewPage() override {
    events.push_back("NewPage");
    if (fail_new_page) throw std::runtime_error("printer failed");
    ++page;
  }
  void DrawText(const TReportRect& rect, const std::string& text, const app::TReportFont& font,
                db::TAlignment alignment, bool white_background) override {
    calls.push_back({DrawCall::kText, page, rect, text, font, alignment, white_background, {}});
  }
  void DrawRule(const TReportRect& rect, const app::TReportColour& colour) override {
    calls.push_back({DrawCall::kRule, page, rect, "", {}, db::taLeftJustify, false, colour});
  }
  void DrawPicture(const TReportRect& rect, const std::string& picture) override {
    calls.push_back({DrawCall::kPicture, page, rect, picture, {}, db::taLeftJustify, false, {}});
  }
  void EndDocument() override { events.push_back("EndDocument"); }
  void AbortDocument() override { events.push_back("AbortDocument"); }

  // One more than the last page's index: 0 before a document begins, and 3 after BeginDocument and
  // two NewPage calls, when page is 2.
  int Pages() const { return page + 1; }
  // The pointers lead into calls, so use them before drawing again: a growing vector may move its
  // elements.
  std::vector<const DrawCall*> OnPage(int number) const {
    std::vector<const DrawCall*> on_page;
    for (const DrawCall& call : calls) {
      if (call.page == number) on_page.push_back(&call);
    }
    return on_page;
  }
  // The texts drawn on a page at a distance from the page's top, in drawing order.
  std::vector<std::string> TextsAt(int number, double left) const {
    std::vector<std::string> texts;
    for (const DrawCall* call : OnPage(number)) {
      if (call->kind == DrawCall::kText && std::abs(call->rect.left - left) < 1e-9)
        texts.push_back(call->text);
    }
    return texts;
  }

  bool fail_begin = false;
  bool fail_new_page = false;
  int page = -1;
  std::vector<std::string> events;
  std::vector<DrawCall> calls;
};

class RecordingClipboard : public app::TClipboard {
 public:
  void Clear() override {
    texts.clear();
    cleared = true;
  }
  bool SetText(const std::string& text) override {
    // Two kinds of refusal: fail throws and is tested first, a clipboard that is not available
    // returns false. Neither keeps the text.
    if (fail) throw std::runtime_error("cannot convert");
    if (!available) return false;
    texts.push_back(text);
    return true;
  }

  bool available = true;
  bool fail = false;
  bool cleared = false;
  std::vector<std::string> texts;
};

}  // namespace app_test
