#include "deliver/layers/alsa/alsa_port.h"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "deliver/layers/errors.h"
#include "platform/quiet_layers.h"
#include "platform/quote.h"

namespace tembro::layers::alsa {
namespace {

// Enough for any channel or system message; system-exclusive messages grow
// the encoder to their size.
constexpr size_t kEncoderBytes = 256;

std::string alsaText(int err) {
  return snd_strerror(err);
}

}  // namespace

AlsaPort::AlsaPort(std::string name) : name_(name), portName_(std::move(name)) {}

AlsaPort::AlsaPort(std::string client, std::string port, int destClient, int destPort)
    : name_(std::move(client)),
      portName_(std::move(port)),
      destClient_(destClient),
      destPort_(destPort) {}

AlsaPort::~AlsaPort() {
  std::lock_guard lock(mu_);
  closeLocked();
}

bool AlsaPort::IsOpen() const {
  std::lock_guard lock(mu_);
  return seq_ != nullptr;
}

platform::Error AlsaPort::Open() {
  std::lock_guard lock(mu_);
  if (seq_ != nullptr) return {};
  snd_seq_t* seq = nullptr;
  {
    // alsa-lib prints its own line when the sequencer device is missing; our
    // error value says it already.
    platform::QuietLayers quietly;
    // Non-blocking: a send never waits on the sequencer.
    if (int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK); err < 0) {
      return platform::Errorf("can't open default MIDI out: cannot open the ALSA sequencer: {}",
                              alsaText(err));
    }
  }
  if (int err = snd_seq_set_client_name(seq, name_.c_str()); err < 0) {
    snd_seq_close(seq);
    return platform::Errorf("can't open default MIDI out: cannot name the ALSA client {}: {}",
                            platform::Quote(name_), alsaText(err));
  }
  const bool virtualPort = destClient_ < 0;
  const unsigned caps =
      virtualPort ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ : SND_SEQ_PORT_CAP_READ;
  const int port = snd_seq_create_simple_port(
      seq, portName_.c_str(), caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    snd_seq_close(seq);
    return platform::Errorf("can't open virtual out port: {}", alsaText(port));
  }
  if (!virtualPort) {
    if (int err = snd_seq_connect_to(seq, port, destClient_, destPort_); err < 0) {
      snd_seq_close(seq);
      return platform::Errorf("can't connect to ALSA port {}:{}: {}", destClient_, destPort_,
                              alsaText(err));
    }
  }
  snd_midi_event_t* encoder = nullptr;
  if (int err = snd_midi_event_new(kEncoderBytes, &encoder); err < 0) {
    snd_seq_close(seq);
    return platform::Errorf("can't open virtual out port: {}", alsaText(err));
  }
  seq_ = seq;
  port_ = port;
  encoder_ = encoder;
  encoderBytes_ = kEncoderBytes;
  return {};
}

platform::Error AlsaPort::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
  return {};
}

void AlsaPort::closeLocked() {
  if (encoder_ != nullptr) snd_midi_event_free(encoder_);
  // Closing the client takes its port and subscriptions with it.
  if (seq_ != nullptr) snd_seq_close(seq_);
  encoder_ = nullptr;
  seq_ = nullptr;
  port_ = -1;
}

platform::Error AlsaPort::Send(std::span<const uint8_t> msg) {
  std::lock_guard lock(mu_);
  if (seq_ == nullptr) return layers::ErrPortClosed();
  if (msg.empty()) return platform::Error::New("alsadrv: empty message");
  if (msg.size() > encoderBytes_) {
    if (int err = snd_midi_event_resize_buffer(encoder_, msg.size()); err < 0) {
      return platform::Errorf("alsadrv: no room for a {}-byte message: {}", msg.size(),
                              alsaText(err));
    }
    encoderBytes_ = msg.size();
  }
  // Every message starts afresh, with its own status byte.
  snd_midi_event_reset_encode(encoder_);
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  const long used = snd_midi_event_encode(encoder_, msg.data(), static_cast<long>(msg.size()), &ev);
  if (used != static_cast<long>(msg.size()) || ev.type == SND_SEQ_EVENT_NONE) {
    return platform::Errorf("alsadrv: {} bytes starting {:02X} are not one MIDI message",
                            msg.size(), msg[0]);
  }
  snd_seq_ev_set_source(&ev, port_);
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  // Straight to the subscribers: nothing stays behind in alsa-lib's output
  // buffer (which would be sent again, ahead of everything after it, for as
  // long as one subscriber stays full).
  const int sent = snd_seq_event_output_direct(seq_, &ev);
  // EAGAIN or ENOMEM: a subscriber's input is full. It loses this message;
  // the others have it.
  if (sent >= 0 || sent == -EAGAIN || sent == -ENOMEM) return {};
  return platform::Errorf("alsadrv: the sequencer refused the message: {}", alsaText(sent));
}

}  // namespace tembro::layers::alsa
