#pragma once

// A JACK MIDI input for integration tests: a JACK client that connects to a
// named JACK output port and keeps every message it gets, in its process
// callback (nothing is handed on asynchronously, so nothing is lost while the
// test server is loaded).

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

#include <fmt/format.h>
#include <jack/jack.h>
#include <jack/midiport.h>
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

  // Opens the JACK client `clientName` (no port yet; see Connect and
  // OpenUnconnected). Ok() tells whether it opened.
  explicit JackReceiver(const std::string& clientName = UniqueName("tembro-test-in")) {
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    name_ = jack_get_client_name(client_);
    if (jack_set_process_callback(client_, &JackReceiver::process, this) != 0 ||
        jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  // The client stops taking part in cycles before its port goes: the process
  // callback never meets a port that is being unregistered.
  ~JackReceiver() {
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  JackReceiver(const JackReceiver&) = delete;
  JackReceiver& operator=(const JackReceiver&) = delete;

  bool Ok() const { return client_ != nullptr; }

  // Full names ("client:port") of the JACK MIDI outputs this input can read.
  std::vector<std::string> Sources() {
    std::vector<std::string> names;
    if (client_ == nullptr) return names;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p) names.emplace_back(*p);
    if (ports != nullptr) jack_free(static_cast<void*>(ports));
    return names;
  }

  // Waits until `source` is listed, then connects it to this client's input
  // "in" (registered on first use). False when it never appears (the bound
  // only catches a hang) or the connection is refused.
  bool Connect(const std::string& source) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      const auto names = Sources();
      if (std::find(names.begin(), names.end(), source) != names.end()) {
        jack_port_t* in = input();
        return in != nullptr && jack_connect(client_, source.c_str(), jack_port_name(in)) == 0;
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
  void OpenUnconnected() { (void)input(); }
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
  // The input port, registered on first use; null when JACK refuses it.
  jack_port_t* input() {
    if (client_ == nullptr) return nullptr;
    jack_port_t* in = in_.load(std::memory_order_acquire);
    if (in == nullptr) {
      in = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
      in_.store(in, std::memory_order_release);
    }
    return in;
  }

  // On JACK's process thread. Only a test's receiver: a lock here is fine.
  static int process(jack_nframes_t frames, void* self) {
    auto* r = static_cast<JackReceiver*>(self);
    jack_port_t* in = r->in_.load(std::memory_order_acquire);
    if (in == nullptr) return 0;
    void* buf = jack_port_get_buffer(in, frames);
    const uint32_t n = jack_midi_get_event_count(buf);
    if (n == 0) return 0;
    {
      std::lock_guard lock(r->mu_);
      for (uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) != 0 || ev.size == 0) continue;
        // A system-exclusive message may come in pieces, the last ending in
        // 0xF7: they are joined.
        r->partial_.insert(r->partial_.end(), ev.buffer, ev.buffer + ev.size);
        if (r->partial_.front() == 0xF0 && r->partial_.back() != 0xF7) continue;
        if (r->partial_ == Probe()) {
          ++r->probes_;
        } else {
          r->got_.push_back(r->partial_);
        }
        r->partial_.clear();
      }
    }
    r->cv_.notify_all();
    return 0;
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Bytes> got_;
  Bytes partial_;      // a system-exclusive message still without its end
  size_t probes_ = 0;  // Sync's probes received (never in got_)
  std::string name_;
  std::atomic<jack_port_t*> in_{nullptr};
  jack_client_t* client_ = nullptr;
};

}  // namespace tembro::testing
