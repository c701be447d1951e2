#pragma once

#include <utility>

#include "player/player.h"

namespace tembro::player {

// Lets a test of what listens to the player make the player say something
// that is hard to bring about for real.
class PlayerProbe {
 public:
  // The listeners hear `s` as the synthesizer's status.
  static void ReportSynthStatus(Player& p, synth::Status s) { p.reportSynthStatus(std::move(s)); }
};

}  // namespace tembro::player
