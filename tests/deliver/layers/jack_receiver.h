#pragma once

// A JACK MIDI input for integration tests: an RtMidi client on the JACK API
// that connects to a named JACK output port and keeps every message it gets.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <RtMidi.h>
#include <fmt/format.h>
#include "support/require.h"

namespace tembro::testing {

// The private JACK server's name, or "" when the test environment has none.
inline std::string JackServer() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  return name ? name : "";
}

#define TEMBRO_SKIP_WITHOUT_JACK()                                         \
  do {                                                                     \
    if (::tembro::testing::JackServer().empty())                           \
      TEMBRO_SKIP_OR_FAIL(                                                 \
          "JACK_DEFAULT_SERVER is not set: start a private JACK server "   \
          "(scripts/test does; or `. scripts/lib.sh; tembro_start_jack`) " \
          "to run this test");                                             \
  } while (0)

// A name no other client of the shared test server uses.
inline std::string UniqueName(const char* stem) {
  static std::atomic<int> counter{0};
  return fmt::format("{}-{}-{}", stem, getpid(), counter++);
}

class JackReceiver {
 public:
  using Bytes = std::vector<unsigned char>;

  explicit JackReceiver(const std::string& clientName = UniqueName("tembro-test-in"))
      : name_(clientName), in_(RtMidi::UNIX_JACK, clientName, 100000) {
    in_.ignoreTypes(false, false, false);
    in_.setCallback(&JackReceiver::onMessage, this);
  }
  ~JackReceiver() {
    in_.cancelCallback();
    in_.closePort();
  }

  // Full names ("client:port") of the JACK MIDI outputs this input can read.
  std::vector<std::string> Sources() {
    std::vector<std::string> names;
    const unsigned n = in_.getPortCount();
    for (unsigned i = 0; i < n; ++i) names.push_back(in_.getPortName(i));
    return names;
  }

  // Waits until `source` is listed, then connects to it. False when it never
  // appears (the bound only catches a hang).
  bool Connect(const std::string& source) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      const auto names = Sources();
      for (unsigned i = 0; i < names.size(); ++i) {
        if (names[i] == source) {
          in_.openPort(i, "in");
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Makes sure the connection carries messages: sends a probe (a
  // non-commercial system-exclusive message) with `send` until one arrives.
  // A connection is only in effect from a later JACK cycle on; what is sent
  // before that is lost. Probes are never kept among the messages received,
  // so those still on their way after the first change nothing.
  bool Sync(const std::function<void(const Bytes&)>& send) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t before = 0;
    {
      std::lock_guard lock(mu_);
      before = probes_;
    }
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() < limit) {
      send(Probe());
      std::unique_lock lock(mu_);
      arrived = cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return probes_ > before; });
    }
    return arrived;
  }
  // Sync's probe.
  static const Bytes& Probe() {
    static const Bytes probe = {0xF0, 0x7D, 0x54, 0xF7};
    return probe;
  }

  // Registers the input port "<client>:in" without connecting it.
  void OpenUnconnected() { in_.openVirtualPort("in"); }
  const std::string& Name() const { return name_; }

  std::vector<Bytes> Received() const {
    std::lock_guard lock(mu_);
    return got_;
  }

  // Waits until pred(received) holds; false after `limit` (only to catch hangs).
  bool WaitFor(const std::function<bool(const std::vector<Bytes>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(got_); });
  }
  bool WaitForCount(size_t n) const {
    return WaitFor([n](const std::vector<Bytes>& got) { return got.size() >= n; });
  }
  // Waits until nothing has arrived for `quiet`: later messages would be extra.
  // False when messages kept coming for `limit` (only to catch a flood).
  bool WaitQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(150),
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t last = SIZE_MAX;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(quiet);
      std::lock_guard lock(mu_);
      if (got_.size() == last) return true;
      last = got_.size();
    }
    return false;
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* msg, void* self) {
    auto* r = static_cast<JackReceiver*>(self);
    {
      std::lock_guard lock(r->mu_);
      if (*msg == Probe()) {
        ++r->probes_;
      } else {
        r->got_.push_back(*msg);
      }
    }
    r->cv_.notify_all();
  }

  // What the callback touches comes first: RtMidi's JACK client starts its
  // process thread while in_ is made.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Bytes> got_;
  size_t probes_ = 0;  // Sync's probes received (never in got_)
  std::string name_;
  RtMidiIn in_;
};

}  // namespace tembro::testing
