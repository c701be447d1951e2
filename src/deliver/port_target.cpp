#include "deliver/port_target.h"

#include <mutex>
#include <optional>
#include <utility>

#include "deliver/layers/errors.h"
#include "deliver/layers/port.h"
#include "deliver/silence.h"
#include "platform/worker.h"

namespace tembro::deliver {

using layers::ErrPortBusy;
using layers::ErrPortGone;

namespace {
// How soon a port that is full is offered the message again.
constexpr std::chrono::milliseconds kBusyRetry{1};
// The idle wait when there is nothing to retry.
constexpr std::chrono::hours kLongIdle{1};
}  // namespace

struct PortTarget::Item {
  enum class Kind { Message, Silence, NoteOffs, ClosePort };
  Kind kind = Kind::Message;
  midilib::Message msg;
  // When the sender handed it on: its time, which a JACK port keeps.
  Clock::time_point at;
};

// What the target's thread, the watchdog, the layer's gone notice and the
// owner share. Held by the thread's handlers, so a thread left behind keeps
// the port and everything else it uses.
struct PortTarget::Core {
  std::shared_ptr<layers::Out> port;
  PortTargetOptions opt;

  mutable std::mutex mu;
  bool stalled = false;
  bool gone = false;         // stalled because the MIDI layer went away
  bool goneNoticed = false;  // the layer said so, from one of its threads
  Clock::time_point goneAt;
  uint64_t delivered = 0;
  // The watchdog's view: the delivered count it saw last and since when.
  uint64_t seen = 0;
  Clock::time_point seenSince;
  bool closing = false;
  std::function<void()> wake;  // wakes the target's thread

  std::mutex eventMu;  // held while onEvent runs
  std::function<void(PortEvent)> onEvent;

  void emit(PortEvent e) {
    std::lock_guard lock(eventMu);
    if (onEvent) onEvent(e);
  }

  // Marks the target stalled; true when it was not. The caller drops what
  // waits and emits.
  bool stallLocked(bool layerGone) {
    const bool was = stalled;
    stalled = true;
    if (layerGone && !gone) {
      gone = true;
      goneAt = Clock::now();
    }
    return !was;
  }

  // Hands one message to the port, offering it again while the port is full:
  // at its time `at`, or, without one, at once. False when the target
  // stalled or is being closed past its deadline: the rest of a block is
  // then dropped.
  template <typename Control>
  bool deliver(const midilib::Message& m, std::optional<Clock::time_point> at, Control& ctl) {
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (gone || goneNoticed) return false;
      }
      platform::Error err = at ? port->SendAt(m.Bytes(), *at) : port->Send(m.Bytes());
      if (platform::Is(err, ErrPortBusy())) {
        bool isStalled = false;
        {
          std::lock_guard lock(mu);
          isStalled = stalled;
        }
        if (ctl.PastDeadline() || (isStalled && ctl.Stopping())) return false;
        // Stalled: the message stays, offered again now and then; when the
        // port takes it, the target is back.
        (void)ctl.Sleep(isStalled ? std::chrono::nanoseconds(opt.retryEvery)
                                  : std::chrono::nanoseconds(kBusyRetry));
        continue;
      }
      if (platform::Is(err, ErrPortGone())) {
        bool first = false;
        {
          std::lock_guard lock(mu);
          first = stallLocked(true);
        }
        if (first) emit(PortEvent::Stalled);
        return false;
      }
      bool restored = false;
      {
        std::lock_guard lock(mu);
        ++delivered;
        restored = stalled && !gone;
        if (restored) stalled = false;
      }
      if (restored) emit(PortEvent::Restored);
      return true;
    }
  }

  // While the layer is gone: opened again every retryEvery, the first time a
  // retryEvery after it went (its own threads are still winding down at
  // first, and releasing the client under them races inside the library).
  std::chrono::nanoseconds idle() {
    bool first = false;
    {
      std::lock_guard lock(mu);
      if (goneNoticed) {
        goneNoticed = false;
        first = stallLocked(true);
      }
      if (!gone) return kLongIdle;
    }
    if (first) emit(PortEvent::Stalled);
    Clock::time_point due;
    {
      std::lock_guard lock(mu);
      due = goneAt + opt.retryEvery;
    }
    const auto now = Clock::now();
    if (now < due) return due - now;
    (void)port->Close();
    if (port->Open()) return opt.retryEvery;
    {
      std::lock_guard lock(mu);
      stalled = false;
      gone = false;
      seenSince = Clock::now();
    }
    emit(PortEvent::Restored);
    return kLongIdle;
  }
};

class PortTarget::Queue : public platform::Worker<Item> {
 public:
  using platform::Worker<Item>::Worker;
};

PortTarget::PortTarget(std::string role, std::string threadName, std::shared_ptr<layers::Out> port,
                       PortTargetOptions options, std::function<void(PortEvent)> onEvent)
    : role_(std::move(role)), core_(std::make_shared<Core>()) {
  core_->port = std::move(port);
  core_->opt = options;
  core_->onEvent = std::move(onEvent);
  core_->seenSince = Clock::now();
  queue_ = std::make_unique<Queue>(
      std::move(threadName), options.capacity,
      [core = core_](Item& item, Queue::Control& ctl) {
        if (item.kind == Item::Kind::Message) {
          (void)core->deliver(item.msg, item.at, ctl);
          return;
        }
        if (item.kind == Item::Kind::ClosePort) {
          // On this thread: a layer whose close never returns holds only it.
          (void)core->port->Close();
          return;
        }
        // What the port still holds for later would sound after the
        // silence: it goes first, and the silence at once.
        core->port->Drop();
        const auto& block = item.kind == Item::Kind::Silence ? SilenceBlock() : NoteOffBurst();
        for (const midilib::Message& m : block) {
          if (!core->deliver(m, std::nullopt, ctl)) return;
        }
      },
      [core = core_](Queue::Control&) { return core->idle(); });
  core_->wake = queue_->Waker();
  core_->port->OnGone([weak = std::weak_ptr<Core>(core_)] {
    if (auto core = weak.lock()) {
      std::function<void()> wake;
      {
        std::lock_guard lock(core->mu);
        core->goneNoticed = true;
        wake = core->wake;
      }
      if (wake) wake();
    }
  });
}

PortTarget::~PortTarget() {
  (void)Close(Clock::now() + std::chrono::seconds(1));
}

void PortTarget::Send(std::span<const midilib::Message> block) {
  SendAt(block, Clock::now());
}

void PortTarget::SendAt(std::span<const midilib::Message> block, Clock::time_point due) {
  {
    std::lock_guard lock(core_->mu);
    if (core_->stalled || core_->closing) return;
  }
  (void)queue_->PushEach(block, [due](const midilib::Message& m) {
    return Item{Item::Kind::Message, m, due};
  });
}

void PortTarget::Silence() {
  {
    std::lock_guard lock(core_->mu);
    if (core_->stalled || core_->closing) return;
  }
  (void)queue_->PushOrReplace(Item{Item::Kind::Silence, {}, Clock::now()});
}

void PortTarget::Release() {
  {
    std::lock_guard lock(core_->mu);
    if (core_->stalled || core_->closing) return;
  }
  (void)queue_->PushOrReplace(Item{Item::Kind::NoteOffs, {}, Clock::now()});
}

bool PortTarget::Flush(Clock::time_point deadline) {
  return queue_->WaitIdle(deadline);
}

void PortTarget::Check(Clock::time_point now) {
  const bool busy = queue_->Busy();
  bool idle = false;
  {
    std::lock_guard lock(core_->mu);
    if (core_->closing) return;
    if (!busy || core_->stalled || core_->delivered != core_->seen) {
      core_->seen = core_->delivered;
      core_->seenSince = now;
      idle = !busy;
      if (!idle) return;
    } else if (now - core_->seenSince < core_->opt.stallAfter) {
      return;
    } else {
      (void)core_->stallLocked(false);
    }
  }
  if (idle) {
    core_->port->Rest();
    return;
  }
  queue_->Clear();
  queue_->Wake();
  core_->emit(PortEvent::Stalled);
}

bool PortTarget::Close(Clock::time_point deadline) {
  if (closed_) return closedCleanly_;
  closed_ = true;
  {
    std::lock_guard lock(core_->eventMu);
    core_->onEvent = nullptr;
  }
  {
    std::lock_guard lock(core_->mu);
    core_->closing = true;
  }
  // The close goes behind what waits; when the queue is full, what waits
  // gives way to it.
  (void)queue_->PushOrReplace(Item{Item::Kind::ClosePort, {}, Clock::now()});
  closedCleanly_ = queue_->Stop(deadline, Queue::Drain::Yes);
  return closedCleanly_;
}

bool PortTarget::KeepsTime() const {
  return core_->port->KeepsTime();
}

bool PortTarget::Stalled() const {
  std::lock_guard lock(core_->mu);
  return core_->stalled;
}

}  // namespace tembro::deliver
