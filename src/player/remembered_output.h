#pragma once

#include <optional>
#include <string>
#include <vector>

#include "deliver/layers/layer.h"
#include "player/player.h"

namespace tembro::player {

// How the choice of output is remembered between starts: "synth", "port" or
// "<layer>|<name>" for a destination.
[[nodiscard]] std::string RememberedOutput(const Choice& c);

// The choice a remembered output stands for among the destinations `there`
// now: the port alone, or the destination of that layer with that name, or
// with that name once the address the layer gave it last time is left out
// (ALSA's "client:port" at its end). None for "synth", for anything else that
// is not a remembered output, and for a destination that is not there.
[[nodiscard]] std::optional<Choice> FindRemembered(const std::string& remembered,
                                                   const std::vector<layers::Destination>& there);

// Whether `remembered` names a destination (to be looked for among those
// listed), rather than the synthesizer or the port.
[[nodiscard]] bool NamesADestination(const std::string& remembered);

}  // namespace tembro::player
