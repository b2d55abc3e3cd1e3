// A refused open tells a program that speaks English why, and whether only the
// sharing stood in the way; its message stays the platform's French one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/exception.h"
#include "platform/file.h"

namespace platform {
namespace {

TEST(FileOpenError, SaysWhatRefusedTheOpen) {
  char pattern[] = "/tmp/tensimar-open-error-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string path = folder + "/t.dat";
  ASSERT_TRUE(Env::Default().CreateFile(path));
  struct Case {
    FileAccess held;  // by another open of the file
    FileAccess asked;
    std::string path;
    std::string reason;
    bool sharing;
  };
  const Case cases[] = {
      {FileAccess::kShared, FileAccess::kExclusive, path, "another program has it open", true},
      {FileAccess::kExclusive, FileAccess::kShared, path, "another program has it to itself", true},
      {FileAccess::kReadOnly, FileAccess::kShared, folder + "/none.dat", std::strerror(ENOENT),
       false},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<FileStream> other = Env::Default().OpenFile(path, c.held);
    try {
      Env::Default().OpenFile(c.path, c.asked);
      ADD_FAILURE() << "opened " << c.path;
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Path(), c.path);
      EXPECT_EQ(error.Reason(), c.reason);
      EXPECT_EQ(error.SharingViolation(), c.sharing);
      EXPECT_EQ(std::string(error.what()).rfind("Impossible d'ouvrir le fichier \"" + c.path, 0),
                0u);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
