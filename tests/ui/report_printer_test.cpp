// The printed list drawn by the Qt canvas: the renderer's own PDF read back with
// pdftotext -bbox (every item where the template puts it, within half a millimetre)
// and rendered with pdftoppm; then real printing through a CUPS server that the test
// starts on its own socket, with a cups-pdf queue as its default printer.
//
// Without poppler-utils or cupsd the tests skip, saying why; with
// TENSIMAR_REQUIRE_ORACLES=1 they fail instead.
#include "ui/report_printer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/french_platform.h"
#include "common/readings_dbf1.h"
#include "common/readings_folder.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadingsFolder;

constexpr double kToleranceMm = 0.5;
constexpr double kMmPerPoint = 25.4 / 72;

bool OraclesRequired() {
  const char* required = std::getenv("TENSIMAR_REQUIRE_ORACLES");
  return required != nullptr && std::string(required) == "1";
}

#define SKIP_OR_FAIL(reason)                 \
  do {                                       \
    if (OraclesRequired()) FAIL() << reason; \
    GTEST_SKIP() << reason;                  \
  } while (false)

bool CommandAvailable(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A word of pdftotext -bbox, in millimetres from the page's top-left corner.
struct Word {
  QString text;
  double x_min, y_min, x_max, y_max;
};
using Page = std::vector<Word>;

std::vector<Page> WordsOf(const fs::path& pdf) {
  const fs::path html = pdf.string() + ".html";
  const std::string command = "pdftotext -bbox '" + pdf.string() + "' '" + html.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  const QString text = QString::fromStdString(ReadFile(html));
  static const QRegularExpression element(
      R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<Page> pages;
  for (auto match = element.globalMatch(text); match.hasNext();) {
    const QRegularExpressionMatch m = match.next();
    if (m.captured(0) == "<page ") {
      pages.emplace_back();
      continue;
    }
    QString word = m.captured(5);
    word.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"");
    pages.back().push_back(
        {word, m.captured(1).toDouble() * kMmPerPoint, m.captured(2).toDouble() * kMmPerPoint,
         m.captured(3).toDouble() * kMmPerPoint, m.captured(4).toDouble() * kMmPerPoint});
  }
  return pages;
}

// Where an item's text is expected: its box's left, top and width (mm, page
// coordinates) and its alignment, which says which edge the text keeps.
struct Expected {
  const char* text;  // UTF-8; words separated by one blank
  double left, top, width;
  db::TAlignment alignment;
};

double AnchorOf(const Expected& expected) {
  switch (expected.alignment) {
    case db::taRightJustify:
      return expected.left + expected.width;
    case db::taCenter:
      return expected.left + expected.width / 2;
    case db::taLeftJustify:
      break;
  }
  return expected.left;
}

// The phrase's occurrences on a page as (anchor, top) of the words it spans.
std::vector<std::pair<double, double>> Occurrences(const Page& page, const Expected& expected) {
  const QStringList words = QString::fromUtf8(expected.text).split(' ');
  std::vector<std::pair<double, double>> found;
  for (size_t i = 0; i + static_cast<size_t>(words.size()) <= page.size(); ++i) {
    bool same = true;
    for (qsizetype w = 0; w < words.size() && same; ++w)
      same = page[i + static_cast<size_t>(w)].text == words[w];
    if (!same) continue;
    const Word& first = page[i];
    const Word& last = page[i + static_cast<size_t>(words.size()) - 1];
    const double anchor = expected.alignment == db::taRightJustify ? last.x_max
                          : expected.alignment == db::taCenter     ? (first.x_min + last.x_max) / 2
                                                                   : first.x_min;
    found.emplace_back(anchor, first.y_min);
  }
  return found;
}

void ExpectOnPage(const Page& page, const Expected& expected) {
  SCOPED_TRACE(expected.text);
  const auto found = Occurrences(page, expected);
  ASSERT_FALSE(found.empty()) << "not on the page";
  const double anchor = AnchorOf(expected);
  double best = 1e9;
  std::pair<double, double> nearest;
  for (const auto& occurrence : found) {
    const double distance =
        std::max(std::abs(occurrence.first - anchor), std::abs(occurrence.second - expected.top));
    if (distance < best) best = distance, nearest = occurrence;
  }
  EXPECT_NEAR(nearest.first, anchor, kToleranceMm);
  EXPECT_NEAR(nearest.second, expected.top, kToleranceMm);
}

bool OnPage(const Page& page, const char* text) {
  return !Occurrences(page, {text, 0, 0, 0, db::taLeftJustify}).empty();
}

// The column headings and the page items, the same on every page; heading_top is
// the top of the column-heading band.
std::vector<Expected> HeadingsAndPageItems(double heading_top) {
  const double l = 10;
  const double h = heading_top;
  return {
      {"N°", l + 10.6, h + 6.3, 7.9, db::taRightJustify},
      {"Date", l + 46.6, h + 2.1, 32.0, db::taLeftJustify},
      {"Heure", l + 80.4, h + 2.1, 21.4, db::taLeftJustify},
      {"Systolique", l + 103.7, h + 2.1, 25.7, db::taRightJustify},
      {"Diastolique", l + 131.2, h + 2.1, 25.7, db::taRightJustify},
      {"Pouls", l + 158.8, h + 2.1, 21.4, db::taRightJustify},
      {"mmHg", l + 105.8, h + 6.9, 23.5, db::taRightJustify},
      {"mmHg", l + 133.3, h + 6.9, 23.5, db::taRightJustify},
      {"bat/min", l + 163.0, h + 6.9, 17.2, db::taRightJustify},
      {"Logiciel conçu et développé par le Docteur A. Vantelis", 46.6, 268.6, 135.7, db::taCenter},
      {"Version 1.0 - TENSIMAR, surveillance de la pression artérielle", 46.6, 274.1, 135.7,
       db::taCenter},
  };
}

// The detail line whose band starts at band_top.
std::vector<Expected> DetailLine(double band_top, const char* date, const char* heure,
                                 const char* pas, const char* pad, const char* pouls) {
  const double l = 10;
  const double t = band_top + 0.5;
  return {
      {date, l + 46.6, t, 32.0, db::taLeftJustify},
      {heure, l + 80.4, t, 21.4, db::taLeftJustify},
      {pas, l + 103.7, t, 25.7, db::taRightJustify},
      {pad, l + 131.2, t, 25.7, db::taRightJustify},
      {pouls, l + 158.8, t, 21.4, db::taRightJustify},
  };
}

[[maybe_unused]] ::testing::Environment* const kFrench =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

class ReportPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tensimar-report-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    output_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(output_, ignored);
  }

  // Prints folder's readings with the identity through canvas.
  void Print(const ReadingsFolder& folder, app::TReportCanvas& canvas) {
    int calc_runs = 0;
    auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
    app::TQuickReportImageListe report;
    report.QRLabel18().caption = "DUPONT";
    report.QRLabel19().caption = platform::AnsiText("Hélène");
    report.QRLabel20().caption = "12/03/1950";
    report.SetDataSet(dbf1.get());
    report.Print(canvas);
  }

  fs::path output_;
};

TEST_F(ReportPrinterTest, PdfPagesHoldEveryItemWhereTheTemplatePutsIt) {
  if (!CommandAvailable("pdftotext")) SKIP_OR_FAIL("pdftotext (poppler-utils) is not installed");
  ReadingsFolder folder(test_support::ConsecutiveReadings(80));
  const fs::path pdf = output_ / "readings.pdf";
  ui::TReportPrinter printer(QString::fromStdString(pdf.string()));
  Print(folder, printer);

  const std::vector<Page> pages = WordsOf(pdf);
  ASSERT_EQ(pages.size(), 3u);

  const Page& first = pages[0];
  const double t = 10;
  const std::vector<Expected> title = {
      {"Surveillance tensionnelle", t + 68.0, t + 10.6, 92.3, db::taCenter},
      {"Nom", t + 46.6, t + 27.3, 38.4, db::taLeftJustify},
      {"Prénom", t + 46.6, t + 33.6, 38.4, db::taLeftJustify},
      {"Date de naissance", t + 46.6, t + 40.0, 38.4, db::taLeftJustify},
      {"DUPONT", t + 112.2, t + 27.3, 68.0, db::taRightJustify},
      {"Hélène", t + 112.2, t + 33.6, 68.0, db::taRightJustify},
      {"12/03/1950", t + 141.8, t + 40.0, 38.4, db::taRightJustify},
  };
  for (const Expected& expected : title)
    ExpectOnPage(first, expected);
  for (const Expected& expected : HeadingsAndPageItems(59.5))
    ExpectOnPage(first, expected);
  for (const Expected& expected : DetailLine(74.3, "01/01/2020", "08:00:00", "100", "60", "50"))
    ExpectOnPage(first, expected);

  // A later page: the headings at the top margin, the 31st reading under them, no title.
  const Page& second = pages[1];
  EXPECT_FALSE(OnPage(second, "Surveillance tensionnelle"));
  EXPECT_FALSE(OnPage(second, "DUPONT"));
  for (const Expected& expected : HeadingsAndPageItems(10))
    ExpectOnPage(second, expected);
  for (const Expected& expected : DetailLine(24.8, "03/02/2020", "08:30:00", "130", "60", "80"))
    ExpectOnPage(second, expected);
  EXPECT_TRUE(OnPage(pages[2], "24/03/2020"));
}

// The decoration is drawn last, over the column heading "N°" inside its box.
TEST_F(ReportPrinterTest, PagesRenderWithThePictureOverTheBands) {
  if (!CommandAvailable("pdftoppm")) SKIP_OR_FAIL("pdftoppm (poppler-utils) is not installed");
  ReadingsFolder folder(test_support::ConsecutiveReadings(40));
  const fs::path pdf = output_ / "readings.pdf";
  ui::TReportPrinter printer(QString::fromStdString(pdf.string()));
  Print(folder, printer);

  constexpr int kDpi = 72;
  const std::string command = "pdftoppm -r " + std::to_string(kDpi) + " -png '" + pdf.string() +
                              "' '" + (output_ / "page").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  if (const char* keep = std::getenv("TENSIMAR_REPORT_KEEP_DIR")) {
    for (const char* name : {"readings.pdf", "page-1.png", "page-2.png"})
      fs::copy_file(output_ / name, fs::path(keep) / name, fs::copy_options::overwrite_existing);
  }
  // Where the heading "N°" lies, right-aligned in its box, on each page.
  const struct {
    const char* name;
    double heading_top;
  } pages[] = {{"page-1.png", 59.5}, {"page-2.png", 10}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    const QImage page(QString::fromStdString((output_ / p.name).string()));
    ASSERT_FALSE(page.isNull());
    const auto pixel = [&](double x_mm, double y_mm) {
      return page.pixelColor(static_cast<int>(x_mm / 25.4 * kDpi),
                             static_cast<int>(y_mm / 25.4 * kDpi));
    };
    EXPECT_EQ(page.width(), static_cast<int>(210 / 25.4 * kDpi + 0.5));
    int dark = 0, blue = 0;
    for (double x = 10 + 10.6; x < 10 + 18.5; x += 0.3) {
      for (double y = p.heading_top + 6.3; y < p.heading_top + 10.5; y += 0.3) {
        const QColor colour = pixel(x, y);
        dark += std::max({colour.red(), colour.green(), colour.blue()}) < 60;
        blue += colour.blue() > colour.red() + 40;
      }
    }
    EXPECT_EQ(dark, 0) << "the heading shows through the picture";
    EXPECT_GT(blue, 0);
    // Right of everything: white paper.
    EXPECT_EQ(pixel(200, 150), QColor(Qt::white));
  }
}

TEST_F(ReportPrinterTest, EmptyTableGivesOnePage) {
  if (!CommandAvailable("pdftotext")) SKIP_OR_FAIL("pdftotext (poppler-utils) is not installed");
  ReadingsFolder folder;
  const fs::path pdf = output_ / "empty.pdf";
  ui::TReportPrinter printer(QString::fromStdString(pdf.string()));
  Print(folder, printer);
  const std::vector<Page> pages = WordsOf(pdf);
  ASSERT_EQ(pages.size(), 1u);
  ExpectOnPage(pages[0], {"Surveillance tensionnelle", 78.0, 20.6, 92.3, db::taCenter});
  ExpectOnPage(pages[0], {"Pouls", 168.8, 61.6, 21.4, db::taRightJustify});
}

TEST_F(ReportPrinterTest, PdfFileThatCannotBeWrittenIsAnError) {
  ReadingsFolder folder({{120, 80, 70, "2010-03-12", "08:15:00"}});
  ui::TReportPrinter printer(QString::fromStdString((output_ / "missing" / "x.pdf").string()));
  EXPECT_THROW(Print(folder, printer), platform::Exception);
}

// --- Printing through CUPS ------------------------------------------------------------

// The folder of the test's CUPS server. libcups reads CUPS_SERVER once, at its first
// use (Qt's first printer look-up), so it is set before anything else runs.
const fs::path& CupsRoot() {
  static const fs::path root =
      fs::temp_directory_path() / ("tensimar-cups-" + std::to_string(getpid()));
  return root;
}
[[maybe_unused]] const bool kCupsServerSet = [] {
  setenv("CUPS_SERVER", (CupsRoot() / "cups.sock").c_str(), 1);
  unsetenv("PRINTER");
  unsetenv("LPDEST");
  return true;
}();

// A CUPS server of the test's own: configuration, spool and logs in a temporary
// folder, listening only on a socket there, which the test's libcups is pointed at.
class TestCupsServer {
 public:
  TestCupsServer() : root_(CupsRoot()) {
    fs::create_directory(root_);
    // The filters run as the lp user: they must reach the folder and write temp files.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    for (const char* dir : {"etc", "spool", "cache", "state", "tmp", "log"})
      fs::create_directory(root_ / dir);
    fs::permissions(root_ / "tmp", fs::perms::all | fs::perms::sticky_bit);
    WriteConfiguration();
  }
  ~TestCupsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  TestCupsServer(const TestCupsServer&) = delete;
  TestCupsServer& operator=(const TestCupsServer&) = delete;

  // Starts cupsd; "" when it runs, else why not.
  std::string Start() {
    if (!CommandAvailable("cupsd") || !CommandAvailable("lpadmin"))
      return "cupsd or lpadmin is not installed (cups)";
    if (!fs::exists(kCupsPdfPpd)) return "the cups-pdf driver is not installed";
    pid_ = fork();
    if (pid_ < 0) {
      pid_ = 0;
      return "cannot fork";
    }
    if (pid_ == 0) {
      const std::string conf = (root_ / "etc/cupsd.conf").string();
      const std::string files = (root_ / "etc/cups-files.conf").string();
      execlp("cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // cupsd makes its socket once it is ready; give it a while on a loaded machine.
    for (int i = 0; i < 300 && !fs::exists(Socket()); ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return "cupsd stopped at once: " + ReadFile(root_ / "log/error_log");
      }
      usleep(50000);
    }
    if (!fs::exists(Socket())) return "cupsd made no socket";
    return "";
  }

  // The cups-pdf queue PDF, the server's default printer.
  void AddDefaultPdfQueue() {
    Run("lpadmin -p PDF -v cups-pdf:/ -E -P " + std::string(kCupsPdfPpd));
    Run("lpadmin -d PDF");
  }
  void RemovePdfQueue() { Run("lpadmin -x PDF"); }

  // The jobs the server was asked to take, from its access log, whatever became of
  // them (a removed queue takes its jobs with it).
  int JobRequests() const {
    std::istringstream log(ReadFile(root_ / "log/access_log"));
    int jobs = 0;
    for (std::string line; std::getline(log, line);)
      jobs += line.find(" Create-Job ") != std::string::npos ||
              line.find(" Print-Job ") != std::string::npos;
    return jobs;
  }

  // The pages of each job the server has finished, from its page log ("total N"
  // lines), waiting until count jobs are there.
  std::vector<int> FinishedJobPages(size_t count) const {
    std::vector<int> pages;
    for (int i = 0; i < 600; ++i) {
      pages.clear();
      std::istringstream log(ReadFile(root_ / "log/page_log"));
      for (std::string line; std::getline(log, line);) {
        const size_t total = line.find("] total ");
        if (total != std::string::npos) pages.push_back(std::stoi(line.substr(total + 8)));
      }
      if (pages.size() >= count) break;
      usleep(50000);
    }
    return pages;
  }

 private:
  static constexpr const char* kCupsPdfPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";

  std::string Socket() const { return (root_ / "cups.sock").string(); }

  void Run(const std::string& command) const {
    const std::string full = command + " -h '" + Socket() + "' >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("failed: " + full);
  }

  void WriteConfiguration() const {
    std::ofstream(root_ / "etc/cupsd.conf") << "Listen " << Socket() << "\n"
                                            << "LogLevel warn\nBrowsing No\nWebInterface No\n"
                                               "DefaultShared No\n"
                                               "<Location />\n  Order allow,deny\n  Allow all\n"
                                               "</Location>\n"
                                               "<Policy default>\n  <Limit All>\n"
                                               "    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream(root_ / "etc/cups-files.conf")
        << "ServerRoot " << (root_ / "etc").string() << "\nRequestRoot "
        << (root_ / "spool").string() << "\nCacheDir " << (root_ / "cache").string()
        << "\nStateDir " << (root_ / "state").string() << "\nTempDir " << (root_ / "tmp").string()
        << "\nErrorLog " << (root_ / "log/error_log").string() << "\nAccessLog "
        << (root_ / "log/access_log").string() << "\nPageLog " << (root_ / "log/page_log").string()
        << "\n";
  }

  fs::path root_;
  pid_t pid_ = 0;
};

// cups-pdf writes each job into its owner's ~/PDF, named after the job's title; the
// test takes away the report's files that came during it.
class CupsPdfOutput {
 public:
  static constexpr const char* kJobTitle = "TENSIMAR_1.0";

  CupsPdfOutput() : folder_(fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / "PDF") {
    before_ = Files();
  }
  ~CupsPdfOutput() {
    for (const fs::path& file : Files()) {
      std::error_code ignored;
      if (!before_.count(file) && file.filename().string().starts_with(kJobTitle))
        fs::remove(file, ignored);
    }
  }

 private:
  std::set<fs::path> Files() const {
    std::set<fs::path> files;
    std::error_code ignored;
    if (fs::is_directory(folder_, ignored)) {
      for (const auto& entry : fs::directory_iterator(folder_, ignored))
        files.insert(entry.path());
    }
    return files;
  }

  fs::path folder_;
  std::set<fs::path> before_;
};

TEST_F(ReportPrinterTest, PrintsOneJobOnTheDefaultPrinterAndNothingWithoutOne) {
  TestCupsServer cups;
  if (const std::string why = cups.Start(); !why.empty()) SKIP_OR_FAIL(why);
  CupsPdfOutput output;
  cups.AddDefaultPdfQueue();
  ReadingsFolder folder(test_support::ConsecutiveReadings(80));
  {
    ui::TReportPrinter printer;
    Print(folder, printer);
  }
  EXPECT_EQ(cups.FinishedJobPages(1), std::vector<int>{3});
  EXPECT_EQ(cups.JobRequests(), 1);

  // An error part-way through the readings: nothing reaches the printer.
  {
    int calc_runs = 0;
    auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
    int reads = 0;
    dbf1->FieldByName("PAS").SetOnGetText([&reads](db::TField&, std::string& text, bool) {
      if (++reads == 50) throw std::runtime_error("unreadable reading");
      text = "?";
    });
    app::TQuickReportImageListe report;
    report.SetDataSet(dbf1.get());
    ui::TReportPrinter printer;
    EXPECT_THROW(report.Print(printer), std::runtime_error);
  }
  EXPECT_EQ(cups.JobRequests(), 1);

  cups.RemovePdfQueue();
  int calc_runs = 0;
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  dbf1->Next();
  app::TQuickReportImageListe report;
  report.SetDataSet(dbf1.get());
  ui::TReportPrinter printer;
  try {
    report.Print(printer);
    ADD_FAILURE() << "printed without a printer";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.what(), platform::AnsiText("Aucune imprimante par défaut n'est installée."));
  }
  EXPECT_EQ(cups.JobRequests(), 1);
  EXPECT_EQ(dbf1->FieldByName("PAS").AsInteger(), 101);  // the table did not move
}

}  // namespace
