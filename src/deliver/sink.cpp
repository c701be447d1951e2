#include "deliver/sink.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "deliver/layers/errors.h"
#include "deliver/layers/port.h"

namespace tembro::deliver {

using Clock = std::chrono::steady_clock;
using tembro::layers::ErrPortBusy;
using tembro::layers::ErrPortClosed;
using tembro::layers::ErrPortGone;

const platform::Error& ErrOutputStalled() {
  static const platform::Error kErr = platform::Error::New("MIDI output stopped responding");
  return kErr;
}

namespace {
// How soon a port that is full is offered the message again.
constexpr std::chrono::milliseconds kBusyRetry{1};
}  // namespace

struct Sink::State {
  std::shared_ptr<tembro::layers::Out> port;
  SinkOptions opt;

  std::mutex pushMu;  // one producer's block at a time; taken before mu
  std::mutex mu;
  std::condition_variable work;   // the sender: messages, stalls, closing
  std::condition_variable room;   // producers and Flush: progress
  std::condition_variable watch;  // the watchdog: activity, closing
  std::deque<midilib::Message> queue;
  bool inFlight = false;  // the sender holds a message taken from the queue
  uint64_t progress = 0;  // port calls that returned (other than busy)
  bool stalled = false;
  bool gone = false;         // stalled because the MIDI layer went away
  bool goneNoticed = false;  // the port said its layer went away
  bool watchIdle = false;    // the watchdog sleeps until woken
  bool closing = false;
  bool senderDone = false;
  Clock::time_point closeDeadline;

  std::mutex eventMu;  // held while onEvent runs
  std::function<void(SinkEvent)> onEvent;

  bool busyLocked() const { return !stalled && (inFlight || !queue.empty()); }

  void emit(SinkEvent e) {
    std::lock_guard lock(eventMu);
    if (onEvent) onEvent(e);
  }

  // With mu held: drops what waits and wakes everyone. The caller emits.
  void stallLocked(bool layerGone) {
    stalled = true;
    gone = gone || layerGone;
    queue.clear();
    room.notify_all();
    work.notify_all();
  }

  void sender();
  void watchdog();
  // Sends one message, offering it again while the port is full. Returns the
  // port's last answer.
  platform::Error deliver(const midilib::Message& m);
  bool reopen();
};

platform::Error Sink::State::deliver(const midilib::Message& m) {
  for (;;) {
    platform::Error err = port->Send(m.Bytes());
    if (!platform::Is(err, ErrPortBusy())) return err;
    std::unique_lock lock(mu);
    // A stalled port is not waited for at Close.
    if (closing && (stalled || Clock::now() >= closeDeadline)) return err;
    // Stalled: the message stays, offered again now and then; when the port
    // takes it, the sink is back. Closing offers it until the deadline.
    const bool wasClosing = closing;
    const auto pause = stalled && !closing ? opt.retryEvery : kBusyRetry;
    work.wait_for(lock, pause, [this, wasClosing] { return closing != wasClosing; });
    if (closing && Clock::now() >= closeDeadline) return err;
  }
}

bool Sink::State::reopen() {
  // A port whose layer went away is released and opened anew under its name.
  (void)port->Close();
  return !port->Open();
}

void Sink::State::sender() {
  std::unique_lock lock(mu);
  for (;;) {
    if (goneNoticed) {
      goneNoticed = false;
      const bool was = stalled;
      stallLocked(true);
      if (!was && !closing) {
        lock.unlock();
        emit(SinkEvent::Stalled);
        lock.lock();
      }
      continue;
    }
    if (gone && !closing) {
      // The first try comes a retryEvery after the layer went: the layer's
      // own threads are still winding down at first, and releasing the
      // client under them is a race inside the JACK library.
      work.wait_for(lock, opt.retryEvery, [this] { return closing || goneNoticed; });
      if (closing || goneNoticed) continue;
      lock.unlock();
      const bool back = reopen();
      lock.lock();
      if (back) {
        stalled = false;
        gone = false;
        room.notify_all();
        lock.unlock();
        emit(SinkEvent::Restored);
        lock.lock();
      }
      continue;
    }
    if (queue.empty() || (closing && Clock::now() >= closeDeadline)) {
      if (closing) break;
      work.wait(lock, [this] { return !queue.empty() || closing || goneNoticed; });
      continue;
    }
    midilib::Message m = std::move(queue.front());
    queue.pop_front();
    inFlight = true;
    lock.unlock();
    platform::Error err = deliver(m);
    lock.lock();
    inFlight = false;
    std::optional<SinkEvent> event;
    if (platform::Is(err, ErrPortGone())) {
      if (!stalled) event = SinkEvent::Stalled;
      stallLocked(true);
    } else if (!platform::Is(err, ErrPortBusy())) {
      ++progress;
      if (stalled) {
        stalled = false;
        event = SinkEvent::Restored;
      }
    }
    room.notify_all();
    if (event && !closing) {
      lock.unlock();
      emit(*event);
      lock.lock();
    }
  }
  lock.unlock();
  (void)port->Close();
  lock.lock();
  senderDone = true;
  room.notify_all();
}

void Sink::State::watchdog() {
  const auto tick = std::max(opt.stallAfter / 4, std::chrono::milliseconds(1));
  std::unique_lock lock(mu);
  uint64_t seen = progress;
  Clock::time_point since = Clock::now();
  while (!closing) {
    if (!busyLocked()) {
      watchIdle = true;
      watch.wait(lock, [this] { return closing || busyLocked(); });
      watchIdle = false;
      seen = progress;
      since = Clock::now();
      continue;
    }
    watch.wait_for(lock, tick, [this] { return closing; });
    const auto now = Clock::now();
    if (progress != seen || !busyLocked()) {
      seen = progress;
      since = now;
      continue;
    }
    if (now - since >= opt.stallAfter) {
      stallLocked(false);
      lock.unlock();
      emit(SinkEvent::Stalled);
      lock.lock();
    }
  }
}

Sink::Sink(std::shared_ptr<tembro::layers::Out> port, SinkOptions options,
           std::function<void(SinkEvent)> onEvent)
    : port_(port), st_(std::make_shared<State>()) {
  st_->port = std::move(port);
  st_->opt = options;
  st_->onEvent = std::move(onEvent);
  // Each thread holds the state, so a sender left behind at Close keeps
  // what it uses.
  st_->port->OnGone([weak = std::weak_ptr<State>(st_)] {
    if (auto st = weak.lock()) {
      std::lock_guard lock(st->mu);
      st->goneNoticed = true;
      st->work.notify_all();
    }
  });
  sender_ = std::thread([st = st_] { st->sender(); });
  watchdog_ = std::thread([st = st_] { st->watchdog(); });
}

Sink::~Sink() {
  Close(Clock::now() + std::chrono::seconds(1));
}

bool Sink::Stalled() const {
  std::lock_guard lock(st_->mu);
  return st_->stalled;
}

platform::Error Sink::Push(std::span<const midilib::Message> block) {
  State& st = *st_;
  std::lock_guard producer(st.pushMu);
  std::unique_lock lock(st.mu);
  for (const midilib::Message& m : block) {
    if (st.closing) return ErrPortClosed();
    if (st.stalled) return ErrOutputStalled();
    if (st.queue.size() >= st.opt.capacity) {
      st.room.wait(lock,
                   [&st] { return st.closing || st.stalled || st.queue.size() < st.opt.capacity; });
      if (st.closing) return ErrPortClosed();
      if (st.stalled) return ErrOutputStalled();
    }
    const bool wasEmpty = st.queue.empty();
    st.queue.push_back(m);
    if (wasEmpty) st.work.notify_one();
    if (st.watchIdle) st.watch.notify_one();
  }
  return {};
}

bool Sink::Flush(Clock::time_point deadline) {
  State& st = *st_;
  std::unique_lock lock(st.mu);
  const bool ok = st.room.wait_until(lock, deadline, [&st] {
    return (st.queue.empty() && !st.inFlight) || st.stalled || st.senderDone;
  });
  return ok && st.queue.empty() && !st.inFlight;
}

bool Sink::Close(Clock::time_point deadline) {
  if (closed_) return closedCleanly_;
  closed_ = true;
  State& st = *st_;
  {
    std::lock_guard lock(st.eventMu);
    st.onEvent = nullptr;
  }
  {
    std::lock_guard lock(st.mu);
    st.closing = true;
    st.closeDeadline = deadline;
    st.work.notify_all();
    st.watch.notify_all();
    st.room.notify_all();
  }
  watchdog_.join();
  bool done = false;
  {
    std::unique_lock lock(st.mu);
    done = st.room.wait_until(lock, deadline, [&st] { return st.senderDone; });
  }
  if (done) {
    sender_.join();
  } else {
    // Stuck inside the port (a blocking send into a layer that never
    // drains): joining would wait for ever. The thread owns its state.
    sender_.detach();
    closedCleanly_ = false;
  }
  return closedCleanly_;
}

}  // namespace tembro::deliver
