/*
 * Opens the virtual port, then gives a new Player the callbacks through which it lists
 * destinations, opens one and closes the layers. The callbacks hold shared pointers to the listed
 * layers, which therefore stay alive after OpenPlayer returns. Nothing is listed here:
 * destinations are asked for at each call.
 */
#include "player/open_player.h"

#include <string>
#include <utility>
#include <vector>

#include "deliver/layers/layer.h"
#include "deliver/layers/port.h"
#include "deliver/layers/system/available.h"

namespace tembro::player {

platform::Result<std::unique_ptr<Player>> OpenPlayer(std::string_view name, PlayerOptions options) {
  platform::Result<layers::OpenedPort> opened = layers::OpenOnFirstLayer(name);
  if (!opened) return opened.error();
  const std::vector<std::shared_ptr<layers::Layer>> listed = layers::DestinationLayers();

  Layers l;
  l.port = opened->port;
  l.portOnJack = opened->layer->Kind() == layers::LayerKind::Jack;
  l.list = [listed] {
    std::vector<layers::Destination> list;
    for (const auto& layer : listed) {
      // A layer that is not there lists nothing.
      auto found = layer->Destinations();
      if (found) list.insert(list.end(), found->begin(), found->end());
    }
    return list;
  };
  l.open = [listed](const layers::Destination& d) -> std::shared_ptr<layers::Out> {
    for (const auto& layer : listed) {
      if (layer->Name() != d.layer) continue;
      // Listed afresh: one that went away since the list was made is refused.
      auto found = layer->Destinations();
      if (!found) return nullptr;
      for (const layers::Destination& now : *found) {
        // The name within its layer decides the match; the address comes from the fresh listing,
        // not from d, so one that changed in between is followed.
        if (now.name != d.name) continue;
        auto port = layer->DestinationOut(now.address);
        return port ? *port : nullptr;
      }
    }
    // No layer of that name, or no such destination in it, gives the same null as a port that
    // could not be made.
    return nullptr;
  };
  l.close = [layer = opened->layer, listed] {
    for (const auto& other : listed) (void)other->Close();
    (void)layer->Close();
  };
  return std::make_unique<Player>(std::move(l), std::move(options));
}

}  // namespace tembro::player
