#pragma once

// Skips that must not pass unnoticed. scripts/test provides what the tests
// need (a private JACK server; the corpus of real files lies beside the
// project) and, under CI=true, sets TEMBRO_REQUIRE_ALL=1: a test that would
// skip there for lack of one of these fails instead. A skip because the
// machine has an ALSA sequencer (the driver then uses ALSA, not JACK) is a
// fact of the machine, not a missing prerequisite, and stays a skip.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace tembro::support {

// True when TEMBRO_REQUIRE_ALL is "1".
inline bool RequireAll() {
  const char* v = std::getenv("TEMBRO_REQUIRE_ALL");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace tembro::support

// Skips the current test with `reason` (a stream expression), or fails it
// when TEMBRO_REQUIRE_ALL=1. Use in a test body or SetUp.
#define TEMBRO_SKIP_OR_FAIL(reason)                                                 \
  do {                                                                              \
    if (::tembro::support::RequireAll()) {                                          \
      GTEST_FAIL() << "TEMBRO_REQUIRE_ALL=1, but this test cannot run: " << reason; \
    } else {                                                                        \
      GTEST_SKIP() << reason;                                                       \
    }                                                                               \
  } while (0)
