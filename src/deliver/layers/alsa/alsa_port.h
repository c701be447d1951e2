#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include <alsa/asoundlib.h>

#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers::alsa {

// A virtual MIDI output port on the ALSA sequencer: a client and a port both
// called by the port's name. Each message goes straight to every subscriber
// (no buffer of our own, a client that never blocks). A subscriber whose
// input is full loses that message; the others get it all the same, and
// Send does not wait for it.
class AlsaPort final : public layers::Out {
 public:
  // The virtual port: client and port both called `name`, open to
  // subscribers.
  explicit AlsaPort(std::string name);
  // A client `client` whose port `port` is connected to the sequencer port
  // `destClient`:`destPort` each time it opens; others cannot subscribe to it.
  AlsaPort(std::string client, std::string port, int destClient, int destPort);
  ~AlsaPort() override;
  AlsaPort(const AlsaPort&) = delete;
  AlsaPort& operator=(const AlsaPort&) = delete;

  // Opens the client and the port if they are not open (see AlsaLayer for
  // the errors).
  platform::Error Open() override;
  platform::Error Close() override;
  bool IsOpen() const override;
  std::string String() const override { return name_; }
  // ErrPortClosed when closed; an error for bytes that are not one MIDI
  // message the sequencer can carry, or when the sequencer refuses it.
  platform::Error Send(std::span<const uint8_t> msg) override;

 private:
  void closeLocked();

  const std::string name_;  // the client's
  const std::string portName_;
  const int destClient_ = -1;  // -1: a virtual port
  const int destPort_ = -1;
  mutable std::mutex mu_;  // serialises Open, Close and Send
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* encoder_ = nullptr;
  size_t encoderBytes_ = 0;
  int port_ = -1;
};

}  // namespace tembro::layers::alsa
