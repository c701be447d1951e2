// The ALSA and JACK libraries' handlers, and std::cerr, while scopes keep
// them quiet: swapped inside, put back exactly afterwards, also when scopes
// nest and when two threads want them at once.
#include "platform/quiet_layers.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

// These handlers do nothing; the tests only compare their addresses with what is installed.
void ownAlsaHandler(const char*, int, const char*, int, const char*, ...) {}
void ownJackError(const char*) {}
void ownJackInfo(const char*) {}

// Each test starts with handlers and a std::cerr buffer of its own, so that a scope that puts back
// a default instead of what it found is noticed.
class QuietLayersTest : public testing::Test {
 protected:
  void SetUp() override {
    before_ = std::cerr.rdbuf(ownErr_.rdbuf());
    snd_lib_error_set_handler(&ownAlsaHandler);
    jack_set_error_function(&ownJackError);
    jack_set_info_function(&ownJackInfo);
  }
  void TearDown() override {
    snd_lib_error_set_handler(nullptr);
    jack_set_error_function(nullptr);
    jack_set_info_function(nullptr);
    // std::cerr must stop pointing at ownErr_ before the fixture, which owns that buffer, is
    // destroyed.
    std::cerr.rdbuf(before_);
  }
  void ExpectOwnHandlers() {
    EXPECT_EQ(snd_lib_error, &ownAlsaHandler);
    EXPECT_EQ(jack_error_callback, &ownJackError);
    EXPECT_EQ(jack_info_callback, &ownJackInfo);
    EXPECT_EQ(std::cerr.rdbuf(), ownErr_.rdbuf());
  }

  std::ostringstream ownErr_;
  std::streambuf* before_ = nullptr;
};

TEST_F(QuietLayersTest, NestedScopesSwapAndPutBackWhatTheyFound) {
  {
    platform::QuietLayers outer(platform::QuietLayers::Cerr::Quiet);
    EXPECT_NE(snd_lib_error, &ownAlsaHandler);
    EXPECT_NE(jack_error_callback, &ownJackError);
    EXPECT_NE(jack_info_callback, &ownJackInfo);
    std::cerr << "kept off";
    {
      platform::QuietLayers inner;  // keeps std::cerr as the outer one left it
      std::cerr << " standard error";
    }
    EXPECT_NE(snd_lib_error, &ownAlsaHandler) << "the inner scope put back the outer's";
  }
  ExpectOwnHandlers();
  // Neither text written inside the scopes reached the buffer; the write that follows shows that
  // it is connected again.
  EXPECT_EQ(ownErr_.str(), "");
  std::cerr << "after";
  EXPECT_EQ(ownErr_.str(), "after");
}

// The handlers are globals of the process. If two scopes interleaved their saving and restoring,
// one could save the other's quiet handler as the original and leave it installed at the end.
TEST_F(QuietLayersTest, ScopesOnTwoThreadsTakeTurns) {
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    while (!stop.load()) platform::QuietLayers quiet;
  });
  for (int i = 0; i < 2000; ++i) {
    platform::QuietLayers quiet(platform::QuietLayers::Cerr::Quiet);
  }
  stop = true;
  other.join();
  ExpectOwnHandlers();
}

}  // namespace
