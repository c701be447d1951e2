/*
 * Turns the chosen output into a short text and back. RememberedOutput writes the text;
 * FindRemembered matches it against the destinations listed now, first by exact name, then with a
 * trailing numeric address left out on both sides.
 */
#include "player/remembered_output.h"

namespace tembro::player {
namespace {

// A destination's name without the numbers the layer gave it this time
// (ALSA's "client:port" address at its end).
std::string withoutAddress(const std::string& name) {
  const std::size_t space = name.rfind(' ');
  if (space == std::string::npos) return name;
  const std::string tail = name.substr(space + 1);
  // "Synth 128:0" becomes "Synth"; "Piano 2" stays whole, since its tail has no colon.
  const bool address = !tail.empty() && tail.find(':') != std::string::npos &&
                       tail.find_first_not_of("0123456789:") == std::string::npos;
  return address ? name.substr(0, space) : name;
}

}  // namespace

std::string RememberedOutput(const Choice& c) {
  switch (c.kind) {
    case Choice::Kind::Synth:
      return "synth";
    case Choice::Kind::PortOnly:
      return "port";
    case Choice::Kind::Destination:
      break;
  }
  return c.destination.layer + "|" + c.destination.name;
}

bool NamesADestination(const std::string& remembered) {
  const std::size_t bar = remembered.find('|');
  // A bar at the very start means an empty layer and is refused; an empty name after the bar
  // passes.
  return bar != std::string::npos && bar > 0;
}

std::optional<Choice> FindRemembered(const std::string& remembered,
                                     const std::vector<layers::Destination>& there) {
  if (remembered == "port") return Choice{Choice::Kind::PortOnly, {}};
  if (!NamesADestination(remembered)) return std::nullopt;
  // The first bar splits the text, so a name may hold bars itself: "a|b|c" is layer "a", name
  // "b|c".
  const std::size_t bar = remembered.find('|');
  const std::string layer = remembered.substr(0, bar);
  const std::string name = remembered.substr(bar + 1);
  const layers::Destination* found = nullptr;
  for (const auto& d : there) {
    if (d.layer == layer && d.name == name) found = &d;
  }
  // Runs to effect only without an exact match; the first destination that fits is kept.
  for (const auto& d : there) {
    if (found == nullptr && d.layer == layer && withoutAddress(d.name) == withoutAddress(name)) {
      found = &d;
    }
  }
  if (found == nullptr) return std::nullopt;
  return Choice{Choice::Kind::Destination, *found};
}

}  // namespace tembro::player
