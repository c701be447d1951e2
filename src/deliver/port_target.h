#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "deliver/target.h"
#include "platform/error.h"

namespace tembro::layers {
class Out;
}

namespace tembro::deliver {

// What a MIDI port target tells its owner.
enum class PortEvent {
  Stalled,   // the port stopped taking messages; what waited was dropped
  Restored,  // the port takes messages again, or was opened again
};

struct PortTargetOptions {
  // Messages that may wait: a dense file's events and a chase. A silence is
  // one entry whatever its size.
  std::size_t capacity = 16384;
  // A port that takes nothing for this long while messages wait is stalled.
  std::chrono::milliseconds stallAfter{1000};
  // While stalled: how often the port is offered its message again, or, when
  // its MIDI layer went away, opened again.
  std::chrono::milliseconds retryEvery{1000};
};

// A MIDI output port (the virtual port "Tembro" or a chosen destination) as a
// target: one thread, "tembro-<name>", alone calls the port.
//
// - A port that is full (ErrPortBusy) is offered the message again every
//   millisecond; one whose layer went away (ErrPortGone, or its OnGone
//   notice) is stalled at once and opened again every retryEvery.
// - Stalled (by the watchdog's Check or a layer that went away), it drops
//   what waits and refuses new messages until the port takes a message
//   again or opens again; then Restored is reported.
// - Other port errors are ignored, as send failures are during playback.
class PortTarget final : public Target {
 public:
  // `port` must be open. `onEvent` (may be empty) runs on the target's or
  // the watchdog's thread, returns promptly, and is never called once Close
  // has begun.
  PortTarget(std::string role, std::string threadName, std::shared_ptr<layers::Out> port,
             PortTargetOptions options, std::function<void(PortEvent)> onEvent);
  PortTarget(const PortTarget&) = delete;
  PortTarget& operator=(const PortTarget&) = delete;
  // Close with a deadline of a second from now.
  ~PortTarget() override;

  std::string Role() const override { return role_; }
  void Send(std::span<const midilib::Message> block) override;
  void SendAt(std::span<const midilib::Message> block, Clock::time_point due) override;
  // As its port does.
  bool KeepsTime() const override;
  void Silence() override;
  void Release() override;
  bool Flush(Clock::time_point deadline) override;
  void Check(Clock::time_point now) override;
  // Sends what waits until the deadline, then closes the port on the
  // target's thread. A thread still inside the port at the deadline (a send
  // or a close that never returns) is left behind with the port.
  bool Close(Clock::time_point deadline) override;

  bool Stalled() const;

 private:
  struct Core;
  struct Item;
  class Queue;

  const std::string role_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<Queue> queue_;
  bool closed_ = false;
  bool closedCleanly_ = true;
};

}  // namespace tembro::deliver
