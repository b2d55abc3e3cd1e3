// The readings are health data: "dbftool init-readings" makes the folder and the two
// files its owner's only (0700, 0600) whatever the umask, and leaves the modes of a
// folder that already exists alone; "dbftool create" keeps following the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;

// The permission bits of path in octal, as ls and chmod write them.
std::string Mode(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return octal;
}

// Runs dbftool under the umask mask (the child inherits it).
ToolResult RunUnderUmask(mode_t mask, const std::vector<std::string>& arguments) {
  const mode_t previous = umask(mask);
  ToolResult result = RunTool(arguments);
  umask(previous);
  return result;
}

TEST(DbftoolPrivateTest, InitReadingsMakesTheFolderAndFilesTheOwnersOnly) {
  const TempFolder temp("dbftool-private");
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // A folder whose parent is missing too: both are made.
    const std::filesystem::path folder =
        temp.Path() / ("umask" + std::to_string(mask)) / "Tensimar";
    const ToolResult result = RunUnderUmask(mask, {"init-readings", folder.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Mode(folder), "0700");
    EXPECT_EQ(Mode(folder.parent_path()), "0700");
    EXPECT_EQ(Mode(folder / "Tensimar.dbf"), "0600");
    EXPECT_EQ(Mode(folder / "Tensimar.mdx"), "0600");
    // The table is whole: it takes a reading.
    EXPECT_EQ(RunTool({"append", (folder / "Tensimar.dbf").string(), "PAS=120"}).status, 0);
    EXPECT_EQ(RunTool({"check", (folder / "Tensimar.dbf").string()}).status, 0);
  }
}

TEST(DbftoolPrivateTest, AFolderThatExistsKeepsItsModes) {
  const TempFolder temp("dbftool-private");
  const std::filesystem::path folder = temp.Path() / "shared";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  const ToolResult result = RunUnderUmask(022, {"init-readings", folder.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Mode(folder), "0755");
  EXPECT_EQ(Mode(folder / "Tensimar.dbf"), "0600");
  EXPECT_EQ(Mode(folder / "Tensimar.mdx"), "0600");
}

TEST(DbftoolPrivateTest, CreateFollowsTheUmask) {
  const TempFolder temp("dbftool-private");
  for (const auto& [mask, mode] :
       {std::pair{mode_t{022}, "0644"}, std::pair{mode_t{027}, "0640"}}) {
    const std::string table = temp.File("people" + std::to_string(mask) + ".dbf");
    const ToolResult result = RunUnderUmask(mask, {"create", table, "--level", "4", "NAME:C:10"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Mode(table), mode) << mask;
  }
}

}  // namespace
