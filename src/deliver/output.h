#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "deliver/sink.h"
#include "midilib/message.h"
#include "platform/error.h"

namespace tembro::layers {
class Layer;
class Out;
enum class LayerKind;
}  // namespace tembro::layers

namespace tembro::deliver {

class Route;

// What the output tells its owner about its port.
enum class OutputStatus {
  Stalled,   // the port stopped taking messages (its MIDI layer went away or
             // stopped draining it); sends fail until it is back
  Restored,  // the port takes messages again, or was opened again
};

// How an Output hands messages to its port.
struct OutputOptions {
  // Through a Sink (a bounded queue and a sender thread of its own), so no
  // caller ever waits on the port. Off: every send calls the port on the
  // caller's thread and returns the port's answer (tests of the callers'
  // order use this).
  bool queued = true;
  SinkOptions sink;
};

// The one object through which the program emits MIDI: a layer, the output
// port it opened and what carries messages to it. Safe to use from several
// threads at once. Queued (the default), sends return once the message is
// queued, in the order they were made; the port's own failures are not
// reported back (playback ignores them anyway). After Close every send
// returns tembro::layers::ErrPortClosed().
class Output {
 public:
  // Takes a layer and a port that layer opened (Close closes both) and
  // makes the sender; fails with "cannot open MIDI out port: ..." when the
  // port cannot be opened, after closing the layer.
  [[nodiscard]] static platform::Result<std::unique_ptr<Output>> NewOn(
      std::shared_ptr<tembro::layers::Layer> layer, std::shared_ptr<tembro::layers::Out> port,
      OutputOptions options = {});

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Closes the port and the layer if Close has not run yet.
  ~Output();

  // Sends one complete message, bytes unchanged. Queued: ErrOutputStalled()
  // while the port is stalled.
  [[nodiscard]] platform::Error Send(const midilib::Message& msg);
  // Sends Note Off (0x80 | channel, key, 0). A channel above 15 counts as 15,
  // a key above 127 as 127.
  [[nodiscard]] platform::Error NoteOff(uint8_t channel, uint8_t key);
  // Sends Note On (0x90 | channel, key, velocity) with the same clamps and a
  // velocity above 127 taken as 127.
  [[nodiscard]] platform::Error NoteOn(uint8_t channel, uint8_t key, uint8_t velocity);
  // Pause and Stop: the 2048 Note Off messages (every key, channel by
  // channel) to the port as one block, then the route's AllNotesOff.
  void AllNotesOff();
  // Waits until every queued message has been handed to the port and to the
  // route, at most `limit`; true when it was (or when not queued).
  bool Flush(std::chrono::milliseconds limit);
  // Sends what is still queued, then closes the port and the layer; results
  // are ignored. Bounded: a port that does not take what waits within about
  // a second is left as it is (see Abandoned). A second call does nothing.
  // The route is left alone (its owner leaves it).
  void Close();
  // True when Close had to leave a sender thread inside a port call that
  // did not return (a MIDI layer that blocks for good); the process should
  // then end without running further library clean-up.
  bool Abandoned() const;

  // Receives the port's status changes, on a thread of the output; it must
  // return promptly. Replaces an earlier one; empty stops the reports.
  void SetOnStatus(std::function<void(OutputStatus)> fn);

  // From now on every message the port takes also goes to `route`, right
  // after the port (nullptr: to the port only); Pause and Stop's AllNotesOff
  // always reaches it. Returns the route it replaces, which gets
  // nothing more once this returns.
  std::shared_ptr<Route> SetRoute(std::shared_ptr<Route> route);
  // The MIDI layer the port is on.
  tembro::layers::LayerKind Layer() const;

 private:
  struct Impl;
  explicit Output(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens a virtual MIDI output port called `name` (the program passes
// "Tembro") on the first MIDI layer that can (tembro::layers::OpenOnFirstLayer):
// the ALSA sequencer, otherwise a JACK server. Fails with "cannot create virtual MIDI out port
// \"name\": " and what each layer answered, "<layer>: <its error>" joined by "; ".
[[nodiscard]] platform::Result<std::unique_ptr<Output>> NewOutput(std::string_view name);

}  // namespace tembro::deliver
