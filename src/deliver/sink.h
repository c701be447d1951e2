#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "midilib/message.h"
#include "platform/error.h"

namespace tembro::layers {
class Out;
}

namespace tembro::deliver {

// What a sink tells about its port.
enum class SinkEvent {
  Stalled,   // the port stopped taking messages; the queue was dropped
  Restored,  // the port takes messages again (or was opened again)
};

struct SinkOptions {
  // Messages that may wait at most: room for several note-off bursts (2048
  // each) on top of a dense file's events.
  size_t capacity = 16384;
  // A port that takes nothing for this long while messages wait is stalled.
  std::chrono::milliseconds stallAfter{1000};
  // While stalled: how often the port is tried again.
  std::chrono::milliseconds retryEvery{1000};
};

// "MIDI output stopped responding": what Push reports while the sink's port
// is stalled.
const platform::Error& ErrOutputStalled();

// One destination of the program's MIDI: a bounded queue in front of an
// output port, a sender thread that alone calls the port, and a watchdog.
// Producers never wait on the port: they wait only for room in a full queue,
// and never longer than until the watchdog declares the port stalled (when it
// has taken nothing for `stallAfter`) or the sink closes.
//
// A stalled sink drops what waits and refuses new messages with
// ErrOutputStalled until the port takes a message again (a send in progress
// returns, a full port takes the message it refused) or, for a port whose
// MIDI layer went away (ErrPortGone), until closing and opening it again
// succeeds; it tries every `retryEvery`. Port errors other than ErrPortBusy
// and ErrPortGone are ignored, as send failures are during playback.
class Sink {
 public:
  // `onEvent` (may be empty) runs on one of the sink's threads and must
  // return promptly; it is never called once Close has begun.
  Sink(std::shared_ptr<tembro::layers::Out> port, SinkOptions options,
       std::function<void(SinkEvent)> onEvent);
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // Close with a deadline of one second from now.
  ~Sink();

  // Queues the messages in order, with no other producer's message between
  // them. Errors: ErrPortClosed once Close has begun; ErrOutputStalled while
  // stalled (the rest of the block is dropped).
  platform::Error Push(std::span<const midilib::Message> block);
  // Waits until everything queued has been handed to the port, or the sink
  // stalls or closes, or the deadline passes; true when all was handed over.
  bool Flush(std::chrono::steady_clock::time_point deadline);
  // Sends what waits (until the deadline), closes the port on the sender
  // thread and joins the threads. A sender thread still inside a port call at
  // the deadline is left running on its own (it keeps what it uses alive)
  // and false comes back; the port is then not closed. A second call returns
  // the first one's result.
  bool Close(std::chrono::steady_clock::time_point deadline);

  bool Stalled() const;
  const std::shared_ptr<tembro::layers::Out>& Port() const { return port_; }

 private:
  struct State;

  std::shared_ptr<tembro::layers::Out> port_;
  std::shared_ptr<State> st_;
  std::thread sender_;
  std::thread watchdog_;
  bool closed_ = false;
  bool closedCleanly_ = true;
};

}  // namespace tembro::deliver
