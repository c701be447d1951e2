#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "deliver/layers/port.h"
#include "deliver/layers/rtmidi/client.h"
#include "platform/error.h"

namespace tembro::layers::rtmidi {

// An output port over one RtMidi client. The port is open while it holds a
// client. Every operation takes the port's lock, so sends from two threads are
// serialised and Close waits for a send in flight.
class out final : public layers::Out, public std::enable_shared_from_this<out> {
 public:
  // Told of the port each time it opens (the driver keeps the ports it
  // must close); may be empty.
  using Opened = std::function<void(std::shared_ptr<layers::Port>)>;

  // `client` may be null (a device port not opened yet); Open makes its
  // client with `maker`. A port listed on one MIDI layer (`api`) opens on
  // that layer; RtMidi::UNSPECIFIED opens on the default one.
  out(int number, Opened opened, std::shared_ptr<const ClientMaker> maker, std::string name,
      std::unique_ptr<Client> client, RtMidi::Api api = RtMidi::UNSPECIFIED);

  platform::Error Close() override;
  bool IsOpen() const override;
  int Number() const override { return number_; }
  platform::Error Open() override;
  std::string String() const override { return name_; }
  void* Underlying() override;
  platform::Error Send(std::span<const uint8_t> msg) override;
  // As Send; only the failure text differs.
  platform::Error SendSysEx(std::span<const uint8_t> msg);
  // The MIDI layer the port is on: "ALSA", "JACK", another RtMidi API's
  // display name, or "" when closed and listed on no particular layer.
  std::string Layer() const;

 private:
  platform::Error send(std::span<const uint8_t> msg, bool sysex);

  const int number_;
  const Opened opened_;
  const std::shared_ptr<const ClientMaker> maker_;
  const std::string name_;
  const RtMidi::Api api_;
  mutable std::mutex mu_;
  std::unique_ptr<Client> midiOut_;
};

}  // namespace tembro::layers::rtmidi
