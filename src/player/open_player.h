#pragma once

#include <memory>
#include <string_view>

#include "platform/error.h"
#include "player/player.h"

namespace tembro::player {

// Opens the virtual MIDI output port `name` (the program passes "Tembro") on
// the first MIDI layer that takes it and makes the player on it, with the
// destinations of every layer there is to choose from. Fails with "cannot
// create virtual MIDI out port \"name\": " and what each layer answered.
[[nodiscard]] platform::Result<std::unique_ptr<Player>> OpenPlayer(std::string_view name,
                                                                   PlayerOptions options = {});

}  // namespace tembro::player
