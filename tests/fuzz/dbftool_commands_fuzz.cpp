// libFuzzer target: byte flips in the files of a small table (t.dbf, its memo file
// t.dbt, its production index t.mdx and the NDX file t.ndx), then every dbftool
// command on them in turn, the ones that write included, called in this process as
// dbftool's dispatcher calls them. A command may refuse the files with the engine's
// exceptions; a crash, a sanitizer report, a hang or another exception is a finding.
//
// The input is a list of flips of four bytes each: the file (its low two bits), the
// offset (two bytes, little-endian, taken modulo the file's size) and the bits to
// flip there.
#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/exception.h"
#include "tools/dbftool.h"

namespace {

namespace fs = std::filesystem;

using Command = void (*)(const CommandArguments&, std::ostream&);

// Output that goes nowhere, counted so that the work of writing it is not skipped.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

const std::array<const char*, 4> kFiles = {"t.dbf", "t.dbt", "t.mdx", "t.ndx"};

struct Folders {
  fs::path base;  // the table as made, never changed
  fs::path work;  // the flipped copy the commands run on
};

std::string WorkFile(const Folders& folders, const char* name) {
  return (folders.work / name).string();
}

void RunQuietly(Command command, const CommandArguments& arguments) {
  static NullBuffer buffer;
  std::ostream out(&buffer);
  command(arguments, out);
}

// The table of every run: numbers, text, dates and memos, a deleted record, two tags
// of the production index and an NDX file.
void MakeBaseTable(const fs::path& folder) {
  const std::string table = (folder / "t.dbf").string();
  RunQuietly(CreateCommand,
             {table, "--level", "4", "ID:N:8", "NAME:C:12", "DAY:D", "NOTE:M", "OK:L"});
  RunQuietly(IndexCommand, {table, "--tag", "ID", "--expr", "ID"});
  RunQuietly(IndexCommand, {table, "--tag", "NAME", "--expr", "UPPER(NAME)", "--descending"});
  for (int i = 1; i <= 6; ++i) {
    RunQuietly(AppendCommand,
               {table, "ID=" + std::to_string(i * 7 % 10), "NAME=name" + std::to_string(i),
                "DAY=2024-0" + std::to_string(i) + "-1" + std::to_string(i),
                "NOTE=" + std::string(static_cast<size_t>(i * 150), static_cast<char>('a' + i)),
                i % 2 ? "OK=T" : "OK=F"});
  }
  RunQuietly(DeleteCommand, {table, "3"});
  RunQuietly(IndexCommand, {table, "--ndx", (folder / "t.ndx").string(), "--expr", "ID"});
}

// The folder of both, removed when the fuzzer exits.
fs::path gRunFolder;

void RemoveRunFolder() {
  std::error_code ignored;
  fs::remove_all(gRunFolder, ignored);
}

const Folders& TheFolders() {
  static const Folders folders = [] {
    fuzz::PinPlatform();
    std::string pattern = (fs::temp_directory_path() / "dbftool-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    gRunFolder = pattern;
    std::atexit(RemoveRunFolder);
    Folders made{gRunFolder / "base", gRunFolder / "work"};
    fs::create_directories(made.base);
    MakeBaseTable(made.base);
    return made;
  }();
  return folders;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The base files into the work folder, flipped as the input says.
void PrepareWorkFolder(const Folders& folders, const uint8_t* data, size_t size) {
  fs::remove_all(folders.work);
  fs::create_directories(folders.work);
  std::array<std::string, kFiles.size()> files;
  for (size_t i = 0; i < kFiles.size(); ++i)
    files[i] = ReadFile(folders.base / kFiles[i]);
  for (size_t at = 0; at + 4 <= size; at += 4) {
    std::string& file = files[data[at] & 3];
    if (file.empty()) continue;
    const size_t offset = (data[at + 1] | size_t{data[at + 2]} << 8) % file.size();
    file[offset] = static_cast<char>(file[offset] ^ data[at + 3]);
  }
  for (size_t i = 0; i < kFiles.size(); ++i)
    WriteFile(folders.work / kFiles[i], files[i]);
  WriteFile(folders.work / "rows.csv",
            "ID,NAME,DAY,NOTE,OK\r\n4,imported,2023-12-31,\"a memo\",T\r\n5,,,,\r\n");
}

void RunEveryCommand(const Folders& folders) {
  const std::string table = WorkFile(folders, "t.dbf");
  const std::string ndx = WorkFile(folders, "t.ndx");
  const std::vector<std::pair<Command, CommandArguments>> runs = {
      {InfoCommand, {table}},
      {InfoCommand, {table, "--format", "json"}},
      {DumpCommand, {table, "--deleted"}},
      {DumpCommand, {table, "--format", "json", "--filter", "ID > 2 .AND. OK"}},
      {DumpCommand, {table, "--index", "ID"}},
      {DumpCommand, {table, "--index", "NAME", "--from", "A", "--to", "NAME4"}},
      {DumpCommand, {table, "--index", ndx}},
      {EvalCommand, {table, "NAME + STR(ID, 3) + DTOS(DAY)"}},
      {CheckCommand, {table, "--ndx", ndx}},
      {AppendCommand, {table, "ID=9", "NAME=new", "NOTE=appended", "DAY=2025-02-03"}},
      {DeleteCommand, {table, "1"}},
      {RecallCommand, {table, "3"}},
      {ImportCommand, {table, WorkFile(folders, "rows.csv")}},
      {IndexCommand, {table, "--tag", "DAYS", "--expr", "DTOS(DAY)", "--unique"}},
      {IndexCommand, {table, "--ndx", WorkFile(folders, "u.ndx"), "--expr", "NAME"}},
      {ReindexCommand, {table, "--ndx", ndx}},
      {PackCommand, {table}},
      {CheckCommand, {table, "--ndx", ndx}},
  };
  for (const auto& [command, arguments] : runs) {
    try {
      RunQuietly(command, arguments);
    } catch (const platform::Exception&) {
      // Refused with the engine's or the tool's message: what a damaged file may get.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Folders& folders = TheFolders();
  PrepareWorkFolder(folders, data, size);
  RunEveryCommand(folders);
  return 0;
}
