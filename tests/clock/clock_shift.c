// Preloaded into the tests run at another date: moves the wall clock of every
// process by TENSIMAR_CLOCK_OFFSET seconds and leaves the monotonic clocks, which
// timeouts measure, as they are. The real time comes from the kernel directly, so
// that no lookup or allocation happens inside a clock call: libfaketime's lazy
// lookups allocate there and hang AddressSanitizer's allocator, which reads the
// clock while it holds its own lock.
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static long ClockOffset(void) {
  static long offset;
  static int read;
  if (!read) {
    const char* text = getenv("TENSIMAR_CLOCK_OFFSET");
    offset = text != NULL ? strtol(text, NULL, 10) : 0;
    read = 1;
  }
  return offset;
}

static int IsWallClock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

int clock_gettime(clockid_t id, struct timespec* now) {
  const long result = syscall(SYS_clock_gettime, id, now);
  if (result == 0 && IsWallClock(id)) now->tv_sec += ClockOffset();
  return (int)result;
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
  (void)zone;
  struct timespec spec;
  if (clock_gettime(CLOCK_REALTIME, &spec) != 0) return -1;
  now->tv_sec = spec.tv_sec;  // glibc declares it never null
  now->tv_usec = spec.tv_nsec / 1000;
  return 0;
}

time_t time(time_t* now) {
  struct timespec spec;
  if (clock_gettime(CLOCK_REALTIME, &spec) != 0) return (time_t)-1;
  if (now != NULL) *now = spec.tv_sec;
  return spec.tv_sec;
}
