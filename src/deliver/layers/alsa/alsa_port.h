#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include <alsa/asoundlib.h>

#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers::alsa {

// A virtual MIDI output port on the ALSA sequencer: a client and a port both
// called by the port's name, with a queue of its own. A timed message
// (SendAt) goes into the queue stamped kLatency after its time, and the
// kernel hands it to every subscriber at that moment, whenever our thread
// woke up; Send goes straight out, or behind what the queue still holds.
// Nothing waits in a buffer of our own, and the client never blocks. A
// subscriber whose input is full loses that message; the others get it all
// the same, and Send does not wait for it.
//
// Without a queue (the sequencer refused one), every message goes straight
// out when it is sent.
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
  // ErrPortBusy when the client's share of the queue is full (the kernel
  // delivers some, then there is room).
  platform::Error SendAt(std::span<const uint8_t> msg,
                         std::chrono::steady_clock::time_point at) override;
  bool KeepsTime() const override { return true; }
  // Removes what the queue still holds.
  void Drop() override;
  // Stops the queue, and with it its timer, when it holds nothing and
  // kRestAfter has passed since the last message it held went out; the next
  // message that needs it starts it again. An idle port then costs the
  // machine no timer interrupts (the queue's timer ticks kTimerHz times a
  // second while it runs).
  void Rest() override;

  // How long after its time a timed message reaches the subscribers: room
  // for a playback thread that wakes late on a loaded machine.
  static constexpr std::chrono::milliseconds kLatency{40};
  static constexpr std::chrono::milliseconds kRestAfter{1000};
  // True while the port has a queue (for diagnostics and tests).
  bool Queued() const;

 private:
  void closeLocked();
  // Encodes `msg` into `ev` (source and subscribers set, sent directly).
  platform::Error encodeLocked(std::span<const uint8_t> msg, snd_seq_event_t* ev);
  // Opens the queue and starts it; without one the port sends directly.
  void openQueueLocked();
  // The queue's time now, in nanoseconds, from the last reading of it.
  int64_t queueNowLocked(int64_t steadyNs);
  platform::Error outputLocked(snd_seq_event_t* ev, bool queued);
  // Starts the queue again after a rest; false when the sequencer refuses.
  bool wakeLocked();

  const std::string name_;  // the client's
  const std::string portName_;
  const int destClient_ = -1;  // -1: a virtual port
  const int destPort_ = -1;
  mutable std::mutex mu_;  // serialises Open, Close and Send
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* encoder_ = nullptr;
  size_t encoderBytes_ = 0;
  int port_ = -1;
  int queue_ = -1;
  // Queue time minus CLOCK_MONOTONIC, read when synced (ns), and when.
  int64_t offsetNs_ = 0;
  int64_t syncedNs_ = 0;
  // The stamp of the last message queued (queue time, ns): later ones are
  // never stamped before it, so the order stays.
  int64_t lastStampNs_ = 0;
  bool resting_ = false;  // the queue is stopped until the next timed message
};

}  // namespace tembro::layers::alsa
