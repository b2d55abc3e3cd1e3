// The printed list's pages drawn with QPainter on a QPrinter: either the system's
// default printer (through CUPS), straight away, with no dialog, no preview and no
// progress window; or a PDF file, through the very same drawing, for checking the
// layout.
//
// Millimetres are turned into device units here; the painter itself is never
// scaled, since scaling it would scale the fonts, which are given in points.
#pragma once

#include <QPainter>
#include <QPrinter>
#include <QString>
#include <memory>

#include "app/impression_liste.h"

namespace ui {

// The errors of the printer (texts in UTF-8; raised as platform::Exception in the
// ANSI code page).
inline constexpr const char* kNoDefaultPrinter = "Aucune imprimante par défaut n'est installée.";
// %s: the printer's name.
inline constexpr const char* kPrintingFailed = "L'impression sur « %s » a échoué.";

class TReportPrinter : public app::TReportCanvas {
 public:
  // Prints on the default printer, chosen when the document begins.
  TReportPrinter() = default;
  // Writes a PDF file instead.
  explicit TReportPrinter(QString pdf_file) : pdf_file_(std::move(pdf_file)) {}
  ~TReportPrinter() override;
  TReportPrinter(const TReportPrinter&) = delete;
  TReportPrinter& operator=(const TReportPrinter&) = delete;

  // Chooses the default printer (or the file); raises kNoDefaultPrinter when the
  // system has none. The document itself begins with the first drawing, which
  // raises kPrintingFailed when the printer or the file cannot be opened.
  void BeginDocument() override;
  void NewPage() override;
  void DrawText(const app::TReportRect& rect, const std::string& text, const app::TReportFont& font,
                db::TAlignment alignment, bool white_background) override;
  void DrawRule(const app::TReportRect& rect, const app::TReportColour& colour) override;
  // picture names one of the program's SVG pictures (:/pictures/NAME.svg).
  void DrawPicture(const app::TReportRect& rect, const std::string& picture) override;
  // Sends the job (or closes the file); raises kPrintingFailed when that fails.
  void EndDocument() override;
  void AbortDocument() override;

 private:
  std::unique_ptr<QPrinter> MakePrinter() const;
  QPainter& Painter();
  QRectF DeviceRect(const app::TReportRect& rect) const;
  [[noreturn]] void Failed() const;

  QString pdf_file_;
  std::unique_ptr<QPrinter> printer_;
  QPainter painter_;
};

}  // namespace ui
