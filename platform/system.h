// Time, sleep and the computer's name.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// GetLocalTime.
struct SystemTime {
  int year, month, day;                   // month 1-12, day 1-31
  int hour, minute, second, millisecond;  // local time of day
  int day_of_week;                        // 0 = Sunday
};
SystemTime GetLocalTime();

// Days since 30 December 1899 with the time of day as fraction (TDateTime).
using TDateTime = double;
TDateTime Now();   // the local date and time, to the millisecond
TDateTime Date();  // today at midnight

void Sleep(int milliseconds);  // Env::Default().Sleep

// GetComputerNameA: the host name up to its first dot, in upper case as Windows
// gives it, at most 15 characters (a NetBIOS name); empty when the system has none.
std::string ComputerName();

// The folder of the running program's executable (GetModuleFileName without the
// file name), ending in '/'; the current folder when the system does not tell.
std::string ProgramFolder();

}  // namespace platform
