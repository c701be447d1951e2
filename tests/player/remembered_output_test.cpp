/*
 * Checks the text form of a chosen output in both directions. RememberedOutput turns a choice into
 * "synth", "port" or layer|name, and FindRemembered matches such text against a list of
 * destinations. The tests pass plain values, so they need no MIDI system.
 */
#include "player/remembered_output.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tembro::layers::Destination;
using tembro::player::Choice;
using tembro::player::FindRemembered;
using tembro::player::RememberedOutput;

Choice To(const Destination& d) {
  return Choice{Choice::Kind::Destination, d};
}

// What a remembered output finds among the destinations listed at the next
// start: the same name, or the same name at another address of its layer.
TEST(RememberedOutput, FindsTheSameDestinationAgainOrNothing) {
  // The ALSA names end in the address, so fluid and fluidMoved differ in name too, and comparing
  // whole names would not match them.
  const Destination fluid{"FLUID Synth (4242) 128:0", "ALSA", "128:0"};
  const Destination fluidMoved{"FLUID Synth (4242) 130:0", "ALSA", "130:0"};
  const Destination jackSynth{"qsynth:midi_00", "JACK", "qsynth:midi_00"};
  struct Case {
    const char* remembered;
    std::vector<Destination> there;
    std::optional<Choice> want;
  };
  // An exact name wins even when the moved one is listed first, and the layer must agree: JACK
  // does not find the ALSA entry. "synth" gives nullopt, just as unknown text does.
  const std::vector<Case> cases{
      {"port", {fluid}, Choice{Choice::Kind::PortOnly, {}}},
      {"synth", {fluid}, std::nullopt},
      {"ALSA|FLUID Synth (4242) 128:0", {jackSynth, fluid}, To(fluid)},
      {"ALSA|FLUID Synth (4242) 128:0", {fluidMoved}, To(fluidMoved)},
      {"ALSA|FLUID Synth (4242) 128:0", {fluidMoved, fluid}, To(fluid)},
      {"JACK|FLUID Synth (4242) 128:0", {fluid}, std::nullopt},
      {"JACK|qsynth:midi_00", {fluid, jackSynth}, To(jackSynth)},
      {"ALSA|Gone 20:0", {fluid}, std::nullopt},
      {"|FLUID Synth (4242) 128:0", {fluid}, std::nullopt},
      {"", {fluid}, std::nullopt},
      {"nonsense", {fluid}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Streaming the text shows which row failed; the remaining rows still run.
    EXPECT_EQ(FindRemembered(c.remembered, c.there), c.want) << c.remembered;
  }
}

TEST(RememberedOutput, EveryChoiceIsRememberedAsItIsFoundAgain) {
  const Destination d{"Keys 24:0", "ALSA", "24:0"};
  EXPECT_EQ(RememberedOutput(Choice{Choice::Kind::Synth, {}}), "synth");
  EXPECT_EQ(RememberedOutput(Choice{Choice::Kind::PortOnly, {}}), "port");
  EXPECT_EQ(RememberedOutput(To(d)), "ALSA|Keys 24:0");
  EXPECT_EQ(FindRemembered(RememberedOutput(To(d)), {d}), To(d));
}

}  // namespace
