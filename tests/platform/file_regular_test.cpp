// Only regular files open: a FIFO or a device is refused with its name, at once and
// in every access, and not as a sharing refusal (which callers wait out).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/file.h"

namespace platform {
namespace {

enum Outcome { kRefused = 10, kOpened, kSharingRefusal, kOtherError };

// Opens path in a child that the alarm ends after ten seconds (a blocking open of a
// FIFO never returns); what became of the open.
int OpenInChild(const std::string& path, FileAccess access) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    try {
      Env::Default().OpenFile(path, access);
      _exit(kOpened);
    } catch (const EFOpenError& error) {
      if (error.SharingViolation()) _exit(kSharingRefusal);
      _exit(std::string(error.what()).find(path) != std::string::npos && error.Path() == path
                ? kRefused
                : kOtherError);
    } catch (const Exception&) {
      _exit(kOtherError);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(RegularFileTest, FifosAndDevicesAreRefusedWithTheirName) {
  char pattern[] = "/tmp/tensimar-regular-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string fifo = folder + "/t.dbf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    for (const FileAccess access :
         {FileAccess::kReadOnly, FileAccess::kShared, FileAccess::kExclusive}) {
      EXPECT_EQ(OpenInChild(path, access), kRefused) << path << " " << static_cast<int>(access);
    }
  }
  const std::string regular = folder + "/r.dbf";
  ASSERT_TRUE(Env::Default().CreateFile(regular));
  EXPECT_EQ(OpenInChild(regular, FileAccess::kShared), kOpened);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
