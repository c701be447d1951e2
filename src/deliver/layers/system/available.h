#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "deliver/layers/layer.h"
#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers {

// The program's virtual port and the layer it is on.
struct OpenedPort {
  std::shared_ptr<Layer> layer;
  std::shared_ptr<Out> port;
};

// Opens the virtual output port `name` on the first layer that can: the ALSA
// sequencer through our own layer where it is built (Linux), elsewhere the
// system's layer through RtMidi (never its JACK); then a JACK server. Fails
// with "cannot create virtual MIDI out port \"<name>\": <first layer's
// name>: <its error>; JACK: <JACK's error>"; nothing stays open then.
[[nodiscard]] platform::Result<OpenedPort> OpenOnFirstLayer(std::string_view name);

// The layers whose destinations the program lists, in the order listed: our
// ALSA layer where it is built (else RtMidi's, JACK excepted), then JACK.
// Fresh layers with nothing open.
std::vector<std::shared_ptr<Layer>> DestinationLayers();

}  // namespace tembro::layers
