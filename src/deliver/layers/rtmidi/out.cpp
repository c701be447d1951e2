/*
 * Sends MIDI messages through one client, whose presence in midiOut_ is what makes the port open.
 * Client is not thread-safe, so each call into RtMidi on midiOut_ runs under mu_. Client::Call
 * hands failures back as text, which becomes an error naming the port's number and name. Open
 * stores a new client only after RtMidi has opened the port on it, and calls opened_ once the lock
 * is released.
 */
#include "deliver/layers/rtmidi/out.h"

#include <utility>

#include "deliver/layers/errors.h"

namespace tembro::layers::rtmidi {

out::out(int number, Opened opened, std::shared_ptr<const ClientMaker> maker, std::string name,
         std::unique_ptr<Client> client, RtMidi::Api api)
    : number_(number),
      opened_(std::move(opened)),
      maker_(std::move(maker)),
      name_(std::move(name)),
      api_(api),
      midiOut_(std::move(client)) {}

std::string out::Layer() const {
  RtMidi::Api api = api_;
  {
    std::lock_guard lock(mu_);
    // While open, the client's actual API wins over the listed one. A virtual port on ALSA thus
    // answers "ALSA" until it is closed and "" afterwards, as its api_ is UNSPECIFIED.
    if (midiOut_) api = midiOut_->Api();
  }
  switch (api) {
    case RtMidi::UNSPECIFIED:
      return "";
    case RtMidi::LINUX_ALSA:
      return "ALSA";
    case RtMidi::UNIX_JACK:
      return "JACK";
    default:
      return RtMidi::getApiDisplayName(api);
  }
}

bool out::IsOpen() const {
  std::lock_guard lock(mu_);
  return midiOut_ != nullptr;
}

void* out::Underlying() {
  std::lock_guard lock(mu_);
  // The handle points into the client, which Close destroys, and the lock ends with this call. The
  // caller must not use it once the port may have been closed.
  return midiOut_ ? static_cast<void*>(midiOut_->Raw()) : nullptr;
}

platform::Error out::Send(std::span<const uint8_t> msg) {
  return send(msg, false);
}

platform::Error out::SendSysEx(std::span<const uint8_t> msg) {
  return send(msg, true);
}

platform::Error out::send(std::span<const uint8_t> msg, bool sysex) {
  std::lock_guard lock(mu_);
  if (!midiOut_) return layers::ErrPortClosed();
  // The lambda captures only a view of the bytes. Call runs it before returning, so the caller's
  // buffer need not outlive this method.
  std::string err =
      midiOut_->Call([msg](MidiOutApi& rt) { rt.sendMessage(msg.data(), msg.size()); });
  if (err.empty()) return {};
  if (sysex) {
    return platform::Errorf("could not send sysex message to MIDI out {} ({}): {}", number_, name_,
                            err);
  }
  return platform::Errorf("could not send message to MIDI out {} ({}): {}", number_, name_, err);
}

platform::Error out::Close() {
  std::string err;
  {
    std::lock_guard lock(mu_);
    if (!midiOut_) return {};
    err = midiOut_->Call([](MidiOutApi& rt) { rt.closePort(); });
    // Released whether or not RtMidi agreed: the port is closed from now on.
    midiOut_.reset();
  }
  if (err.empty()) return {};
  return platform::Errorf("can't close MIDI out {} ({}): {}", number_, name_, err);
}

platform::Error out::Open() {
  {
    std::lock_guard lock(mu_);
    // Opening an open port succeeds without running the callback again, so the driver does not
    // record it twice.
    if (midiOut_) return {};
    // Must come before the cast below, which would turn -1 into a huge port index.
    if (number_ < 0) {
      return platform::Errorf("can't open MIDI out port {} ({}): a virtual port cannot be reopened",
                              number_, name_);
    }
    Client::Made made = api_ == RtMidi::UNSPECIFIED
                            ? Client::MakeDefault(maker_->make, "RtMidi Output Client", nullptr)
                            : Client::MakeOn(maker_->make, api_, "RtMidi Output Client", nullptr);
    if (!made.client) return platform::Errorf("can't open default MIDI out: {}", made.failure);
    auto number = static_cast<unsigned>(number_);
    if (api_ != RtMidi::UNSPECIFIED) {
      // A port listed a while ago may have moved since: look it up by name.
      std::string current;
      (void)made.client->Call([&](MidiOutApi& rt) {
        // The listed index is tried first, so among ports of equal name the listed one is kept if
        // it still matches; otherwise the first match wins. For a port listed as 2 that now sits
        // at 1, index 2 is out of range or has another name, and the loop sets number to 1.
        const unsigned count = rt.getPortCount();
        if (number < count) current = rt.getPortName(number);
        if (current == name_) return;
        for (unsigned i = 0; i < count; ++i) {
          if (rt.getPortName(i) == name_) {
            number = i;
            current = name_;
            return;
          }
        }
      });
      // An error that ends the lookup before a match also lands here, since the text Call returned
      // is dropped.
      if (current != name_) {
        return platform::Errorf("can't open MIDI out port {} ({}): it is no longer there", number_,
                                name_);
      }
    }
    // RtMidi's own default name: JACK refuses an empty one.
    std::string err =
        made.client->Call([number](MidiOutApi& rt) { rt.openPort(number, "RtMidi Output"); });
    if (!err.empty()) {
      return platform::Errorf("can't open MIDI out port {} ({}): {}", number_, name_, err);
    }
    // Each failure above returns before this, destroying the new client and leaving the port
    // closed, so Open can be tried again.
    midiOut_ = std::move(made.client);
  }
  // Called without mu_, which is not recursive: a callback that asked this port IsOpen under the
  // lock would deadlock. shared_from_this needs the port to be owned by a shared_ptr.
  if (opened_) opened_(shared_from_this());
  return {};
}

}  // namespace tembro::layers::rtmidi
