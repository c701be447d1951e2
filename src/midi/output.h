#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "midilib/message.h"
#include "platform/error.h"

namespace midilib::drivers {
class Driver;
class Out;
}  // namespace midilib::drivers

namespace tembro::midi {

class Route;

// The one object through which the program emits MIDI: a driver, the output
// port it opened and the sender made for that port. Safe to use from several
// threads at once (the port serialises its sends); Close waits for a send in
// flight. After Close every send returns midilib::drivers::ErrPortClosed().
class Output {
 public:
  // Takes a driver and a port that driver opened (Close closes both) and
  // makes the sender; fails with "cannot open MIDI out port: ..." when the
  // port cannot be opened, after closing the driver.
  [[nodiscard]] static platform::Result<std::unique_ptr<Output>> NewOn(
      std::shared_ptr<midilib::drivers::Driver> drv, std::shared_ptr<midilib::drivers::Out> port);

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Closes the port and the driver if Close has not run yet.
  ~Output();

  // Sends one complete message, bytes unchanged.
  [[nodiscard]] platform::Error Send(const midilib::Message& msg);
  // Sends Note Off (0x80 | channel, key, 0). A channel above 15 counts as 15,
  // a key above 127 as 127.
  [[nodiscard]] platform::Error NoteOff(uint8_t channel, uint8_t key);
  // Sends Note On (0x90 | channel, key, velocity) with the same clamps and a
  // velocity above 127 taken as 127.
  [[nodiscard]] platform::Error NoteOn(uint8_t channel, uint8_t key, uint8_t velocity);
  // Pause and Stop: the 2048 Note Off messages (every key, channel by
  // channel) to the port, then the route's AllNotesOff.
  void AllNotesOff();
  // Closes the port, then the driver; results are ignored. A second call does
  // nothing. The route is left alone (its owner leaves it).
  void Close();

  // From now on every message also goes to `route`, right after the port
  // (nullptr: to the port only). Returns the route it replaces, which gets
  // nothing more once this returns.
  std::shared_ptr<Route> SetRoute(std::shared_ptr<Route> route);
  // The MIDI layer the port is on: "ALSA", "JACK", or "" when unknown.
  std::string Layer() const;

 private:
  struct Impl;
  explicit Output(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens a virtual MIDI output port called `name` (the program passes "Tembro")
// through a fresh RtMidi driver. Fails with
// "cannot create virtual MIDI out port \"name\": <driver error>".
[[nodiscard]] platform::Result<std::unique_ptr<Output>> NewOutput(std::string_view name);

}  // namespace tembro::midi
