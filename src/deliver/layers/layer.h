#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers {

// Which MIDI layer a Layer is, for callers that treat one differently (the
// synthesizer plays on JACK when the port is there).
enum class LayerKind {
  Alsa,   // the ALSA sequencer
  Jack,   // a JACK server
  Other,  // another system's MIDI layer (through RtMidi)
};

// A MIDI input of another program, as a layer lists it.
struct Destination {
  // What the user is shown (without the layer): on ALSA "<client name>:<port
  // name> <client>:<port>", on JACK the port's full name.
  std::string name;
  // The listing layer's Name() ("ALSA", "JACK", ...).
  std::string layer;
  // What DestinationOut takes: on ALSA "<client>:<port>", on JACK the port's
  // full name, through RtMidi the listed name.
  std::string address;
  bool operator==(const Destination&) const = default;
};

// True for the names Tembro's own clients go by: "Tembro" and "Tembro ..."
// ("Tembro destination", "Tembro synthesizer"), and "Tembro-..." as JACK
// renames a second "Tembro". Their ports are never listed as destinations.
bool IsOwnClient(std::string_view clientName);

// One MIDI layer: it opens the program's virtual output port, lists the MIDI
// inputs of other programs and makes output ports connected to one of them.
// Calls may come from several threads.
class Layer {
 public:
  virtual ~Layer() = default;

  virtual LayerKind Kind() const = 0;
  // "ALSA", "JACK", or through RtMidi its API's display name.
  virtual std::string Name() const = 0;

  // Opens the virtual output port `name` (the program passes "Tembro"), open
  // to other programs; the layer keeps it and Close closes it. The errors are
  // the layer's own (see each layer).
  [[nodiscard]] virtual platform::Result<std::shared_ptr<Out>> OpenVirtualOut(
      std::string_view name) = 0;

  // The MIDI inputs of other programs, listed afresh, in the layer's order;
  // Tembro's own clients' ports are left out. An error when the layer is not
  // there (no sequencer, no server).
  [[nodiscard]] virtual platform::Result<std::vector<Destination>> Destinations() = 0;

  // An output port, not opened yet, of the client "Tembro destination" that
  // connects itself to the input at `address` (a Destination's address) each
  // time it opens; Open fails when that input is not there. The layer does
  // not keep it. An error when `address` is not one of this layer's.
  [[nodiscard]] virtual platform::Result<std::shared_ptr<Out>> DestinationOut(
      std::string_view address) = 0;

  // Closes every port OpenVirtualOut opened; the first failure comes back.
  virtual platform::Error Close() = 0;
};

// The client that feeds a chosen destination.
inline constexpr char kDestinationClient[] = "Tembro destination";

}  // namespace tembro::layers
