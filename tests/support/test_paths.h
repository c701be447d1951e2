#pragma once

// Where the tests find the tree, the corpus and the programs they run: CTest
// hands the paths over in the environment (cmake/TembroTargets.cmake and the
// test folders' CMakeLists.txt; tests/alsa/suite.sh for the ALSA tests), so
// that nothing of where the tree or the build lies is compiled into a test.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tembro::support {

// The value of the environment variable `name`. A test run without it (not
// through CTest or the ALSA suite) stops at once and says which one is missing.
inline std::string TestPath(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    std::fprintf(stderr, "%s is not set: run the tests through CTest (or set it)\n", name);
    std::exit(2);
  }
  return v;
}

// Like TestPath, but empty when the variable is not set.
inline std::string OptionalTestPath(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace tembro::support

namespace tembro::support {

// The SoundFont a test that renders sound plays with (TEMBRO_TEST_SOUNDFONT:
// CTest sets TimGM6mb, which scripts/test installs, and runs the
// synthesizer's tests once more with FluidR3). Never the system's default,
// which differs from machine to machine.
inline std::string TestSoundFont() {
  return TestPath("TEMBRO_TEST_SOUNDFONT");
}

// A second General MIDI SoundFont, other than TestSoundFont(), for the tests
// of a change of SoundFont (TEMBRO_TEST_SOUNDFONT_2).
inline std::string OtherTestSoundFont() {
  return TestPath("TEMBRO_TEST_SOUNDFONT_2");
}

}  // namespace tembro::support
