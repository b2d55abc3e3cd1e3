// ICU is loaded only when a conversion, a case mapping or a collation needs it: the
// system's default pages (1252, 850) and the C locale's settings need none, other
// pages load libicuuc, a collation libicui18n too. Each case runs in a child of this
// program, which itself never loads ICU, and looks at the libraries mapped into it;
// dbftool's commands are run as processes under the dynamic loader's trace.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

// Checks which ICU libraries are mapped into a process once it has used the platform's
// conversions, case mappings, settings and collations. Direct calls run in a forked child that
// searches its own memory map and reports through its exit status. The dbftool cases go through
// the shell instead, and the fixture gathers the loader's trace files and searches those. A forked
// child starts with its parent's mappings, so a library loaded by the test program itself would
// show up in every later child and spoil its answer.
constexpr char kCommonLibrary[] = "libicuuc.so";
constexpr char kI18nLibrary[] = "libicui18n.so";

// Reads to the end of the stream rather than asking for a size first, which suits /proc files. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search is for a part of the path, so a name with a version after ".so" matches too. If the
// map could not be read, the answer would be false.
bool Mapped(const char* library) {
  return ReadFile("/proc/self/maps").find(library) != std::string::npos;
}

// The values travel as a process exit status, so they must stay within 0 to 255. The bodies return
// the first three; kCrashed comes from InChild when the child did not exit by itself.
enum ChildResult { kPassed = 0, kWrongResult = 1, kWrongLibraries = 2, kCrashed = 3 };

// Runs body in a child process under the POSIX locale and returns its result.
int InChild(const std::function<ChildResult()>& body, const char* posix_locale = "C.UTF-8") {
  const pid_t pid = fork();
  if (pid == 0) {
    // Set in the child only, so the parent's environment stays as it was, and before body runs, so
    // that the first look at the locale already sees it.
    setenv("LC_ALL", posix_locale, 1);
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would otherwise print the test program's pending output a second time.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kCrashed;
}

// The premise of the other cases: were ICU mapped here, each forked child would inherit it and the
// checks for its absence would fail.
TEST(LazyIcu, ThisProgramStartsWithoutIcu) {
  EXPECT_FALSE(Mapped(kCommonLibrary));
  EXPECT_FALSE(Mapped(kI18nLibrary));
}

// Under the C locale and the program's own, French.
TEST(LazyIcu, TheDefaultPagesAndSettingsNeedNoIcu) {
  for (const char* posix_locale : {"C.UTF-8", "fr_FR.UTF-8"}) {
    SCOPED_TRACE(posix_locale);
    EXPECT_EQ(InChild(
                  [] {
                    const std::string ansi = AnsiText("Relevé d'été, Œuvre");
                    std::string oem(ansi.size(), '\0');
                    AnsiToOem(ansi.data(), oem.data(), ansi.size());
                    std::string back(oem.size(), '\0');
                    OemToAnsi(oem.data(), back.data(), oem.size());
                    const bool right =
                        ansi ==
                            "Relev\xE9 d'\xE9t\xE9, \x8C"
                            "uvre" &&
                        oem.substr(0, 6) == "Relev\x82" && back == "Relev\xE9 d'\xE9t\xE9, ?uvre" &&
                        Utf8Text(AnsiUpperCase(ansi)) == "RELEVÉ D'ÉTÉ, ŒUVRE" &&
                        Utf8Text(AnsiLowerCase(ansi)) == "relevé d'été, œuvre" &&
                        CodePageToUtf8(850, oem) == "Relevé d'été, ?uvre" &&
                        InstalledCodePages().size() == 51 && IsCodePageInstalled(1251) &&
                        AnsiCodePage() == 1252 && OemCodePage() == 850 &&
                        UserDefaultLCID() == 0x040C && FloatToStrFixed(3.5, 15, 2) == "3,50" &&
                        DateToStr(EncodeDate(2026, 12, 21)) == "21/12/2026";
                    if (!right) return kWrongResult;
                    return Mapped(kCommonLibrary) || Mapped(kI18nLibrary) ? kWrongLibraries
                                                                          : kPassed;
                  },
                  posix_locale),
              kPassed);
  }
}

TEST(LazyIcu, AnotherPageLoadsOnlyTheCommonLibrary) {
  EXPECT_EQ(InChild([] {
              // In 1251 the bytes 0xC0 and 0xFF are А (U+0410) and я (U+044F).
              std::u16string text;
              if (!ToUtf16(1251, "\xC0\xFF", text) || text != u"\u0410\u044F") {
                return kWrongResult;
              }
              return Mapped(kCommonLibrary) && !Mapped(kI18nLibrary) ? kPassed : kWrongLibraries;
            }),
            kPassed);
}

TEST(LazyIcu, ACollationLoadsBothLibrariesAndSortsAsIcu) {
  EXPECT_EQ(InChild([] {
              // Shows that the mappings found at the end come from the comparisons below and were
              // not there before.
              if (Mapped(kCommonLibrary)) return kWrongLibraries;
              // CompareStringA answers 1 for less, 2 for equal and 0 for a refusal, which is what
              // the byte-order LCID gets. A length of -1 means that the text ends at its zero
              // byte.
              const std::string summer = AnsiText("été");
              // French collation puts "été" before "f", where bytes would put it after.
              const bool right =
                  CompareStringA(0x040C, kCompareNone, summer.c_str(), -1, "f", -1) == 1 &&
                  CompareStringA(0x040C, kCompareIgnoreCase, "ETE", -1, "ete", -1) == 2 &&
                  CompareStringA(0x040C, kCompareNone, "ete", -1, summer.c_str(), -1) == 1 &&
                  CompareStringA(kByteOrderLcid, kCompareNone, "a", -1, "b", -1) == 0;
              if (!right) return kWrongResult;
              return Mapped(kCommonLibrary) && Mapped(kI18nLibrary) ? kPassed : kWrongLibraries;
            }),
            kPassed);
}

#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test of __has_feature is nested because a compiler without it could not parse the call, even
// behind a defined() in the same condition.
#define PLATFORM_UNDER_ASAN 1
#endif
#endif

// Address space too short for libicudata: the loader refuses, and the message names
// the library.
TEST(LazyIcu, AFailureToLoadNamesTheLibrary) {
#ifdef PLATFORM_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  EXPECT_EQ(InChild([] {
              std::string message;
              try {
                // The first number in statm is the size of the whole address space in pages; stol
                // stops at the blank after it.
                const long pages = std::stol(ReadFile("/proc/self/statm"));
                // Leaves 8 MiB above what is already in use. With 5000 pages of 4096 bytes, that
                // is 20480000 + 8388608 = 28868608 bytes. The limit dies with the child.
                const rlim_t limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + (8 << 20);
                const rlimit address_space{limit, limit};
                setrlimit(RLIMIT_AS, &address_space);
                std::u16string text;
                (void)ToUtf16(1251, "A", text);
              } catch (const Exception& error) {
                message = error.Message();
              }
              // rfind from position 0 tests for a prefix, so whatever follows the library's name
              // is free. If nothing is thrown, the message stays empty and the case fails.
              return message.rfind("Impossible de charger libicuuc.so.", 0) == 0 ? kPassed
                                                                                 : kWrongResult;
            }),
            kPassed);
#endif
}

// ---- dbftool --------------------------------------------------------------------

class DbftoolIcuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X's, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/icu_lazy_XXXXXX";
    folder_ = mkdtemp(pattern);
    table_ = folder_ / "t.dbf";
    ASSERT_EQ(Run("create " + table_.string() + " --level 4 NOM:C:10"), 0);
    // Records are appended in this order, and the expected dumps below list them in the same
    // order.
    for (const char* name : {"ete", "été", "fin"})
      ASSERT_EQ(Run("append " + table_.string() + " NOM=" + name), 0);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs dbftool with arguments (no quoting needed beyond what they hold), its output
  // in output_ and, when traced, the loader's trace in trace_.
  int Run(const std::string& arguments, bool traced = false,
          const std::string& posix_locale = "C.UTF-8") {
    const std::filesystem::path out = folder_ / "out.txt";
    const std::filesystem::path trace = folder_ / "trace";
    std::string command = "LC_ALL=" + posix_locale + " ";
    // The loader adds a dot and the process id to this name, hence the search for "trace." below.
    // The assignments stand before the command, so they apply to dbftool and not to the shell.
    if (traced) command += "LD_DEBUG=files LD_DEBUG_OUTPUT=" + trace.string() + " ";
    command += std::string(TENSIMAR_DBFTOOL) + " " + arguments + " >" + out.string() + " 2>&1";
    const int status = std::system(command.c_str());
    output_ = ReadFile(out);
    trace_.clear();
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().filename().string().rfind("trace.", 0) == 0) {
        trace_ += ReadFile(entry.path());
        // Removed once read, so that the next run does not pick up this run's trace.
        std::filesystem::remove(entry.path());
      }
    }
    // std::system returns a wait status, not an exit code. A shell that did not exit normally
    // gives -1, which no test takes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path folder_;
  std::filesystem::path table_;
  std::string output_;
  std::string trace_;
};

TEST_F(DbftoolIcuTest, CommandsOnATableOfTheDefaultPagesLoadNoIcu) {
  const std::string commands[] = {"--help", "info " + table_.string(), "dump " + table_.string(),
                                  "dump " + table_.string() + " --format json"};
  for (const char* posix_locale : {"C.UTF-8", "fr_FR.UTF-8"}) {
    for (const std::string& arguments : commands) {
      SCOPED_TRACE(arguments + " under " + posix_locale);
      ASSERT_EQ(Run(arguments, true, posix_locale), 0) << output_;
      // An empty trace would pass the next check without proving anything; a line for libc shows
      // that the loader did write one.
      ASSERT_NE(trace_.find("file=libc.so"), std::string::npos) << "no loader trace";
      EXPECT_EQ(trace_.find("libicu"), std::string::npos);
    }
  }
  ASSERT_EQ(Run("dump " + table_.string(), true), 0);
  EXPECT_EQ(output_, "NOM\r\nete\r\nété\r\nfin\r\n");
}

// The program's own table, whose production index has the French collation.
TEST_F(DbftoolIcuTest, TheReadingsTableWithItsIndexLoadsNoIcu) {
  ASSERT_EQ(Run("init-readings " + folder_.string()), 0) << output_;
  const std::string readings = (folder_ / "Tensimar.dbf").string();
  ASSERT_EQ(Run("append " + readings + " PAS=120 PAD=80 POULS=60 DATE=2026-12-21 HEURE=08:30"), 0);
  // Each command's own output shows that it read the table; the last update is
  // today's date, so it is no sign.
  const std::pair<std::string, std::string> commands[] = {
      {"info " + readings, "Records in file: 1\n"},
      {"dump " + readings + " --index DATE", "2026-12-21"}};
  for (const auto& [arguments, expected] : commands) {
    SCOPED_TRACE(arguments);
    ASSERT_EQ(Run(arguments, true), 0) << output_;
    EXPECT_NE(output_.find(expected), std::string::npos) << output_;
    EXPECT_EQ(trace_.find("libicu"), std::string::npos);
  }
}

TEST_F(DbftoolIcuTest, AFilterComparingTextsLoadsIcuAndSortsInFrench) {
  // The double quotes keep the shell from taking < as a redirection. As bytes, é (0xE9) lies after
  // f (0x66) and "été" would be dropped; in French it comes before. "fin" is longer than "f", so
  // it is left out either way.
  ASSERT_EQ(Run("dump " + table_.string() + " --filter \"NOM < 'f'\"", true), 0) << output_;
  EXPECT_EQ(output_, "NOM\r\nete\r\nété\r\n");
  EXPECT_NE(trace_.find("libicui18n"), std::string::npos);
}

}  // namespace
}  // namespace platform
