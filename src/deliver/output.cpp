/*
 * Carries single messages to the port and, once that succeeds, to the route. toPort chooses the
 * way: a Push into the sink when there is one, otherwise a direct call on the caller's thread.
 * NewOn opens the port and builds the Impl that the public methods work on. In it, statusMu guards
 * the callback, routeMu the route, and the atomic closed flag lets the body of Close run once.
 */
#include "deliver/output.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "deliver/layers/available.h"
#include "deliver/layers/errors.h"
#include "deliver/layers/layer.h"
#include "deliver/layers/port.h"
#include "deliver/route.h"
#include "midilib/builders.h"

namespace tembro::deliver {
namespace {
// How long Close lets the port take what still waits (the last note-off
// burst) before it gives up on it.
constexpr std::chrono::milliseconds kCloseLimit{1200};
}  // namespace

struct Output::Impl {
  std::shared_ptr<tembro::layers::Layer> layer;
  std::shared_ptr<tembro::layers::Out> port;
  std::shared_ptr<tembro::layers::Out> direct;  // used when not queued
  std::optional<Sink> sink;                     // used when queued
  std::atomic<bool> closed{false};
  bool abandoned = false;
  std::mutex statusMu;
  std::function<void(OutputStatus)> onStatus;

  // The callback runs with statusMu held, so SetOnStatus waits for a running one and must not be
  // called from inside it.
  void report(SinkEvent e) {
    std::lock_guard lock(statusMu);
    if (!onStatus) return;
    onStatus(e == SinkEvent::Stalled ? OutputStatus::Stalled : OutputStatus::Restored);
  }

  // Guards `route`; held while the route is given a message, so a replaced
  // route gets nothing once SetRoute has returned.
  std::mutex routeMu;
  std::shared_ptr<Route> route;

  platform::Error toPort(std::span<const midilib::Message> block) {
    if (!sink) {
      platform::Error first;
      // A failure does not end the block: if the second of three messages fails, the third is
      // still sent and the second's error comes back.
      for (const auto& m : block) {
        platform::Error err = direct->Send(m.Bytes());
        if (err && !first) first = std::move(err);
      }
      return first;
    }
    if (closed.load(std::memory_order_acquire)) return tembro::layers::ErrPortClosed();
    return sink->Push(block);
  }

  // The route gets what the port took, so it never plays what the port did
  // not carry (while the port is stalled, for instance).
  platform::Error send(const midilib::Message& msg) {
    platform::Error err = toPort(std::span<const midilib::Message>(&msg, 1));
    if (err) return err;
    std::lock_guard lock(routeMu);
    if (route) route->Send(msg);
    return err;
  }
};

Output::Output(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Output::~Output() {
  Close();
}

platform::Result<std::unique_ptr<Output>> Output::NewOn(
    std::shared_ptr<tembro::layers::Layer> layer, std::shared_ptr<tembro::layers::Out> port,
    OutputOptions options) {
  platform::Error openErr =
      port ? (port->IsOpen() ? platform::Error() : port->Open()) : platform::Error::New("no port");
  if (openErr) {
    if (layer) (void)layer->Close();
    return platform::Errorf("cannot open MIDI out port: {}", openErr);
  }
  auto impl = std::make_unique<Impl>();
  impl->layer = std::move(layer);
  impl->port = port;
  impl->direct = port;
  if (options.queued) {
    // The raw pointer stays valid when impl moves into the Output, since the Impl itself keeps its
    // address.
    Impl* self = impl.get();
    impl->sink.emplace(std::move(port), options.sink, [self](SinkEvent e) { self->report(e); });
  }
  return std::unique_ptr<Output>(new Output(std::move(impl)));
}

platform::Result<std::unique_ptr<Output>> NewOutput(std::string_view name) {
  auto opened = tembro::layers::OpenOnFirstLayer(name);
  if (!opened) return opened.error();
  return Output::NewOn(std::move(opened->layer), std::move(opened->port));
}

platform::Error Output::Send(const midilib::Message& msg) {
  return impl_->send(msg);
}

platform::Error Output::NoteOff(uint8_t channel, uint8_t key) {
  return impl_->send(midilib::NoteOff(channel, key));
}

void Output::AllNotesOff() {
  (void)impl_->toPort(NoteOffBurst());
  // Reached whatever the port answered, unlike in send, so the route is told even while the port
  // refuses messages.
  std::lock_guard lock(impl_->routeMu);
  if (impl_->route) impl_->route->AllNotesOff();
}

std::shared_ptr<Route> Output::SetRoute(std::shared_ptr<Route> route) {
  std::lock_guard lock(impl_->routeMu);
  return std::exchange(impl_->route, std::move(route));
}

tembro::layers::LayerKind Output::Layer() const {
  return impl_->layer ? impl_->layer->Kind() : tembro::layers::LayerKind::Other;
}

platform::Error Output::NoteOn(uint8_t channel, uint8_t key, uint8_t velocity) {
  // Keeps the channel within its four bits and the data within seven: channel 16 becomes 15, key
  // 200 becomes 127.
  channel = std::min<uint8_t>(channel, 15);
  key = std::min<uint8_t>(key, 127);
  velocity = std::min<uint8_t>(velocity, 127);
  return impl_->send(midilib::channelMessage2(channel, 0x9, key, velocity));
}

bool Output::Flush(std::chrono::milliseconds limit) {
  // One deadline serves both waits: of a 100 ms limit, a sink that takes 60 leaves the route 40.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool flushed = !impl_->sink || impl_->sink->Flush(deadline);
  std::shared_ptr<Route> route;
  {
    // Copied so the wait below does not hold routeMu, which would block send and SetRoute.
    std::lock_guard lock(impl_->routeMu);
    route = impl_->route;
  }
  // The route's Flush stands first so that it runs even when the sink's has failed.
  if (route) flushed = route->Flush(deadline) && flushed;
  return flushed;
}

void Output::SetOnStatus(std::function<void(OutputStatus)> fn) {
  std::lock_guard lock(impl_->statusMu);
  impl_->onStatus = std::move(fn);
}

void Output::Close() {
  // Set before the sink is closed, so new queued sends are refused while the waiting ones go out.
  if (impl_->closed.exchange(true)) return;
  if (impl_->sink) {
    // The sender thread closes the port once what waits has gone out.
    if (!impl_->sink->Close(std::chrono::steady_clock::now() + kCloseLimit)) {
      // The layer is not closed on this path, because the sender thread may still be inside a call
      // on its port.
      impl_->abandoned = true;
      return;
    }
  } else {
    (void)impl_->port->Close();
  }
  if (impl_->layer) (void)impl_->layer->Close();
}

bool Output::Abandoned() const {
  return impl_->abandoned;
}

}  // namespace tembro::deliver
