#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deliver/synth/synth.h"

namespace tembro::layers {
class Layer;
}

namespace tembro::deliver {

class Output;
class Route;

// A MIDI destination the system offers: a port's full name on its layer
// ("ALSA" or "JACK").
struct Destination {
  std::string name;
  std::string layer;
  bool operator==(const Destination&) const = default;
};

// Where the music goes besides the virtual port.
struct Choice {
  enum class Kind { Synth, Destination, PortOnly };
  Kind kind = Kind::PortOnly;
  Destination destination;  // for Kind::Destination
  bool operator==(const Choice&) const = default;
};

// Picks the second place the Output's stream goes: the built-in synthesizer,
// a MIDI destination or nothing besides the virtual port, which carries the
// stream whatever is chosen. Starts with the built-in synthesizer (its sound
// on JACK when the port is on JACK) and falls back to the port only when the
// synthesizer cannot play. Listing destinations and opening or closing them
// (calls that may take a while on a busy MIDI layer) run on a thread of its
// own, in the order asked; every callback runs on that thread or on the
// synthesizer's, returns promptly and never calls back into the Routing.
class Routing {
 public:
  // `output` must outlive the Routing. `synthOptions.audio` is replaced by
  // Jack when the output's port is on JACK; Offline is kept (tests).
  Routing(Output& output, synth::Options synthOptions);
  Routing(const Routing&) = delete;
  Routing& operator=(const Routing&) = delete;
  // Leaves the current route (silencing it) and joins its thread.
  ~Routing();

  // Set before Start; both may be empty.
  // The synthesizer's status after each change.
  std::function<void(synth::Status)> OnSynthStatus;
  // The choice in force after each change; `error` says why a choice was
  // not taken or was given up ("" when it was taken as asked).
  std::function<void(Choice current, std::string error)> OnChoice;

  // Starts the synthesizer (returns at once; it joins when ready).
  void Start();
  // Lists the destinations afresh; `done` receives them.
  void ListDestinations(std::function<void(std::vector<Destination>)> done);
  // Switches to `choice`: the previous route is silenced and left, then the
  // new one gets everything from then on. A destination that cannot be
  // opened, or the synthesizer when it cannot play, leaves the choice as it
  // was and says why through OnChoice.
  void Choose(Choice choice);

  Choice Current() const;
  synth::Status SynthStatus() const;
  // The synthesizer (for tests and benchmarks); null before Start.
  std::shared_ptr<synth::Synth> Synth() const;

 private:
  void post(std::function<void()> task);
  void run();
  void onSynthStatus(synth::Status s);
  // On the worker thread.
  void choose(Choice choice);

  Output& output_;
  synth::Options synthOptions_;
  // The layers whose destinations are listed and opened.
  std::vector<std::shared_ptr<tembro::layers::Layer>> layers_;

  mutable std::mutex mu_;
  Choice current_;
  std::shared_ptr<synth::Synth> synth_;
  std::shared_ptr<Route> synthRoute_;
  synth::Status synthStatus_;

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tembro::deliver
