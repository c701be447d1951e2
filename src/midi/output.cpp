#include "midi/output.h"

#include <algorithm>
#include <atomic>
#include <utility>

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
  return impl_->sender(msg);
}

platform::Error Output::NoteOff(uint8_t channel, uint8_t key) {
  return impl_->sender(midilib::NoteOff(channel, key));
}

platform::Error Output::NoteOn(uint8_t channel, uint8_t key, uint8_t velocity) {
  channel = std::min<uint8_t>(channel, 15);
  key = std::min<uint8_t>(key, 127);
  velocity = std::min<uint8_t>(velocity, 127);
  return impl_->sender(midilib::channelMessage2(channel, 0x9, key, velocity));
}

void Output::Close() {
  if (impl_->closed.exchange(true)) return;
  (void)impl_->port->Close();
  if (impl_->drv) (void)impl_->drv->Close();
}

}  // namespace tembro::midi
