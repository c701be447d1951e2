#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/error.h"

namespace tembro::layers {

// A MIDI port of a driver. Operations that can fail return an error value,
// empty on success.
class Port {
 public:
  virtual ~Port() = default;

  virtual platform::Error Close() = 0;
  virtual bool IsOpen() const = 0;
  // The port's device index on the system; -1 for a virtual port.
  virtual int Number() const = 0;
  // Opens the port if it is not open yet.
  virtual platform::Error Open() = 0;
  // The port's name.
  virtual std::string String() const = 0;
  // The driver's own handle of the open port (opaque); nullptr when closed.
  virtual void* Underlying() = 0;
};

// A port that sends.
class Out : public Port {
 public:
  // Sends the bytes of one complete MIDI message, unchanged. A closed port
  // returns ErrPortClosed().
  virtual platform::Error Send(std::span<const uint8_t> msg) = 0;
  // Asks to be told when the MIDI layer behind the port goes away (a server
  // shut down): `fn` then runs once, on a thread of the layer, and must only
  // note it. Ports that cannot tell keep the default, which never calls it.
  virtual void OnGone(std::function<void()> fn) { (void)fn; }
};

// What a listener on an input port receives and reports.
struct ListenConfig {
  bool TimeCode = false;     // pass MIDI time code messages on
  bool ActiveSense = false;  // pass active sensing messages on
  bool SysEx = false;        // pass system-exclusive messages on
  // Capacity for one system-exclusive message in bytes; 0 means 1024.
  uint32_t SysExBufferSize = 0;
  // Receives failures while listening; may be empty.
  std::function<void(platform::Error)> OnErr;
};

// A port that receives. The player never opens one.
class In : public Port {
 public:
  // A complete message and its time stamp in milliseconds.
  using MessageHandler = std::function<void(std::span<const uint8_t> msg, int32_t milliseconds)>;
  // Starts listening; the returned function stops it.
  [[nodiscard]] virtual platform::Result<std::function<void()>> Listen(MessageHandler onMsg,
                                                                       ListenConfig config) = 0;
};

}  // namespace tembro::layers
