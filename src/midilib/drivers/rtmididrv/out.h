#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "midilib/drivers/port.h"
#include "midilib/drivers/rtmididrv/client.h"
#include "platform/error.h"

namespace midilib::rtmididrv {

class Driver;

// An output port over one RtMidi client. The port is open while it holds a
// client. Every operation takes the port's lock, so sends from two threads are
// serialised and Close waits for a send in flight.
class out final : public drivers::Out, public std::enable_shared_from_this<out> {
 public:
  // `client` may be null (a device port not opened yet); Open makes its
  // client with `maker`.
  out(int number, std::weak_ptr<Driver> driver, std::shared_ptr<const ClientMaker> maker,
      std::string name, std::unique_ptr<Client> client);

  platform::Error Close() override;
  bool IsOpen() const override;
  int Number() const override { return number_; }
  platform::Error Open() override;
  std::string String() const override { return name_; }
  void* Underlying() override;
  platform::Error Send(std::span<const uint8_t> msg) override;
  // As Send; only the failure text differs.
  platform::Error SendSysEx(std::span<const uint8_t> msg);

 private:
  platform::Error send(std::span<const uint8_t> msg, bool sysex);

  const int number_;
  const std::weak_ptr<Driver> driver_;
  const std::shared_ptr<const ClientMaker> maker_;
  const std::string name_;
  mutable std::mutex mu_;
  std::unique_ptr<Client> midiOut_;
};

}  // namespace midilib::rtmididrv
