#pragma once

// What the end-to-end tests use to watch the "Tembro" port from outside: a
// JACK MIDI input that records every message, and checks on what arrived.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>

#include "support/stream_checks.h"

namespace tembro::apptest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A JACK client with one MIDI input that keeps every message it receives,
// in order. The process callback only copies into a lock-free ring buffer.
class MidiRecorder {
 public:
  // On the server JACK_DEFAULT_SERVER names, or on `server` when given.
  bool Open(const std::string& server = {}) {
    jack_status_t status{};
    client_ = server.empty() ? jack_client_open("tembro-e2e", JackNoStartServer, &status)
                             : jack_client_open(
                                   "tembro-e2e",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
    if (client_ == nullptr) return false;
    ring_ = jack_ringbuffer_create(1 << 22);
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (port_ == nullptr) return false;
    jack_set_process_callback(client_, &MidiRecorder::process, this);
    jack_set_xrun_callback(
        client_,
        [](void* arg) {
          ++static_cast<MidiRecorder*>(arg)->xruns_;
          return 0;
        },
        this);
    return jack_activate(client_) == 0;
  }

  ~MidiRecorder() {
    if (client_ != nullptr) jack_client_close(client_);
    if (ring_ != nullptr) jack_ringbuffer_free(ring_);
  }

  // The full name of an output port of the client "Tembro", once it exists.
  // Other tests on the same server name their clients "Tembro-<pid>-<n>".
  std::string FindTembroPort(std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout.count()) {
      if (const char** ports =
              jack_get_ports(client_, "^Tembro:", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
        std::string name = ports[0];
        jack_free(ports);
        return name;
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  // Cycles the server reported as late.
  int XRuns() const { return xruns_.load(); }

  bool PortExists(const std::string& name) {
    return jack_port_by_name(client_, name.c_str()) != nullptr;
  }

  // Connects `source` to the input and returns once the connection is in
  // effect: jack_connect returns after the server took the new graph, and
  // two cycles of this client later it carries (bounded by 5 s, false then).
  bool ConnectFrom(const std::string& source) {
    if (jack_connect(client_, source.c_str(), jack_port_name(port_)) != 0) return false;
    const int64_t from = cycles_.load();
    QElapsedTimer timer;
    timer.start();
    while (cycles_.load() < from + 2) {
      if (timer.elapsed() > 5000) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Everything received so far.
  const std::vector<Bytes>& Received() {
    Header h{};
    while (jack_ringbuffer_read_space(ring_) >= sizeof h) {
      jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&h), sizeof h);
      if (jack_ringbuffer_read_space(ring_) < sizeof h + h.size) break;
      jack_ringbuffer_read_advance(ring_, sizeof h);
      Bytes msg(h.size);
      jack_ringbuffer_read(ring_, reinterpret_cast<char*>(msg.data()), h.size);
      received_.push_back(std::move(msg));
      arrivals_.push_back(std::chrono::nanoseconds(h.arrivalNs));
      lastNs_ = h.arrivalNs;
      lastCycle_ = h.cycle;
    }
    return received_;
  }

  // When each message of Received() arrived (CLOCK_MONOTONIC at the start of
  // its cycle plus its frame offset in the cycle).
  const std::vector<std::chrono::nanoseconds>& Arrivals() {
    Received();
    return arrivals_;
  }

  // Waits until `done(Received())` holds, at most `timeout`; returns what
  // arrived (for which it may not hold).
  template <typename Done>
  const std::vector<Bytes>& WaitUntil(Done done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done(Received()) && timer.elapsed() < timeout.count()) {
      std::this_thread::sleep_for(5ms);
    }
    return Received();
  }

  // Waits until `n` messages have arrived (at most `timeout`), then until
  // the input has been quiet since the last one (see Quiet), so that a
  // surplus right behind them shows; a stream that does not stop is given up
  // after another `timeout`. Returns what arrived.
  const std::vector<Bytes>& WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
    WaitUntil([n](const std::vector<Bytes>& got) { return got.size() >= n; }, timeout);
    QElapsedTimer timer;
    timer.start();
    while (!Quiet() && timer.elapsed() < timeout.count()) std::this_thread::sleep_for(5ms);
    return Received();
  }

 private:
  struct Header {
    uint32_t size;
    int64_t arrivalNs;
    int64_t cycle;  // the number of the process callback that had it
  };

  // How long the input must have stayed empty after the last message, and
  // in how many of this client's cycles at least (128 frames at 48 kHz are
  // 2.7 ms: 20 cycles take 53 ms), before Quiet holds. A message the sender
  // handed to JACK arrives in the same cycle or the next, and a burst comes
  // in consecutive cycles; the cycles count because on a loaded machine the
  // server may run none for a while, and then an empty input says nothing.
  static constexpr std::chrono::milliseconds kQuiet{200};
  static constexpr int64_t kQuietCycles = 20;

  // Nothing has arrived for kQuiet since the last message (before the first,
  // since the recorder was made), over kQuietCycles cycles at least.
  bool Quiet() {
    Received();
    return NowNs() - lastNs_ >= std::chrono::nanoseconds(kQuiet).count() &&
           cycles_.load() - lastCycle_ >= kQuietCycles;
  }

  static int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }

  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<MidiRecorder*>(arg);
    const int64_t cycle = self->cycles_.fetch_add(1) + 1;
    const int64_t cycleNs = NowNs();
    const int64_t rate = jack_get_sample_rate(self->client_);
    void* buffer = jack_port_get_buffer(self->port_, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
      const Header h{static_cast<uint32_t>(ev.size),
                     cycleNs + int64_t{ev.time} * 1'000'000'000 / std::max<int64_t>(rate, 1),
                     cycle};
      if (jack_ringbuffer_write_space(self->ring_) < sizeof h + h.size) {
        self->overflow_ = true;
        continue;
      }
      jack_ringbuffer_write(self->ring_, reinterpret_cast<const char*>(&h), sizeof h);
      jack_ringbuffer_write(self->ring_, reinterpret_cast<const char*>(ev.buffer), h.size);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;
  bool overflow_ = false;
  std::atomic<int> xruns_{0};
  std::atomic<int64_t> cycles_{0};  // process callbacks run so far
  std::vector<Bytes> received_;
  std::vector<std::chrono::nanoseconds> arrivals_;
  int64_t lastNs_ = NowNs();  // the last message's arrival, or the recorder's making
  int64_t lastCycle_ = 0;     // the cycle that had the last message
};

using support::IsSubsequence;
using support::Slice;

// Whether the last messages of `got` are `tail`.
inline bool EndsWith(const std::vector<Bytes>& got, const std::vector<Bytes>& tail) {
  return got.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), got.rbegin());
}

}  // namespace tembro::apptest
