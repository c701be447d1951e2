#include "player/open_player.h"

#include <string>
#include <utility>
#include <vector>

#ifdef TEMBRO_HAVE_ALSADRV
#include "deliver/layers/alsa/driver.h"
#endif
#include "deliver/layers/driver.h"
#include "deliver/layers/jack/driver.h"
#include "deliver/layers/port.h"
#include "deliver/layers/rtmidi/driver.h"
#include "platform/quote.h"

namespace tembro::player {
namespace {

// The names the program's own MIDI clients go by; their ports are never
// offered as destinations.
const std::vector<std::string> kOwnPorts{"Tembro:"};
// The client that feeds a chosen destination.
constexpr char kDestinationClient[] = "Tembro destination";

struct Opened {
  std::shared_ptr<layers::Driver> driver;
  std::shared_ptr<layers::Out> port;
  bool onJack = false;
};

platform::Result<Opened> openPort(std::string_view name) {
  // The ALSA sequencer through our own driver where there is one (its sends
  // go straight to the subscribers, so one that stops reading costs the
  // others nothing), else the platform's own layer through RtMidi; then JACK
  // through our own driver, whose sends never wait.
#ifdef TEMBRO_HAVE_ALSADRV
  const std::string firstLayer = "ALSA";
  auto alsa = layers::alsa::New();
  auto port = alsa->OpenVirtualOut(name);
  if (port) return Opened{alsa, std::move(*port), false};
  (void)alsa->Close();
#else
  const auto which = layers::rtmidi::Layers::NoJack;
  const std::string firstLayer = layers::rtmidi::FirstLayerName(which);
  auto rt = layers::rtmidi::New(which);
  auto port = rt->OpenVirtualOut(name);
  if (port) return Opened{rt, std::move(*port), false};
  (void)rt->Close();
#endif
  auto jack = layers::jack::New();
  auto jackPort = jack->OpenVirtualOut(name);
  if (jackPort) return Opened{jack, std::move(*jackPort), true};
  (void)jack->Close();
  return platform::Errorf("cannot create virtual MIDI out port {}: {}: {}; JACK: {}",
                          platform::Quote(name), firstLayer, port.error(), jackPort.error());
}

}  // namespace

platform::Result<std::unique_ptr<Player>> OpenPlayer(std::string_view name, PlayerOptions options) {
  platform::Result<Opened> opened = openPort(name);
  if (!opened) return opened.error();
  auto lister = layers::rtmidi::New();

  Layers l;
  l.port = opened->port;
  l.portOnJack = opened->onJack;
  l.list = [lister] {
    std::vector<Destination> list;
    for (const auto& port : lister->Destinations(kOwnPorts)) {
      list.push_back({port->String(), layers::rtmidi::LayerOf(*port), port->String()});
    }
    return list;
  };
  l.open = [lister](const Destination& d) -> std::shared_ptr<layers::Out> {
    std::shared_ptr<layers::Out> listed;
    for (const auto& p : lister->Destinations(kOwnPorts)) {
      if (p->String() == d.address && layers::rtmidi::LayerOf(*p) == d.layer) listed = p;
    }
    if (!listed) return nullptr;
    if (d.layer == "JACK") {
      // Our own JACK client, connected to the destination: RtMidi's JACK
      // send spins for good once the server is gone.
      return layers::jack::ConnectedOut(kDestinationClient, "out", d.address);
    }
#ifdef TEMBRO_HAVE_ALSADRV
    int client = -1;
    int address = -1;
    if (d.layer == "ALSA" && layers::alsa::AddressOf(d.address, &client, &address)) {
      // Our own sequencer client: RtMidi's output buffer would hold back
      // everything after a message the destination had no room for.
      return layers::alsa::ConnectedOut(kDestinationClient, "out", client, address);
    }
#endif
    return listed;
  };
  l.close = [driver = opened->driver, lister] {
    (void)lister->Close();
    (void)driver->Close();
  };
  return std::make_unique<Player>(std::move(l), std::move(options));
}

}  // namespace tembro::player
