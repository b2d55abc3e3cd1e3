// Local time, Now and Date, sleeping through the Env, and the computer's name.
#include "platform/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <ctime>
#include <vector>

#include "platform/file.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

// The clock behind GetLocalTime. time() is not it: Linux serves time() from a coarse
// clock that can still show the last second a few milliseconds into the next.
time_t RealtimeSecond() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Runs read() between two readings of the clock until both fall in the same second,
// so that the result can be compared with that second's local time.
template <typename Read>
auto ReadWithinOneSecond(Read read, tm& local) {
  for (;;) {
    const time_t before = RealtimeSecond();
    auto result = read();
    const time_t after = RealtimeSecond();
    if (before == after) {
      localtime_r(&before, &local);
      return result;
    }
  }
}

TEST(LocalTime, MatchesThePosixClock) {
  tm local{};
  const SystemTime now = ReadWithinOneSecond(GetLocalTime, local);
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.month, local.tm_mon + 1);
  EXPECT_EQ(now.day, local.tm_mday);
  EXPECT_EQ(now.hour, local.tm_hour);
  EXPECT_EQ(now.minute, local.tm_min);
  EXPECT_EQ(now.second, local.tm_sec);
  EXPECT_EQ(now.day_of_week, local.tm_wday);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

TEST(LocalTime, NowAndDateAreTheLocalDateAndTime) {
  tm local{};
  const std::vector<TDateTime> values = ReadWithinOneSecond(
      [] {
        return std::vector<TDateTime>{Now(), Date()};
      },
      local);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeDate(values[0], year, month, day);
  DecodeTime(values[0], hour, minute, second, millisecond);
  EXPECT_EQ(year, local.tm_year + 1900);
  EXPECT_EQ(month, local.tm_mon + 1);
  EXPECT_EQ(day, local.tm_mday);
  EXPECT_EQ(hour, local.tm_hour);
  EXPECT_EQ(minute, local.tm_min);
  EXPECT_EQ(second, local.tm_sec);
  EXPECT_EQ(values[1], std::trunc(values[0]));
  EXPECT_EQ(values[1], EncodeDate(year, month, day));
}

// Records the waits instead of waiting.
class CountingEnv : public EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(Env::Default()) {}
  void Sleep(int milliseconds) override { waits.push_back(milliseconds); }
  std::vector<int> waits;
};

TEST(Sleep, GoesThroughTheDefaultEnv) {
  CountingEnv env;
  Env::SetDefault(&env);
  Sleep(10);
  Sleep(1);
  Env::SetDefault(nullptr);
  EXPECT_EQ(env.waits, (std::vector<int>{10, 1}));
}

TEST(ComputerName, IsTheHostNameUpToItsFirstDotInUpperCase) {
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string upper_host = host;
  for (char& c : upper_host)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string name = ComputerName();
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(upper_host.compare(0, name.size(), name), 0);
  EXPECT_EQ(name.find('.'), std::string::npos);
  EXPECT_TRUE(name.size() == 15 || name.size() == upper_host.size() ||
              upper_host[name.size()] == '.');
}

}  // namespace
}  // namespace platform
