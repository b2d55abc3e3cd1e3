// A French system, as the program's users have: ANSI code page 1252, OEM 850, locale
// 0x040C, dates dd/MM/yyyy, times HH:mm:ss, decimal comma, blank between thousands. A
// test program pins it once, whatever the locale it runs under:
//   const auto* const kPinnedPlatform =
//       ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);
// A program started by a test calls test_support::FrenchPlatform().SetUp() first. A
// test that needs another setting for one case changes it itself, on top of this.
#pragma once

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace test_support {

class FrenchPlatform : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::SetAnsiCodePage(1252);
    platform::SetOemCodePage(850);
    platform::SetUserDefaultLCID(0x040C);
    platform::FormatSettings& formats = platform::Formats();
    formats.short_date_format = "dd/MM/yyyy";
    formats.date_separator = '/';
    formats.long_time_format = "HH:mm:ss";
    formats.time_separator = ':';
    formats.decimal_separator = ',';
    formats.thousand_separator = ' ';
  }
};

}  // namespace test_support
