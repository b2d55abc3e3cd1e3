// Local time from the POSIX clock, sleeping through the file layer's Env (so that a
// test can count or skip the waits of the lock retry loops), the host name and the
// program's folder.
#include "platform/system.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/file.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

constexpr size_t kMaxComputerNameLength = 15;

}  // namespace

SystemTime GetLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return SystemTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min,
                    // A leap second shows as 23:59:60; Windows never gives 60.
                    local.tm_sec < 60 ? local.tm_sec : 59, static_cast<int>(now.tv_nsec / 1000000),
                    local.tm_wday};
}

TDateTime Now() {
  const SystemTime now = GetLocalTime();
  const TDateTime day = EncodeDate(now.year, now.month, now.day);
  return day + EncodeTime(now.hour, now.minute, now.second, now.millisecond);
}

TDateTime Date() {
  const SystemTime now = GetLocalTime();
  return EncodeDate(now.year, now.month, now.day);
}

void Sleep(int milliseconds) {
  Env::Default().Sleep(milliseconds);
}

std::string ComputerName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  std::string name;
  for (const char* c = host; *c != '\0' && *c != '.' && name.size() < kMaxComputerNameLength; ++c) {
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
  }
  return name;
}

std::string ProgramFolder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) executable = std::filesystem::current_path(error) / "";
  std::string folder = executable.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace platform
