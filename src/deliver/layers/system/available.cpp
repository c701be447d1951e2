#include "deliver/layers/system/available.h"

#include <utility>

#include "deliver/layers/jack/jack_layer.h"
#include "deliver/layers/rtmidi/rtmidi_layer.h"
#include "platform/quote.h"
#ifdef TEMBRO_HAVE_ALSA_LAYER
#include "deliver/layers/alsa/alsa_layer.h"
#endif

namespace tembro::layers {
namespace {

// The layer tried first: the ALSA sequencer through our own layer, whose
// sends go straight to the subscribers (one that stops reading costs the
// others nothing); without it the platform's own layer through RtMidi.
std::shared_ptr<Layer> firstLayer() {
#ifdef TEMBRO_HAVE_ALSA_LAYER
  return alsa::MakeLayer();
#else
  return rtmidi::MakeLayer(rtmidi::Apis::NoJack);
#endif
}

}  // namespace

platform::Result<OpenedPort> OpenOnFirstLayer(std::string_view name) {
  std::shared_ptr<Layer> first = firstLayer();
  auto port = first->OpenVirtualOut(name);
  if (port) return OpenedPort{std::move(first), std::move(*port)};
  (void)first->Close();

  std::shared_ptr<Layer> jack = jack::MakeLayer();
  auto jackPort = jack->OpenVirtualOut(name);
  if (jackPort) return OpenedPort{std::move(jack), std::move(*jackPort)};
  (void)jack->Close();

  return platform::FormatError("cannot create virtual MIDI out port {}: {}: {}; JACK: {}",
                               platform::Quote(name), first->Name(), port.error(),
                               jackPort.error());
}

std::vector<std::shared_ptr<Layer>> DestinationLayers() {
  return {firstLayer(), jack::MakeLayer()};
}

}  // namespace tembro::layers
