#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers::jack {

// A virtual MIDI output port on the JACK server named by JACK_DEFAULT_SERVER
// (or the default one): a client and a port both called by the port's name.
// Send never waits: it copies the message into a ring buffer that JACK's
// process callback empties into the port at the start of the next cycle, in
// order, as many as the port's buffer holds per cycle. When the server shuts
// down, every later Send reports ErrPortGone until the port is closed and
// opened again (Open reopens it under the same name once a server answers).
class JackPort final : public layers::Out {
 public:
  explicit JackPort(std::string name);
  // A client `client` with the output port `port`, connected to the JACK
  // MIDI input `destination` (its full name) each time it opens.
  JackPort(std::string client, std::string port, std::string destination);
  ~JackPort() override;
  JackPort(const JackPort&) = delete;
  JackPort& operator=(const JackPort&) = delete;

  // Opens the client and the port if they are not open. Errors: "no JACK
  // server is running under the name \"...\"" and the like (see JackLayer).
  platform::Error Open() override;
  // Closes the client; the port counts as closed afterwards whatever JACK says.
  platform::Error Close() override;
  bool IsOpen() const override;
  std::string String() const override { return name_; }
  // ErrPortClosed when closed, ErrPortGone after the server went away,
  // ErrPortBusy while the ring buffer has no room for the message or while
  // messages wait and the server has run no cycle for a quarter second.
  platform::Error Send(std::span<const uint8_t> msg) override;
  // The process callback puts the message at the frame of `at` one period
  // later (JACK's own mapping of time to frames), in order: one that comes
  // too late for its frame goes at the first free frame of the cycle.
  platform::Error SendAt(std::span<const uint8_t> msg,
                         std::chrono::steady_clock::time_point at) override;
  bool KeepsTime() const override { return true; }
  // `fn` runs on JACK's thread when the server shuts the client down.
  void OnGone(std::function<void()> fn) override;

  // JACK cycles run since the port was opened (for tests and diagnostics).
  uint64_t Cycles() const { return cycles_.load(std::memory_order_relaxed); }

 private:
  static int process(jack_nframes_t frames, void* self);
  static void shutdown(jack_status_t code, const char* reason, void* self);
  void closeLocked();

  const std::string name_;  // the client's
  const std::string portName_;
  const std::string destination_;  // "" for none
  mutable std::mutex mu_;          // serialises Open, Close and Send
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;
  std::atomic<bool> gone_{false};
  std::mutex goneMu_;
  std::function<void()> onGone_;
  std::atomic<uint64_t> cycles_{0};
  // The cycle count when Send last found messages waiting, and since when.
  uint64_t waitCycles_ = 0;
  std::chrono::steady_clock::time_point waitSince_;
};

}  // namespace tembro::layers::jack
