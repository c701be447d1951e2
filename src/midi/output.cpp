/*
 * Carries each outgoing message to the output port and then to the route, if one is set. NewOutput
 * opens a virtual port on a new driver and hands both to NewOn, which makes the sender that later
 * sends go through. The mutex covers the route alone; the sender is called outside it.
 */
#include "midi/output.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "midi/route.h"
#include "midilib/builders.h"
#include "midilib/drivers/driver.h"
#include "midilib/drivers/port.h"
#include "midilib/drivers/rtmididrv/driver.h"
#include "midilib/send_to.h"
#include "platform/quote.h"

namespace tembro::midi {

struct Output::Impl {
  std::shared_ptr<midilib::drivers::Driver> drv;
  std::shared_ptr<midilib::drivers::Out> port;
  midilib::Sender sender;
  std::atomic<bool> closed{false};
  // Guards `route`; held while the route is given a message, so a replaced
  // route gets nothing once SetRoute has returned.
  std::mutex routeMu;
  std::shared_ptr<Route> route;

  // The returned error is the port's alone: the route gets the message even when the port refused
  // it, and nothing is reported about the route.
  platform::Error send(const midilib::Message& msg) {
    platform::Error err = sender(msg);
    std::lock_guard lock(routeMu);
    if (route) route->Send(msg.Bytes());
    return err;
  }
};

Output::Output(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Output::~Output() {
  Close();
}

platform::Result<std::unique_ptr<Output>> Output::NewOn(
    std::shared_ptr<midilib::drivers::Driver> drv, std::shared_ptr<midilib::drivers::Out> port) {
  auto sender = midilib::SendTo(port);
  if (!sender) {
    if (drv) (void)drv->Close();
    return platform::Errorf("cannot open MIDI out port: {}", sender.error());
  }
  auto impl = std::make_unique<Impl>();
  impl->drv = std::move(drv);
  impl->port = std::move(port);
  impl->sender = std::move(*sender);
  return std::unique_ptr<Output>(new Output(std::move(impl)));
}

platform::Result<std::unique_ptr<Output>> NewOutput(std::string_view name) {
  auto drv = midilib::rtmididrv::New();
  auto port = drv->OpenVirtualOut(name);
  if (!port) {
    (void)drv->Close();
    return platform::Errorf("cannot create virtual MIDI out port {}: {}", platform::Quote(name),
                            port.error());
  }
  return Output::NewOn(std::move(drv), std::move(*port));
}

platform::Error Output::Send(const midilib::Message& msg) {
  return impl_->send(msg);
}

platform::Error Output::NoteOff(uint8_t channel, uint8_t key) {
  return impl_->send(midilib::NoteOff(channel, key));
}

// The burst goes straight to the sender, not through send, so the route is not given 2048 single
// messages on top of its own AllNotesOff.
void Output::AllNotesOff() {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    for (uint8_t key = 0; key < 128; ++key) (void)impl_->sender(midilib::NoteOff(channel, key));
  }
  std::lock_guard lock(impl_->routeMu);
  if (impl_->route) impl_->route->AllNotesOff();
}

std::shared_ptr<Route> Output::SetRoute(std::shared_ptr<Route> route) {
  std::lock_guard lock(impl_->routeMu);
  // The old route is handed out, not dropped here, so if this was its last reference it is
  // destroyed after the mutex is free.
  return std::exchange(impl_->route, std::move(route));
}

std::string Output::Layer() const {
  return midilib::rtmididrv::LayerOf(*impl_->port);
}

platform::Error Output::NoteOn(uint8_t channel, uint8_t key, uint8_t velocity) {
  // Channel 20, key 200 and velocity 255 become 15, 127 and 127, so the bytes sent are 0x9F, 127,
  // 127.
  channel = std::min<uint8_t>(channel, 15);
  key = std::min<uint8_t>(key, 127);
  velocity = std::min<uint8_t>(velocity, 127);
  return impl_->send(midilib::channelMessage2(channel, 0x9, key, velocity));
}

void Output::Close() {
  // exchange returns the earlier value, so one caller alone gets past this line, and the
  // destructor's call after an explicit Close ends here.
  if (impl_->closed.exchange(true)) return;
  (void)impl_->port->Close();
  if (impl_->drv) (void)impl_->drv->Close();
}

}  // namespace tembro::midi
