#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/left_behind.h"
#include "platform/thread_name.h"

namespace platform {

// The program's one way to run work on a thread of its own: a named thread
// that takes items from a bounded queue, in the order they were pushed, and
// hands each to a handler.
//
// - Producers never wait: Push into a full queue is refused (and counted).
// - The handler may wait with Control::Sleep, which Stop and Wake cut short.
// - With an idle handler, the thread calls it whenever the queue is empty and
//   then sleeps as long as it asks (periodic work: retries, a watchdog).
// - Stop is bounded: a handler still inside a call at the deadline (a MIDI or
//   audio library that never returns) is left behind with everything the
//   worker holds (LeaveBehind), and Stop returns false.
//
// Every public call is safe from any thread; the handlers run on the
// worker's thread.
template <typename Item>
class Worker {
 public:
  using Clock = std::chrono::steady_clock;
  class Control;
  // Handlers get the worker's Control; they must hold what they use by shared
  // ownership (never the worker's owner by reference): a handler left behind
  // outlives its owner.
  using Handler = std::function<void(Item&, Control&)>;
  // Returns how long to sleep before it is called again (unless an item or
  // Wake comes first).
  using IdleHandler = std::function<std::chrono::nanoseconds(Control&)>;

  // What a handler may do while it runs, on the worker's thread.
  class Control {
   public:
    // Sleeps `d`, or until Stop or Wake. False when the worker is stopping.
    bool Sleep(std::chrono::nanoseconds d) {
      auto& st = static_cast<State&>(*this);
      std::unique_lock lock(st.mu);
      st.cv.wait_for(lock, d, [&st] { return st.stopping || st.woken; });
      st.woken = false;
      return !st.stopping;
    }
    // Whether Stop has begun.
    bool Stopping() const {
      const auto& st = static_cast<const State&>(*this);
      std::lock_guard lock(st.mu);
      return st.stopping;
    }
    // Whether Stop has begun and its deadline has passed: a handler that
    // keeps retrying should give up.
    bool PastDeadline() const {
      const auto& st = static_cast<const State&>(*this);
      std::lock_guard lock(st.mu);
      return st.stopping && Clock::now() >= st.deadline;
    }

   protected:
    Control() = default;
  };

  // Starts the thread `name` ("tembro-..."). `capacity`: items that may wait.
  Worker(std::string name, std::size_t capacity, Handler handle, IdleHandler idle = nullptr)
      : st_(std::make_shared<State>()) {
    st_->name = std::move(name);
    st_->capacity = capacity;
    st_->handle = std::move(handle);
    st_->idle = std::move(idle);
    try {
      thread_ = std::thread([st = st_] { st->run(); });
    } catch (const std::system_error&) {
      // No thread: nothing is ever handled; pushes are refused.
      std::lock_guard lock(st_->mu);
      st_->stopping = true;
      st_->finished = true;
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Stops without handling what waits, within a second.
  ~Worker() { (void)Stop(Clock::now() + std::chrono::seconds(1), Drain::No); }

  // Queues `item`; false when the queue is full or the worker stops.
  bool Push(Item item) {
    std::lock_guard lock(st_->mu);
    if (st_->stopping || st_->queue.size() >= st_->capacity) {
      ++st_->dropped;
      return false;
    }
    st_->queue.push_back(std::move(item));
    st_->cv.notify_all();
    return true;
  }

  // Queues `make(x)` for every x of `range`, all or nothing (false when they
  // do not all fit, or the worker stops); no other push comes between them.
  template <typename Range, typename Make>
  bool PushEach(const Range& range, Make make) {
    std::lock_guard lock(st_->mu);
    const std::size_t n = std::size(range);
    if (st_->stopping || st_->queue.size() + n > st_->capacity) {
      st_->dropped += n;
      return false;
    }
    for (const auto& x : range) st_->queue.push_back(make(x));
    st_->cv.notify_all();
    return true;
  }

  // Queues `item` behind what waits; when the queue is full, what waits is
  // dropped first (what a silence does: it must get through, and what was
  // due before it no longer matters then). False once stopping.
  bool PushOrReplace(Item item) {
    std::lock_guard lock(st_->mu);
    if (st_->stopping) return false;
    if (st_->queue.size() >= st_->capacity) st_->queue.clear();
    st_->queue.push_back(std::move(item));
    st_->cv.notify_all();
    return true;
  }

  // Drops everything that waits and queues `item` alone. False once
  // stopping.
  bool Replace(Item item) {
    std::lock_guard lock(st_->mu);
    if (st_->stopping) return false;
    st_->queue.clear();
    st_->queue.push_back(std::move(item));
    st_->woken = true;
    st_->cv.notify_all();
    return true;
  }

  // Drops everything that waits.
  void Clear() {
    std::lock_guard lock(st_->mu);
    st_->queue.clear();
    st_->cv.notify_all();
  }

  // Cuts a Sleep of the handler (or of the idle wait) short.
  void Wake() {
    std::lock_guard lock(st_->mu);
    st_->woken = true;
    st_->cv.notify_all();
  }

  // A call that does what Wake does, for as long as the worker's thread
  // exists, and nothing afterwards; it holds nothing of the worker alive.
  std::function<void()> Waker() const {
    return [weak = std::weak_ptr<State>(st_)] {
      if (auto st = weak.lock()) {
        std::lock_guard lock(st->mu);
        st->woken = true;
        st->cv.notify_all();
      }
    };
  }

  // Waits until nothing waits and no item is in hand, at most until
  // `deadline`; true when so.
  bool WaitIdle(Clock::time_point deadline) const {
    std::unique_lock lock(st_->mu);
    return st_->cv.wait_until(lock, deadline, [this] {
      return st_->finished || st_->idleLocked();
    }) && st_->idleLocked();
  }

  enum class Drain { No, Yes };
  // Ends the thread. Drain::Yes handles what waits first (until the
  // deadline); Drain::No drops it. True when the thread ended by the
  // deadline; otherwise it is left behind, with the worker's state, and
  // false comes back. A second call returns the first one's result.
  bool Stop(Clock::time_point deadline, Drain drain) {
    if (stopped_) return joined_;
    stopped_ = true;
    {
      std::lock_guard lock(st_->mu);
      st_->stopping = true;
      st_->deadline = deadline;
      if (drain == Drain::No) st_->queue.clear();
      st_->cv.notify_all();
    }
    bool done = false;
    {
      std::unique_lock lock(st_->mu);
      done = st_->cv.wait_until(lock, deadline, [this] { return st_->finished; });
    }
    if (!thread_.joinable()) return joined_ = done;
    if (done) {
      thread_.join();
      return joined_ = true;
    }
    thread_.detach();
    LeaveBehind(st_->name + ": a call that never returned", st_);
    return joined_ = false;
  }

  // Whether Stop has begun.
  bool Stopping() const { return st_->Stopping(); }
  // Items handled so far (for a watchdog: no progress while busy = stuck).
  uint64_t Handled() const {
    std::lock_guard lock(st_->mu);
    return st_->handled;
  }
  // Whether items wait or one is in hand.
  bool Busy() const {
    std::lock_guard lock(st_->mu);
    return !st_->idleLocked();
  }
  // Pushes refused so far.
  uint64_t Dropped() const {
    std::lock_guard lock(st_->mu);
    return st_->dropped;
  }

 private:
  struct State : Control {
    std::string name;
    std::size_t capacity = 0;
    Handler handle;
    IdleHandler idle;
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::deque<Item> queue;
    bool inHand = false;
    bool woken = false;
    bool stopping = false;
    bool finished = false;
    Clock::time_point deadline;
    uint64_t handled = 0;
    uint64_t dropped = 0;

    bool idleLocked() const { return queue.empty() && !inHand; }

    void run() {
      NameThisThread(name);
      std::unique_lock lock(mu);
      for (;;) {
        if (stopping && (queue.empty() || Clock::now() >= deadline)) break;
        if (queue.empty()) {
          if (idle) {
            lock.unlock();
            const std::chrono::nanoseconds pause = idle(*this);
            lock.lock();
            cv.wait_for(lock, pause, [this] { return stopping || woken || !queue.empty(); });
          } else {
            cv.wait(lock, [this] { return stopping || woken || !queue.empty(); });
          }
          woken = false;
          continue;
        }
        Item item = std::move(queue.front());
        queue.pop_front();
        inHand = true;
        lock.unlock();
        handle(item, *this);
        lock.lock();
        inHand = false;
        ++handled;
        cv.notify_all();
      }
      queue.clear();
      finished = true;
      cv.notify_all();
    }
  };

  std::shared_ptr<State> st_;
  std::thread thread_;
  bool stopped_ = false;
  bool joined_ = true;
};

}  // namespace platform
