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
    }
    return received_;
  }

  // When each message of Received() arrived (CLOCK_MONOTONIC at the start of
  // its cycle plus its frame offset in the cycle).
  const std::vector<std::chrono::nanoseconds>& Arrivals() {
    Received();
    return arrivals_;
  }

  // Waits until `n` messages have arrived and then a little longer, so that
  // a surplus would show; returns what arrived.
  const std::vector<Bytes>& WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (Received().size() < n && timer.elapsed() < timeout.count()) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(300ms);
    return Received();
  }

 private:
  struct Header {
    uint32_t size;
    int64_t arrivalNs;
  };

  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<MidiRecorder*>(arg);
    self->cycles_.fetch_add(1);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t cycleNs = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    const int64_t rate = jack_get_sample_rate(self->client_);
    void* buffer = jack_port_get_buffer(self->port_, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
      const Header h{static_cast<uint32_t>(ev.size),
                     cycleNs + int64_t{ev.time} * 1'000'000'000 / std::max<int64_t>(rate, 1)};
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
};

using support::IsSubsequence;
using support::Slice;

}  // namespace tembro::apptest
