// dbftool: a command-line tool over the table engine. This file holds the dispatcher:
// it picks the command, runs it, and turns failures into a message on stderr with the
// exit status (1 for a failed command, 2 for a usage error).
#include "tools/dbftool.h"
#include "dbf/index/dbf_indexes.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "dbf/storage/dbf_lang.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/sysutils.h"
#include "tools/dbftool_progress.h"

// Takes every "name value" pair out of arguments and returns the values in the order given; what
// remains keeps its order. From "check T --ndx a --ndx b" with the name --ndx it returns a and b
// and leaves "check T". When the last argument is the name itself it throws, and arguments is
// still unchanged because the remainder is built aside in rest.
std::vector<std::string> TakeRepeatedOption(CommandArguments& arguments, std::string_view name) {
  std::vector<std::string> values;
  CommandArguments rest;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) {
      rest.push_back(arguments[i]);
    } else if (i + 1 == arguments.size()) {
      throw EUsageError(std::string(name) + " needs a value");
    } else {
      // Steps over the value as well, so it is neither kept in rest nor compared with name. A
      // value is therefore taken whatever it looks like, even when it starts with dashes.
      values.push_back(arguments[++i]);
    }
  }
  arguments = std::move(rest);
  return values;
}

// An option that may be given at most once. An absent option gives nullopt, which differs from an
// option given with an empty value. Two occurrences are refused even when their values agree.
std::optional<std::string> TakeValueOption(CommandArguments& arguments, std::string_view name) {
  std::vector<std::string> values = TakeRepeatedOption(arguments, name);
  if (values.size() > 1) throw EUsageError(std::string(name) + " is given twice");
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

// Takes off every occurrence, so a flag given twice counts as given once. The arguments that stay
// keep their order.
bool TakeFlag(CommandArguments& arguments, std::string_view name) {
  const auto end = std::remove(arguments.begin(), arguments.end(), name);
  // Worked out before the erase, which invalidates the iterator it compares.
  const bool present = end != arguments.end();
  arguments.erase(end, arguments.end());
  return present;
}

namespace {

// Printed on stdout for --help, and on stderr below the message of a usage error. The command
// names listed here have to be kept in step with the table in Commands.
constexpr char kUsage[] =
    "Usage: dbftool COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  info TABLE              Show the structure of a table: variant, version byte,\n"
    "                          record counts, sizes, last update, language driver,\n"
    "                          production index flag and one line per field\n"
    "                          (name, type, length, decimals, offset). For a table\n"
    "                          whose header declares no code page, the code page\n"
    "                          its text is read in: the one its TABLE.cpg file names\n"
    "                          (as GDAL writes it), else the system's.\n"
    "       [--format json]    The same as one JSON object on one line.\n"
    "  dump TABLE [--deleted]  Write the records as CSV (RFC 4180, UTF-8, CRLF line\n"
    "                          ends) with a header line of field names. Deleted\n"
    "                          records are left out; with --deleted they are kept and\n"
    "                          a first column _DELETED holds * for them. Values are\n"
    "                          written the same in every locale: integers as digits;\n"
    "                          N and F fields with decimals with exactly those\n"
    "                          decimals (3.50); binary floating-point numbers in the\n"
    "                          shortest form that reads back the same (2.5); currency\n"
    "                          with four decimals (1.5000); dates YYYY-MM-DD;\n"
    "                          date-times YYYY-MM-DDTHH:MM:SS; logicals T or F; text\n"
    "                          and memo text as UTF-8; binary memos (B, G) and the\n"
    "                          null flags in hexadecimal; no value as an empty field,\n"
    "                          as are the marks others write for none: a number of\n"
    "                          asterisks, the date 00000000, the logical ?.\n"
    "       [--index TAG|FILE] In the order of a tag of the production index or of\n"
    "                          the NDX file FILE (with its extension). An NDX file\n"
    "                          that names records the table no longer has, or lacks\n"
    "                          live ones (the table's writes keep only its\n"
    "                          production index), is refused: reindex --ndx FILE.\n"
    "       [--from KEY --to KEY]\n"
    "                          With --index, only the records whose key lies in\n"
    "                          the range: text for a character tag, a number with\n"
    "                          a point for a numeric tag, YYYY-MM-DD for a date tag.\n"
    "       [--filter EXPR]    Keep only the records for which the dBase expression\n"
    "       [--ignore-case]    EXPR is true, read as a table filter reads them:\n"
    "                          trimmed text, 'Dup*' patterns on the right of =, and\n"
    "                          case-sensitive text comparisons unless --ignore-case.\n"
    "                          dBase's .AND. .OR. .NOT. and .T. .F. .Y. .N. are read\n"
    "                          as AND, OR, NOT, true and false. Whole numbers\n"
    "                          compare with all their digits up to 64 bits; a filter\n"
    "                          meeting one beyond is refused.\n"
    "       [--format csv|json]\n"
    "                          json writes JSON Lines instead: one object per record\n"
    "                          with the field names as keys (and _DELETED first with\n"
    "                          --deleted), numbers as numbers, logicals true or false,\n"
    "                          dates and text as strings, binary values in base64,\n"
    "                          no value, NaN and infinities as null; a field name\n"
    "                          that comes again gets _2, _3, ... after it.\n"
    "       [--format sql [--dialect postgresql|sqlite] [--table NAME]]\n"
    "                          A script that creates the table and loads the same\n"
    "                          values in one transaction (UTF-8): for PostgreSQL\n"
    "                          through COPY (the default), for SQLite through\n"
    "                          INSERTs; the table is named after the file in lower\n"
    "                          case unless --table; an index for each tag of the\n"
    "                          production index whose key is a list of columns;\n"
    "                          --deleted adds a column _deleted.\n"
    "  eval TABLE EXPR         Evaluate the dBase expression EXPR as an index key:\n"
    "                          first a line with its type letter (I, S, B, L, F, D)\n"
    "                          and result length, then its value for every record in\n"
    "                          file order, deleted records included, one per line.\n"
    "  create TABLE --level 3|4|7|25 [--force] [--encoding NAME] FIELD...\n"
    "                          Create an empty table of dBase III (3), dBase IV (4),\n"
    "                          dBase VII (7) or FoxPro (25), and its memo file when a\n"
    "                          field needs one. FIELD is NAME:TYPE[:LENGTH[:DECIMALS]]\n"
    "                          with a DBF type letter: C N D L M B G + at every level,\n"
    "                          I and @ at level 7, T and Y at level 25; LENGTH is\n"
    "                          needed by C and N and may be left out where the type\n"
    "                          fixes it. An existing file is kept unless --force.\n"
    "                          With --encoding, the table's text is in that code\n"
    "                          page, which the table names for every later reader:\n"
    "                          in its language driver when the level has one for the\n"
    "                          page, and in a TABLE.cpg file as GDAL writes them.\n"
    "  append TABLE NAME=VALUE...\n"
    "                          Append one record with the values given, written as\n"
    "                          dump writes them (fields left out get no value), and\n"
    "                          print its record number. The table is opened shared.\n"
    "  import TABLE CSV        Append one record for every row of a CSV file (RFC\n"
    "                          4180, UTF-8) whose header line names the fields; every\n"
    "                          row is checked before the first record is written.\n"
    "                          The table is taken exclusively when no other program\n"
    "                          has it open, shared otherwise.\n"
    "  delete TABLE RECNO      Mark record RECNO (from 1) deleted.\n"
    "  recall TABLE RECNO      Take the deletion mark off record RECNO; its keys go\n"
    "                          back into every tag.\n"
    "  pack TABLE              Remove the deleted records for good, compact the memo\n"
    "                          file and rebuild every tag of the production index.\n"
    "                          The table must not be open in another program. The\n"
    "                          new files are written in the folder .TABLE.pack beside\n"
    "                          the table and replace the old ones only once complete:\n"
    "                          a pack that fails or is stopped before leaves the table\n"
    "                          as it was, and the next pack clears what it left; one\n"
    "                          stopped among its renames is ended by the next command\n"
    "                          that opens the table. NDX files are not part of the\n"
    "                          table: rebuild them afterwards with reindex --ndx.\n"
    "  index TABLE --tag NAME --expr EXPR [--unique|--distinct] [--descending]\n"
    "  index TABLE --ndx FILE --expr EXPR [--unique|--distinct] [--descending]\n"
    "                          Add the tag NAME on the dBase expression EXPR to the\n"
    "                          table's production index (TABLE.mdx, created when\n"
    "                          missing), or make the NDX file FILE, and fill it with\n"
    "                          every record. A unique tag keeps the first record of a\n"
    "                          key; a distinct one refuses a repeated key. An\n"
    "                          existing tag or file is kept: the command fails. The\n"
    "                          index file is changed in a copy that replaces it once\n"
    "                          the tag is complete.\n"
    "                          FoxPro tables open no production index: --ndx only.\n"
    "  reindex TABLE [--ndx FILE]...\n"
    "                          Rebuild every tag of the production index (and of the\n"
    "                          NDX files named) from the records, in new files that\n"
    "                          replace the old ones once complete. A tag whose\n"
    "                          definition cannot be read any more is taken out and\n"
    "                          named (exit status 1).\n"
    "  check TABLE [--ndx FILE]...\n"
    "                          Read every tag of the production index (and of the\n"
    "                          NDX files named) page by page: pages inside the file\n"
    "                          and met once in all its tags, entry counts, one depth\n"
    "                          for all leaves, keys in order, every live record's\n"
    "                          key present once; and every memo reference and memo\n"
    "                          length against the memo file. Appends by other\n"
    "                          programs wait while it reads.\n"
    "                          Prints one line per tag and its problems; exit status\n"
    "                          1 when there is any.\n"
    "  init-readings DIR       Create the readings table of TENSIMAR in DIR (made\n"
    "                          when missing): Tensimar.dbf (dBase IV; PAS, PAD, POULS\n"
    "                          N 3; DATE D; HEURE C 8) and its production index\n"
    "                          Tensimar.mdx with the tag DATE on DATE. Existing files\n"
    "                          are never touched: the command fails.\n"
    "\n"
    "Options:\n"
    "  --help                  Show this text.\n"
    "  --encoding NAME         The code page of the tables' text, for tables that\n"
    "                          name none or the wrong one: a code page number (1252,\n"
    "                          CP850) or a charset name (UTF-8, ISO-8859-15, KOI8-R),\n"
    "                          as a TABLE.cpg file names it. It wins over the table's\n"
    "                          language driver and code-page file, for reading and\n"
    "                          writing; info says where the page came from. create\n"
    "                          records it in the new table.\n"
    "  --wait SECONDS          How long a command waits for a table, memo or index\n"
    "                          file that another program holds locked (5 unless\n"
    "                          given; 0 tries once; fractions such as 0.5 are\n"
    "                          taken). Past it the command fails, naming the file,\n"
    "                          and changes nothing.\n"
    "  --progress              Show the progress of import, pack, index, reindex and\n"
    "                          check on stderr even when it is not a terminal (it\n"
    "                          shows on a terminal without the option).\n"
    "  --quiet                 Never show it.\n"
    "\n"
    "Ctrl-C (SIGINT) or SIGTERM stops import, pack, index, reindex and check between\n"
    "two records or tags, or once the index file being filled is complete: an import\n"
    "keeps the records appended before the stop and says how many, the others leave\n"
    "the table as it was (a pack whose new files are already committed completes).\n"
    "The command then exits with 130 (SIGINT) or 143 (SIGTERM).\n"
    "\n"
    "Exit status: 0 on success, 1 when the command fails, 2 for a usage error,\n"
    "130 or 143 for a stop by SIGINT or SIGTERM.\n";

using Command = std::function<void(const CommandArguments&, std::ostream&)>;

// The command names and the functions that run them. The map is built at the first call and then
// shared, so the iterator that Run gets from find can be compared with the end of a second call.
// Names match exactly, case included.
const std::map<std::string, Command>& Commands() {
  static const std::map<std::string, Command> commands = {
      {"info", InfoCommand},
      {"dump", DumpCommand},
      {"eval", EvalCommand},
      {"create", CreateCommand},
      {"append", AppendCommand},
      {"import", ImportCommand},
      {"delete", DeleteCommand},
      {"recall", RecallCommand},
      {"pack", PackCommand},
      {"index", IndexCommand},
      {"reindex", ReindexCommand},
      {"check", CheckCommand},
      {"init-readings", InitReadingsCommand},
  };
  return commands;
}

// Every table the commands open waits this long for locks (milliseconds).
int lock_timeout = dbf::kDefaultLockTimeout;

// The longest --wait taken: one day.
constexpr int kMaxWaitSeconds = 86400;

// --wait SECONDS, anywhere on the line like --help: digits with at most three
// decimals after a point.
void TakeWaitOption(CommandArguments& arguments) {
  // The option is taken off the line even when its value is then refused. Without it lock_timeout
  // keeps the engine's default.
  const std::optional<std::string> option = TakeValueOption(arguments, "--wait");
  if (!option) return;
  const std::string& value = *option;
  // Without a point, find gives npos and substr(0, npos) is the whole value, so "2" has the whole
  // part "2" and an empty fraction.
  const size_t point = value.find('.');
  const std::string whole = value.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
  // True for an empty text too, which is why the test below checks for emptiness on its own: ".5"
  // fails on its empty whole part and "2." on a point with nothing after it.
  const auto digits = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The order matters: std::stoi runs last, on one to five digits, so it can neither throw nor
  // overflow. A sign, a space or an exponent is refused by the digit checks.
  if (whole.empty() || whole.size() > 5 || !digits(whole) || !digits(fraction) ||
      fraction.size() > 3 || (point != std::string::npos && fraction.empty()) ||
      std::stoi(whole) > kMaxWaitSeconds) {
    throw EUsageError("--wait takes a number of seconds from 0 to " +
                      std::to_string(kMaxWaitSeconds) + ", such as 2 or 0.5");
  }
  // Padding the fraction with zeros and cutting it to three digits turns it into milliseconds:
  // "0.5" gives "500" and so 500, "1.25" gives 1000 + 250, and "2" gives 2000 + 0. The largest
  // whole part, 86400, makes 86400000, well within an int.
  lock_timeout = std::stoi(whole) * 1000 + std::stoi((fraction + "000").substr(0, 3));
}

// The code page --encoding names; 0 without the option.
int encoding_code_page = 0;

// Fills the code page that OpenTable sets on each table as an override and that CommandCodePage
// hands to the commands. Without the option it stays 0.
void TakeEncodingOption(CommandArguments& arguments) {
  const std::optional<std::string> name = TakeValueOption(arguments, "--encoding");
  if (!name) return;
  encoding_code_page = dbf::CodePageFileCodePage(*name);
  // Two different failures share one message: a name that maps to no code page gives 0, and a page
  // may be known by name but not installed. The name is quoted through QuotedArgument, which
  // shortens a long one and turns it into the ANSI text that messages are made of.
  if (encoding_code_page == 0 || !platform::IsCodePageInstalled(encoding_code_page)) {
    throw EUsageError(
        "--encoding takes a code page this program reads, such as 1252, CP850, "
        "UTF-8 or ISO-8859-15, not " +
        QuotedArgument(*name));
  }
}

// --progress or --quiet, anywhere on the line.
void TakeProgressOption(CommandArguments& arguments) {
  // Both flags are taken off the line before they are compared, so neither is left behind to be
  // read as a command or an argument. With neither given, the progress mode is not touched.
  const bool always = TakeFlag(arguments, "--progress");
  const bool never = TakeFlag(arguments, "--quiet");
  if (always && never) throw EUsageError("--progress and --quiet exclude each other");
  if (always) SetProgressMode(ProgressMode::kAlways);
  if (never) SetProgressMode(ProgressMode::kNever);
}

// Takes the general options off the line, then runs the command with what is left and returns the
// exit status. Failures leave as exceptions, which main turns into messages and statuses. The
// options go first because they may stand before the command name: "--wait 2 info T" must leave
// "info" as arguments[0]. They also have to be stored before the command opens a table, since
// OpenTable reads them.
int Run(CommandArguments arguments) {
  // Looked for before anything is checked, so the help shows even on a line with a malformed
  // option or an unknown command.
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    std::cout << kUsage;
    return 0;
  }
  TakeWaitOption(arguments);
  TakeEncodingOption(arguments);
  TakeProgressOption(arguments);
  if (arguments.empty()) throw EUsageError("no command given");
  const auto command = Commands().find(arguments[0]);
  if (command == Commands().end()) throw EUsageError("unknown command \"" + arguments[0] + "\"");
  // The command gets the arguments after its own name, and stdout as the stream for its results.
  command->second(CommandArguments(arguments.begin() + 1, arguments.end()), std::cout);
  // A write error may show only when the buffer is emptied, so the flush comes before the stream's
  // state is read. Output that could not be written, as on a full disk, then gives status 1
  // instead of passing for a success.
  std::cout.flush();
  return std::cout ? 0 : 1;
}

// Messages are ANSI text, like every text of the engine; the terminal takes UTF-8.
std::string TerminalText(const char* message) {
  // The inverse of AnsiArgument: names from the command line are turned into ANSI for a message,
  // and the whole message becomes UTF-8 here, once, when it is printed.
  return platform::CodePageToUtf8(platform::AnsiCodePage(), message);
}

// Why the production index's language leaves it out of a command that changes the
// table.
[[noreturn]] void RefuseIndexLanguage(const dbf::TDbfFile& table) {
  // Reads the ids again to tell the two causes apart. If the index names a language and it differs
  // from the table's, the mismatch is the reason. If both name the same one, or the index names
  // none (0), the reason is a collation this system lacks, reported with the index's id or, for 0,
  // the table's.
  const IndexLanguages ids = ReadIndexLanguages(table);
  const std::string reason =
      ids.index != 0 && ids.index != ids.table
          ? platform::Format("its language driver 0x%02X is not the table's (0x%02X)", ids.index,
                             ids.table)
          : platform::Format("the collation of its language driver 0x%02X is not on this system",
                             ids.index != 0 ? ids.index : ids.table);
  throw platform::Exception(table.CompanionFileName(".mdx") + ": " + reason +
                            ", so its tags cannot be kept in step; dbftool reindex rebuilds "
                            "them in the table's language");
}

}  // namespace

// In milliseconds. It holds the value of --wait once Run has read the options, which is before any
// command starts.
int CommandLockTimeout() {
  return lock_timeout;
}

// Gives 0 when no --encoding was given, so a caller must treat 0 as "not chosen" and not as a code
// page.
int CommandCodePage() {
  return encoding_code_page;
}

// Opens the table read-only, with no handler for a missing index and no rebuild, and lets a
// damaged production index pass. That way the records can still be read when only their index is
// broken.
std::unique_ptr<dbf::TDbfFile> OpenTableForReading(const std::string& path) {
  auto table = OpenTable(path, dbf::smReadOnly, {}, false, true);
  const std::string& damaged = dbf::IndexesOf(*table).DamagedIndex();
  // The warning goes to stderr, so the records a command writes to stdout stay free of it. The
  // command carries on after it.
  if (!damaged.empty()) {
    std::cerr << "dbftool: " << TerminalText(damaged.c_str())
              << " The records are read in file order; reindex rebuilds the index.\n";
  }
  return table;
}

// Opens a table with the settings the command line gave. The settings are made before Open, which
// uses them, and the checks after it turn a table that did not open usably into an exception. The
// caller owns the table returned; when a check throws, the unique_ptr destroys it on the way out.
std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path, dbf::TStorageMode mode,
                                         dbf::TDbfIndexMissingEvent on_index_missing,
                                         bool for_rebuild, bool damaged_index_allowed) {
  // Comes before the table object is made, so a folder gets a message of its own instead of
  // whatever opening it as a file would report.
  RefuseFolder(path);
  auto table = std::make_unique<dbf::TDbfFile>();
  table->SetFileName(path);
  table->SetMode(mode);
  table->SetOnIndexMissing(std::move(on_index_missing));
  table->SetIndexesForRebuild(for_rebuild);
  // The table component's setting: dBase VII time stamps are milliseconds.
  table->SetDateTimeHandling(dbf::dtBDETimeStamp);
  table->SetLockTimeout(lock_timeout);
  // This is 0 without --encoding, and the table then keeps the code page it finds for itself.
  table->SetCodePageOverride(encoding_code_page);
  dbf::IndexesOf(*table).SetDamagedIndexAllowed(damaged_index_allowed);
  // A production index sorted for another language than the table's cannot be kept
  // in step by the table's collation; left out silently it would fall behind every
  // change. Commands that only read take its tags in the order of the index's own
  // language; a rebuild makes its trees anew in the table's; the other commands
  // refuse the table. The handler stays with the table, which asks it again whenever
  // an index file is opened anew.
  const auto index_asked = std::make_shared<bool>(false);
  const bool reading = mode == dbf::smReadOnly;
  // The locale handler outlives this call, so it must not refer to the local unique_ptr, which is
  // gone once the table is returned. The table object itself stays where it is, so a reference to
  // it remains valid. The flag is held by a shared_ptr for the same reason.
  dbf::TDbfFile& opened = *table;
  table->SetOnLocaleError([index_asked, &opened, reading, for_rebuild](
                              dbf::TLocaleError&, dbf::TLocaleSolution& solution) {
    *index_asked = true;
    // The rebuild case is tested first, so it wins whatever the mode. The solution holds either a
    // named choice, such as lsoSkipIndex, or a locale id, which is why the ids are cast to its
    // type.
    if (for_rebuild) {
      solution = static_cast<dbf::TLocaleSolution>(platform::kByteOrderLcid);
    } else if (reading) {
      // The index's own language comes first, because its keys were sorted by it; the table's
      // stands in only when the index names none. The ids are read when the question is asked, so
      // an index file opened anew is judged by its present header.
      const IndexLanguages ids = ReadIndexLanguages(opened);
      solution = static_cast<dbf::TLocaleSolution>(
          dbf::TIndexFile::CollationOf(ids.index != 0 ? ids.index : ids.table));
    } else {
      // Leaves the index out for now. The check after Open sees that the question was asked and
      // that no index is there, and refuses the table before anything is changed.
      solution = dbf::lsoSkipIndex;
    }
  });
  table->Open();
  // This case is reported by a flag and not by an exception from Open, so it has to be asked for
  // before the table is used.
  if (table->ForceClose()) {
    throw platform::Exception(path + ": header or record size is 0, not a usable table");
  }
  // Only a warning: the table stays open and its text is read in the page named in the message. It
  // goes to stderr, away from the command's results.
  if (!table->UnreadCodePageFile().empty()) {
    std::cerr << "dbftool: warning: "
              << platform::CodePageToUtf8(platform::AnsiCodePage(), UnreadCodePageFileText(*table))
              << platform::Format(
                     ": its text is read in code page %d, the system's (--encoding says the "
                     "table's)\n",
                     table->UseCodePage());
  }
  // Left out: a changing command, or a collation that is not on this system.
  if (*index_asked && dbf::IndexesOf(*table).MdxFile() == nullptr) RefuseIndexLanguage(*table);
  return table;
}

// Returns ANSI text, as messages are, so OpenTable converts it to UTF-8 before printing it. Call
// it only when UnreadCodePageFile is not empty, since it reads the file of that name again.
std::string UnreadCodePageFileText(const dbf::TDbfFile& table) {
  const std::string& path = table.UnreadCodePageFile();
  const std::string text = dbf::ReadCodePageFileText(path);
  const std::string name = AnsiArgument(std::filesystem::path(path).filename().string());
  const std::string_view trimmed = platform::Trim(text);
  // A file holding nothing but blanks counts as empty, because the text is trimmed first.
  if (trimmed.empty()) return name + " is empty: it names no code page";
  // QuotedArgument counts UTF-8 characters and converts to ANSI itself, so the file's ANSI text is
  // turned into UTF-8 before it is passed on.
  return name + " names no code page this program reads (" +
         QuotedArgument(platform::CodePageToUtf8(platform::AnsiCodePage(), trimmed)) + ")";
}

// Finds the language ids of the table and of its production index. A dBase VII table gives its
// language by name, which is mapped to an id; the other versions give the id directly. The index's
// id is read straight from the file, so it can be had even when the engine has left the index out.
IndexLanguages ReadIndexLanguages(const dbf::TDbfFile& table) {
  IndexLanguages ids;
  ids.table = table.Version() == dbf::tvDBase7 ? dbf::LanguageIdFromName(table.LanguageName())
                                               : table.LanguageId();
  uint8_t header[32] = {};
  const std::string index = table.CompanionFileName(".mdx");
  // The id is taken only when all 32 bytes were read. A missing or shorter index file leaves it
  // untouched, and callers read 0 as "the index names no language".
  if (platform::Env::Default().FileExists(index) &&
      platform::Env::Default().OpenFile(index, platform::FileAccess::kReadOnly)->Read(header, 32) ==
          32) {
    // The language id is the last of the 32 bytes read.
    ids.index = header[31];
  }
  return ids;
}

void RefuseFolder(const std::string& path) {
  // A path that does not exist is not a directory, so it passes here and the failure is left to
  // the opening of the table.
  if (std::filesystem::is_directory(path))
    throw platform::Exception(AnsiArgument(path) + " is a folder, not a table");
}

// Tells whether bytes in the ASCII range can be copied as they stand. 0x81 serves as a probe: it
// is a lead byte in double-byte code pages such as 932 and 936, and not in single-byte ones. For a
// page where it is one, TableTextToUtf8 converts even text that looks like plain ASCII.
bool KeepsPrintableAscii(const dbf::TDbfFile& table) {
  return !platform::IsDBCSLeadByteEx(table.UseCodePage(), 0x81);
}

// True for an empty text. Control characters, tabs and line ends included, and 0x7F are outside
// the range. A byte from 0x80 up fails whether char is signed or not: as a negative number it is
// below 0x20, as a positive one above 0x7E.
bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Printable ASCII has the same bytes in UTF-8, so such text skips the conversion unless the
// table's code page is one that KeepsPrintableAscii rules out. Both tests must hold; the cheap
// look at the bytes spares the converter for plain values.
std::string TableTextToUtf8(const dbf::TDbfFile& table, std::string_view text) {
  if (IsPrintableAscii(text) && KeepsPrintableAscii(table)) return std::string(text);
  return platform::CodePageToUtf8(table.UseCodePage(), text);
}

// For text that goes into a message: arguments and paths are UTF-8, while exception texts are
// ANSI. The result must not be printed directly, but through TerminalText.
std::string AnsiArgument(std::string_view utf8) {
  return platform::Utf8ToCodePage(platform::AnsiCodePage(), utf8);
}

// Quotes an argument for a message and cuts a long one after 40 characters, so it cannot swamp the
// message. Takes UTF-8 and returns ANSI. A text of 45 times "é" is 90 bytes: the cut falls at byte
// 80, and the result is 40 of them in quotes followed by "... (45 characters)". One of exactly 40
// characters is quoted whole.
std::string QuotedArgument(std::string_view utf8) {
  constexpr size_t kQuotedCharacters = 40;
  // In UTF-8 the second and later bytes of a character have the form 10xxxxxx. Skipping them
  // counts characters instead of bytes.
  const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  size_t characters = 0;
  size_t start_end = 0;  // where the quoted start ends
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (continuation(utf8[i])) continue;
    // Holds once at most, at the first byte of the 41st character, so the cut never splits a
    // character. The loop still runs to the end because the message gives the full count.
    if (characters++ == kQuotedCharacters) start_end = i;
  }
  if (characters <= kQuotedCharacters) return "\"" + AnsiArgument(utf8) + "\"";
  return "\"" + AnsiArgument(utf8.substr(0, start_end)) + "\"... (" + std::to_string(characters) +
         " characters)";
}

// Gives each kind of failure its message and exit status. Handlers are tried in order, so the one
// for std::exception has to stay last or it would take the cases that need a status or wording of
// their own.
int main(int argc, char** argv) {
  const CommandArguments arguments(argv + 1, argv + argc);
  try {
    return Run(arguments);
  } catch (const EStopped& stop) {
    // Puts out the results written so far before the message, so the two appear in order when
    // stdout and stderr go to the same place.
    std::cout.flush();
    std::cerr << "dbftool: " << TerminalText(stop.what()) << '\n';
    // The shell's convention for a signal: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
    return 128 + stop.Signal();
  } catch (const EUsageError& error) {
    // The message comes first, then an empty line and the whole usage text.
    std::cerr << "dbftool: " << TerminalText(error.what()) << "\n\n" << kUsage;
    return 2;
  } catch (const platform::EFOpenError& error) {
    // The platform's text is French, for the program's windows. The path is the
    // file system's (UTF-8), and so is the reason.
    std::cout.flush();
    std::cerr << "dbftool: can not open \"" << error.Path() << "\": " << error.Reason() << '\n';
    return 1;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "dbftool: " << TerminalText(error.what()) << '\n';
    return 1;
  }
}
