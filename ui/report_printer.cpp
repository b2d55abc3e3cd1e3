/*
 * Draws the report's pages, measured in millimetres, with QPainter on a printer or into a PDF
 * file. BeginDocument chooses and configures printer_, the drawing calls open the job through
 * Painter on first use, and EndDocument closes it. Drawing needs a prior BeginDocument, since
 * DeviceRect reads the resolution from printer_. Device errors end in Failed, which throws and
 * leaves printer_ in place until AbortDocument, the next BeginDocument or the destructor drops it.
 */
#include "ui/report_printer.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinterInfo>
#include <QSvgRenderer>

#include "platform/codepage.h"
#include "platform/exception.h"
#include "ui/ansi_text.h"

namespace ui {

namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr const char* kDocumentName = "TENSIMAR 1.0";

Qt::Alignment HorizontalAlignment(db::TAlignment alignment) {
  switch (alignment) {
    case db::taRightJustify:
      return Qt::AlignRight;
    case db::taCenter:
      return Qt::AlignHCenter;
    case db::taLeftJustify:
      break;
  }
  return Qt::AlignLeft;
}

QFont ReportFont(const app::TReportFont& font) {
  QFont qfont(FromAnsi(font.family));
  qfont.setPointSizeF(font.points);
  qfont.setBold(font.bold);
  return qfont;
}

// One copy of every page, one-sided, from the paper bin the printer chooses, on A4
// portrait; the painter's origin is the corner of the sheet.
void SetUpPrinter(QPrinter& printer) {
  printer.setDocName(kDocumentName);
  printer.setCopyCount(1);
  printer.setDuplex(QPrinter::DuplexNone);
  printer.setPrintRange(QPrinter::AllPages);
  printer.setPaperSource(QPrinter::Auto);
  printer.setFullPage(true);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                    QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
}

}  // namespace

TReportPrinter::~TReportPrinter() {
  AbortDocument();
}

// A file name wins over the system's printers, so PDF output works on a machine with no printer
// installed.
std::unique_ptr<QPrinter> TReportPrinter::MakePrinter() const {
  if (!pdf_file_.isEmpty()) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf_file_);
    return printer;
  }
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) throw platform::Exception(platform::AnsiText(kNoDefaultPrinter));
  return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

// A document still open is dropped first. If MakePrinter then throws, printer_ stays null and no
// half-configured printer is left behind.
void TReportPrinter::BeginDocument() {
  AbortDocument();
  printer_ = MakePrinter();
  SetUpPrinter(*printer_);
}

void TReportPrinter::NewPage() {
  // The job must be open before a page can be added. Called before any drawing, this therefore
  // leaves the first page blank and moves on to the second.
  Painter();
  if (!printer_->newPage()) Failed();
}

void TReportPrinter::DrawText(const app::TReportRect& rect, const std::string& text,
                              const app::TReportFont& font, db::TAlignment alignment,
                              bool white_background) {
  const QRectF box = DeviceRect(rect);
  QPainter& painter = Painter();
  if (white_background) painter.fillRect(box, Qt::white);
  painter.setFont(ReportFont(font));
  painter.setPen(Qt::black);
  // Text stays on one line and may run past its box: it is neither wrapped nor cut. The white
  // background covers the box alone, not the overflow.
  painter.drawText(box,
                   static_cast<int>(HorizontalAlignment(alignment) | Qt::AlignTop) |
                       Qt::TextSingleLine | Qt::TextDontClip,
                   FromAnsi(text));
}

void TReportPrinter::DrawRule(const app::TReportRect& rect, const app::TReportColour& colour) {
  Painter().fillRect(DeviceRect(rect), QColor(colour.red, colour.green, colour.blue));
}

void TReportPrinter::DrawPicture(const app::TReportRect& rect, const std::string& picture) {
  const QString resource = ":/pictures/" + FromAnsi(picture) + ".svg";
  QSvgRenderer renderer(resource);
  // Checked before Painter is called, so an unknown picture name cannot by itself start a print
  // job.
  if (!renderer.isValid()) throw platform::Exception("not a picture: " + ToAnsi(resource));
  // The picture is scaled to fit inside the box without distortion: a square picture in a box of
  // 40 x 20 mm comes out 20 x 20 mm.
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  renderer.render(&Painter(), DeviceRect(rect));
}

// Ending a document in which nothing was drawn still opens the job first, which gives one blank
// page. The printer's state is read after end(), as errors can surface while the output is being
// finished. printer_ is released last because Failed needs its name.
void TReportPrinter::EndDocument() {
  const bool ended = Painter().end();
  if (!ended || printer_->printerState() == QPrinter::Error) Failed();
  printer_.reset();
}

// Qt's CUPS engine cannot abort: a document begun goes to the printer. The report
// only begins drawing once its pages are laid out, so this drops a printer chosen
// and nothing more, unless the printer failed part-way.
void TReportPrinter::AbortDocument() {
  // The painter has to end before printer_ is destroyed, since it is still drawing on it. With no
  // document open this does nothing, so repeated calls and the destructor's call are harmless.
  if (painter_.isActive()) {
    printer_->abort();
    painter_.end();
  }
  printer_.reset();
}

// The document begins on the printer with the first thing drawn.
QPainter& TReportPrinter::Painter() {
  if (!painter_.isActive() && !painter_.begin(printer_.get())) Failed();
  return painter_;
}

// Resolution is in dots per inch, so dividing by 25.4 gives dots per millimetre. At 1200 dpi that
// is about 47.24, and a width of 210 mm becomes about 9921 units.
QRectF TReportPrinter::DeviceRect(const app::TReportRect& rect) const {
  const double units = printer_->resolution() / kMillimetresPerInch;
  return {rect.left * units, rect.top * units, rect.width * units, rect.height * units};
}

void TReportPrinter::Failed() const {
  const QString name = pdf_file_.isEmpty() ? printer_->printerName() : pdf_file_;
  throw platform::Exception(
      platform::Format(platform::AnsiText(kPrintingFailed).c_str(), ToAnsi(name).c_str()));
}

}  // namespace ui
