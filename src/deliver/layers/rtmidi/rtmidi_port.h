#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers::rtmidi {

class Client;        // client.h
struct ClientMaker;  // client.h

// An output port over one RtMidi client. The port is open while it holds a
// client. Every operation takes the port's lock, so sends from two threads are
// serialised and Close waits for a send in flight.
class RtMidiPort final : public Out {
 public:
  // The virtual port `name`, open on `client`; it cannot be opened again
  // once closed.
  RtMidiPort(std::string name, std::unique_ptr<Client> client);
  // A port of another program listed as `name`, not opened yet: Open makes a
  // client with `maker` on each of `apis` (RtMidi::Api values) in turn and
  // opens the first port of that name.
  RtMidiPort(std::string name, std::shared_ptr<const ClientMaker> maker, std::vector<int> apis);
  ~RtMidiPort() override;
  RtMidiPort(const RtMidiPort&) = delete;
  RtMidiPort& operator=(const RtMidiPort&) = delete;

  platform::Error Close() override;
  bool IsOpen() const override;
  platform::Error Open() override;
  std::string String() const override { return name_; }
  platform::Error Send(std::span<const uint8_t> msg) override;
  // As Send; only the failure text differs.
  platform::Error SendSysEx(std::span<const uint8_t> msg);

 private:
  platform::Error send(std::span<const uint8_t> msg, bool sysex);

  const std::string name_;
  const std::shared_ptr<const ClientMaker> maker_;  // null for the virtual port
  const std::vector<int> apis_;
  mutable std::mutex mu_;
  int number_ = -1;  // the port's index on its API while open; -1 for the virtual port
  std::unique_ptr<Client> midiOut_;
};

}  // namespace tembro::layers::rtmidi
