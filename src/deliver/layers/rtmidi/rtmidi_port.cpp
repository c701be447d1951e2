/*
 * Passes MIDI bytes to one RtMidi client and turns its failures into the program's errors. The
 * client in midiOut_ is the open state: the first constructor or Open fills it, Close empties it,
 * and a send without one is refused. Client::Call answers with a text that is empty on success, so
 * the methods test that text. Open leaves the port's index in number_ for later failure messages.
 */
#include "deliver/layers/rtmidi/rtmidi_port.h"

#include <utility>

#include "deliver/layers/errors.h"
#include "deliver/layers/rtmidi/client.h"

namespace tembro::layers::rtmidi {

// maker_ stays null here, which is how Open knows that this port cannot be made again.
RtMidiPort::RtMidiPort(std::string name, std::unique_ptr<Client> client)
    : name_(std::move(name)), midiOut_(std::move(client)) {}

RtMidiPort::RtMidiPort(std::string name, std::shared_ptr<const ClientMaker> maker,
                       std::vector<int> apis)
    : name_(std::move(name)), maker_(std::move(maker)), apis_(std::move(apis)) {}

// Defined here because destroying midiOut_ needs the complete Client, which the header only
// declares.
RtMidiPort::~RtMidiPort() = default;

bool RtMidiPort::IsOpen() const {
  std::lock_guard lock(mu_);
  return midiOut_ != nullptr;
}

platform::Error RtMidiPort::Send(std::span<const uint8_t> msg) {
  return send(msg, false);
}

platform::Error RtMidiPort::SendSysEx(std::span<const uint8_t> msg) {
  return send(msg, true);
}

platform::Error RtMidiPort::send(std::span<const uint8_t> msg, bool sysex) {
  std::lock_guard lock(mu_);
  if (!midiOut_) return ErrPortClosed();
  std::string err =
      midiOut_->Call([msg](MidiOutApi& rt) { rt.sendMessage(msg.data(), msg.size()); });
  if (err.empty()) return {};
  if (sysex) {
    return platform::FormatError("could not send sysex message to MIDI out {} ({}): {}", number_,
                                 name_, err);
  }
  return platform::FormatError("could not send message to MIDI out {} ({}): {}", number_, name_,
                               err);
}

platform::Error RtMidiPort::Close() {
  std::lock_guard lock(mu_);
  if (!midiOut_) return {};
  std::string err = midiOut_->Call([](MidiOutApi& rt) { rt.closePort(); });
  // Released whether or not RtMidi agreed: the port is closed from now on.
  midiOut_.reset();
  if (err.empty()) return {};
  return platform::FormatError("can't close MIDI out {} ({}): {}", number_, name_, err);
}

platform::Error RtMidiPort::Open() {
  std::lock_guard lock(mu_);
  if (midiOut_) return {};
  if (!maker_) {
    return platform::FormatError(
        "can't open MIDI out port -1 ({}): a virtual port cannot be reopened", name_);
  }
  std::string failure;  // of the first API that made no client
  bool anyClient = false;
  // An API that makes no client or lacks the name passes the turn to the next; a port that is
  // found but fails to open ends the search with its error.
  for (int api : apis_) {
    Client::Made made = Client::MakeOn(maker_->make, static_cast<RtMidi::Api>(api),
                                       "RtMidi Output Client", nullptr);
    if (!made.client) {
      if (failure.empty()) failure = made.failure;
      continue;
    }
    anyClient = true;
    // The port is looked up by name: its index may have changed since it
    // was listed.
    int number = -1;
    (void)made.client->Call([&](MidiOutApi& rt) {
      const unsigned count = rt.getPortCount();
      // Stops at the first match: with ports A, B, B and the name B, number becomes 1.
      for (unsigned i = 0; i < count && number < 0; ++i) {
        if (rt.getPortName(i) == name_) number = static_cast<int>(i);
      }
    });
    if (number < 0) continue;
    // RtMidi's own default name: JACK refuses an empty one.
    std::string err = made.client->Call(
        [number](MidiOutApi& rt) { rt.openPort(static_cast<unsigned>(number), "RtMidi Output"); });
    if (!err.empty()) {
      return platform::FormatError("can't open MIDI out port {} ({}): {}", number, name_, err);
    }
    number_ = number;
    midiOut_ = std::move(made.client);
    return {};
  }
  // With two APIs, one making no client and the other lacking the name, anyClient is true and the
  // port is reported as not there.
  if (!anyClient) {
    return platform::FormatError("can't open default MIDI out: {}",
                                 failure.empty() ? "no MIDI API compiled into RtMidi" : failure);
  }
  return platform::FormatError("can't open MIDI out port ({}): it is not there", name_);
}

}  // namespace tembro::layers::rtmidi
