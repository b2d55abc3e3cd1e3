// Tests that need the sample files of ../shared/fixtures or an independent dBase tool
// (python3-dbf, Perl's XBase, GDAL, LibreOffice, a built dbftool) skip without them
// on a developer's clone, saying what was not compared. CI exports
// TENSIMAR_REQUIRE_ORACLES=1: there the same tests fail instead, so that a missing
// folder or a tool that cannot run never passes for a green run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace tensimar_test {

inline bool OraclesRequired() {
  const char* value = std::getenv("TENSIMAR_REQUIRE_ORACLES");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

inline ::testing::TestPartResult::Type MissingOracleResult() {
  return OraclesRequired() ? ::testing::TestPartResult::kFatalFailure
                           : ::testing::TestPartResult::kSkip;
}

inline const char* MissingOracleSummary() {
  return OraclesRequired() ? "Missing, and required by TENSIMAR_REQUIRE_ORACLES=1" : "Skipped";
}

// For a check inside a test that goes on without the oracle: a failure where
// oracles are required, a note on the error stream otherwise.
inline void NoteMissingOracle(const std::string& what) {
  if (OraclesRequired()) {
    ADD_FAILURE() << MissingOracleSummary() << ": " << what;
  } else {
    std::cerr << "[ NOT RUN  ] " << what << '\n';
  }
}

}  // namespace tensimar_test

// Like SKIP_UNLESS_REQUIRED(), streamed with what is missing; a fatal failure where oracles
// are required.
#define SKIP_UNLESS_REQUIRED()                                                                  \
  return ::testing::internal::AssertHelper(::tensimar_test::MissingOracleResult(), __FILE__,    \
                                           __LINE__, ::tensimar_test::MissingOracleSummary()) = \
             ::testing::Message()
