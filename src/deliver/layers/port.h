#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/error.h"

namespace tembro::layers {

// A MIDI port of a layer. Operations that can fail return an error value,
// empty on success.
class Port {
 public:
  virtual ~Port() = default;

  virtual platform::Error Close() = 0;
  virtual bool IsOpen() const = 0;
  // Opens the port if it is not open yet.
  virtual platform::Error Open() = 0;
  // The port's name.
  virtual std::string String() const = 0;
};

// A port that sends.
class Out : public Port {
 public:
  // Sends the bytes of one complete MIDI message, unchanged. A closed port
  // returns ErrPortClosed().
  virtual platform::Error Send(std::span<const uint8_t> msg) = 0;
  // As Send, for a message whose time is `at` (sent at or after it): a port
  // that can place messages in time keeps the same latency for every
  // message (JACK: the frame of that time one period later; ALSA: the
  // sequencer's queue delivers it a fixed time after it); the others send
  // it now.
  virtual platform::Error SendAt(std::span<const uint8_t> msg,
                                 std::chrono::steady_clock::time_point at) {
    (void)at;
    return Send(msg);
  }
  // Whether SendAt keeps every message's time itself (the same latency after
  // `at` however late it is called, within that latency), so that the
  // caller need not call it at the exact moment.
  virtual bool KeepsTime() const { return false; }
  // Takes back what the port holds for later (messages waiting in the ALSA
  // sequencer's queue), so that what is sent next goes at once and before
  // them: Pause, Stop, a seek and a switch of output call it before their
  // silence. Ports that hold nothing keep the default.
  virtual void Drop() {}
  // Called now and then while nothing waits to be sent: a port may let what
  // it keeps running for timed messages (the ALSA sequencer's queue and its
  // timer) rest until the next one. Ports that keep nothing running keep the
  // default.
  virtual void Rest() {}
  // Asks to be told when the MIDI layer behind the port goes away (a server
  // shut down): `fn` then runs once, on a thread of the layer, and must only
  // note it. Ports that cannot tell keep the default, which never calls it.
  virtual void OnGone(std::function<void()> fn) { (void)fn; }
};

}  // namespace tembro::layers
