/*
 * Switches the second place the Output's stream goes. Requests become tasks in a queue that a
 * single worker thread empties in order, so requested switches run one after the other. tasksMu_
 * guards that queue and the stop flag, mu_ the current choice and the synthesizer's pointers and
 * status; slow work and callbacks run with neither held. A switch prepares the new route first,
 * swaps it in through SetRoute and then leaves the route that came back.
 */
#include "deliver/routing.h"

#include <chrono>
#include <utility>

#include "deliver/layers/available.h"
#include "deliver/layers/layer.h"
#include "deliver/layers/port.h"
#include "deliver/output.h"
#include "deliver/route.h"

namespace tembro::deliver {

// Silences a route that is left, and waits (a bounded time) until it is.
static void leave(const std::shared_ptr<Route>& old) {
  if (!old) return;
  // For the synthesizer Leave only queues the silence, so the Flush after it does the waiting; a
  // port route drains and closes its sink in Leave itself.
  old->Leave();
  (void)old->Flush(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

Routing::Routing(Output& output, synth::Options synthOptions)
    : output_(output),
      synthOptions_(std::move(synthOptions)),
      layers_(tembro::layers::DestinationLayers()) {
  current_.kind = Choice::Kind::Synth;
  worker_ = std::thread([this] { run(); });
}

Routing::~Routing() {
  {
    std::lock_guard lock(tasksMu_);
    stopping_ = true;
  }
  tasksCv_.notify_all();
  worker_.join();
  leave(output_.SetRoute(nullptr));
  for (const auto& layer : layers_) (void)layer->Close();
  std::shared_ptr<synth::Synth> s;
  {
    std::lock_guard lock(mu_);
    // Moved out so that the reset below runs without mu_: onSynthStatus locks mu_, and joining a
    // thread that waits there would never return.
    s = std::move(synth_);
    synthRoute_.reset();
  }
  // Joined here, so no status comes after the Routing is gone.
  s.reset();
}

void Routing::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMu_);
    tasks_.push_back(std::move(task));
  }
  tasksCv_.notify_one();
}

void Routing::run() {
  std::unique_lock lock(tasksMu_);
  for (;;) {
    tasksCv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    // Checked before the queue: tasks still waiting at destruction are dropped, and their
    // callbacks do not run.
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void Routing::Start() {
  synth::Options opt = synthOptions_;
  if (opt.audio != synth::Audio::Offline && output_.Layer() == tembro::layers::LayerKind::Jack)
    opt.audio = synth::Audio::Jack;
  std::shared_ptr<synth::Synth> s =
      synth::Synth::Start(std::move(opt), [this](synth::Status st) { onSynthStatus(st); });
  auto route = SynthRoute(s);
  {
    std::lock_guard lock(mu_);
    synth_ = std::move(s);
    synthRoute_ = route;
  }
  // The synthesizer takes messages once it is ready; until then it drops them.
  leave(output_.SetRoute(route));
}

void Routing::onSynthStatus(synth::Status s) {
  bool fallBack = false;
  {
    std::lock_guard lock(mu_);
    synthStatus_ = s;
    fallBack = s.kind == synth::Status::Kind::CannotPlay && current_.kind == Choice::Kind::Synth;
  }
  if (OnSynthStatus) OnSynthStatus(s);
  if (fallBack) {
    // Posted because leaving a route can take seconds, and to keep its place among the queued
    // choices.
    post([this] {
      {
        std::lock_guard lock(mu_);
        // A Choose queued earlier may have moved to a destination meanwhile; the fallback must not
        // undo it.
        if (current_.kind != Choice::Kind::Synth) return;
        current_ = Choice{};
      }
      leave(output_.SetRoute(nullptr));
      if (OnChoice) OnChoice(Choice{}, "");
    });
  }
}

void Routing::ListDestinations(std::function<void(std::vector<Destination>)> done) {
  post([this, done = std::move(done)] {
    std::vector<Destination> list;
    for (const auto& layer : layers_) {
      auto listed = layer->Destinations();
      if (!listed) continue;  // a layer that is not there offers nothing
      for (const auto& d : *listed) list.push_back({d.name, d.layer});
    }
    if (done) done(std::move(list));
  });
}

void Routing::Choose(Choice choice) {
  post([this, choice = std::move(choice)] { choose(choice); });
}

void Routing::choose(Choice choice) {
  std::shared_ptr<Route> next;
  std::string error;
  bool same = false;
  {
    std::lock_guard lock(mu_);
    same = choice == current_;
  }
  if (same) {
    if (OnChoice) OnChoice(choice, "");
    return;
  }
  switch (choice.kind) {
    case Choice::Kind::PortOnly:
      break;
    case Choice::Kind::Synth: {
      std::lock_guard lock(mu_);
      if (synthStatus_.kind == synth::Status::Kind::CannotPlay || !synthRoute_) {
        error = "the built-in synthesizer cannot play";
      } else {
        // The same route object serves each return to the synthesizer, as its Leave only queues a
        // silence and its thread runs on.
        next = synthRoute_;
      }
      break;
    }
    case Choice::Kind::Destination: {
      // Listed afresh and opened by its address, through our own client
      // "Tembro destination" on ALSA and JACK (RtMidi's output buffer would
      // hold back everything after a message the destination had no room
      // for; its JACK send spins for good once the server is gone).
      std::shared_ptr<tembro::layers::Out> port;
      for (const auto& layer : layers_) {
        if (port || layer->Name() != choice.destination.layer) continue;
        auto listed = layer->Destinations();
        if (!listed) continue;
        for (const auto& d : *listed) {
          if (d.name != choice.destination.name) continue;
          auto made = layer->DestinationOut(d.address);
          if (made) port = std::move(*made);
          // The first port with the name decides: if DestinationOut fails for it, no later one on
          // this layer is tried.
          break;
        }
      }
      if (!port) {
        error = "it is no longer there";
      } else if (platform::Error err = port->Open()) {
        error = err.Text();
      } else {
        // Opened before the old route is touched, so a failed open leaves the music where it was.
        next = PortRoute(port);
      }
      break;
    }
  }
  Choice now;
  if (error.empty()) {
    // next is null for PortOnly, which just removes the route. mu_ is taken only afterwards, so
    // Current answers during the wait, still with the old choice.
    leave(output_.SetRoute(next));
    std::lock_guard lock(mu_);
    current_ = choice;
    now = current_;
  } else {
    std::lock_guard lock(mu_);
    now = current_;
  }
  if (OnChoice) OnChoice(now, error);
}

Choice Routing::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

synth::Status Routing::SynthStatus() const {
  std::lock_guard lock(mu_);
  return synthStatus_;
}

std::shared_ptr<synth::Synth> Routing::Synth() const {
  std::lock_guard lock(mu_);
  return synth_;
}

}  // namespace tembro::deliver
