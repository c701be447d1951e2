#include "sequencer/sequencer.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "sequencer/deadline_timer.h"

namespace tembro::sequencer {

struct Sequencer::Thread {
  std::thread thread;
  std::atomic<bool> done{false};
};

Sequencer::Sequencer(midi::Output& output) : output_(output) {}

std::unique_ptr<Sequencer> Sequencer::New(midi::Output& output) {
  return std::make_unique<Sequencer>(output);
}

Sequencer::~Sequencer() {
  {
    std::lock_guard lock(mu_);
    if (state_ == State::Playing) {
      state_ = State::Stopped;
      pos_ = 0;
      endRunLocked();
      allNotesOff();
    }
  }
  std::lock_guard lock(threadsMu_);
  for (auto& t : threads_) t->thread.join();
  threads_.clear();
}

void Sequencer::SetEvents(midi::EventList events) {
  std::lock_guard lock(mu_);
  events_ = std::move(events);
}

void Sequencer::SetLoop(bool on) {
  std::lock_guard lock(mu_);
  looping_ = on;
}

State Sequencer::GetState() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Sequencer::notifyState(State s) {
  if (OnStateChanged) OnStateChanged(s);
}

void Sequencer::allNotesOff() {
  output_.AllNotesOff();
}

void Sequencer::endRunLocked() {
  if (stopChan_) stopChan_->Fire();
  // An event send already under way finishes before anything else goes out.
  std::lock_guard sending(sendMu_);
}

bool Sequencer::isCurrentLocked(const platform::StopSignal* stop) const {
  return state_ == State::Playing && stopChan_.get() == stop && !stop->Fired();
}

void Sequencer::Play() {
  std::shared_ptr<platform::StopSignal> stop;
  {
    std::lock_guard lock(mu_);
    if (state_ == State::Playing || !events_) return;
    if (state_ == State::Stopped) pos_ = 0;
    state_ = State::Playing;
    stop = std::make_shared<platform::StopSignal>();
    stopChan_ = stop;
  }
  notifyState(State::Playing);

  std::lock_guard lock(threadsMu_);
  std::erase_if(threads_, [](std::unique_ptr<Thread>& t) {
    if (!t->done.load(std::memory_order_acquire)) return false;
    t->thread.join();
    return true;
  });
  auto t = std::make_unique<Thread>();
  Thread* self = t.get();
  try {
    t->thread = std::thread([this, stop, self] {
      loop_(stop);
      self->done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread: the run ends at once, as at the end of its list.
    std::lock_guard seqLock(mu_);
    if (isCurrentLocked(stop.get())) {
      state_ = State::Stopped;
      pos_ = 0;
      notifyState(State::Stopped);
    }
    return;
  }
  threads_.push_back(std::move(t));
}

void Sequencer::Pause() {
  std::lock_guard lock(mu_);
  if (state_ != State::Playing) return;
  state_ = State::Paused;
  endRunLocked();
  allNotesOff();
  notifyState(State::Paused);
}

void Sequencer::Stop() {
  std::lock_guard lock(mu_);
  if (state_ == State::Stopped) return;
  const State old = state_;
  state_ = State::Stopped;
  pos_ = 0;
  if (old == State::Playing) endRunLocked();
  allNotesOff();
  notifyState(State::Stopped);
}

void Sequencer::loop_(std::shared_ptr<platform::StopSignal> stop) {
  using Clock = std::chrono::steady_clock;
  DeadlineTimer::TuneThread();
  DeadlineTimer timer;
  // Each event is due at the anchor plus the deltas since it, so late
  // wake-ups and send times do not add up over the list.
  Clock::time_point anchor = Clock::now();
  std::chrono::nanoseconds sinceAnchor{0};

  for (;;) {
    midi::EventList list;
    int64_t p = 0;
    bool loop = false;
    {
      std::lock_guard lock(mu_);
      if (!isCurrentLocked(stop.get())) return;
      list = events_;
      p = pos_;
      loop = looping_;
    }
    const int64_t n = list ? static_cast<int64_t>(list->size()) : 0;

    if (p >= n) {
      std::lock_guard lock(mu_);
      if (!isCurrentLocked(stop.get())) return;
      if (!loop || n == 0) {
        state_ = State::Stopped;
        pos_ = 0;
        // Reported with the lock held, as Pause and Stop do: a Play right
        // after cannot report Playing before this Stopped.
        notifyState(State::Stopped);
        return;
      }
      pos_ = 0;
      p = 0;
      anchor = Clock::now();
      sinceAnchor = std::chrono::nanoseconds(0);
    }

    const midi::Event& e = (*list)[static_cast<size_t>(p)];
    if (e.Delta.count() > 0) {
      // A gap longer than the clock can hold (a file may ask for centuries)
      // waits until the run is stopped instead of wrapping into the past.
      const auto room = Clock::time_point::max() - (anchor + sinceAnchor);
      sinceAnchor = e.Delta < room ? sinceAnchor + e.Delta : Clock::time_point::max() - anchor;
      if (timer.WaitUntil(anchor + sinceAnchor, *stop)) return;
    }

    std::unique_lock sending(sendMu_, std::defer_lock);
    {
      std::lock_guard lock(mu_);
      if (!isCurrentLocked(stop.get())) return;
      pos_ = p + 1;
      if (!e.RawData.empty()) sending.lock();
    }
    if (sending.owns_lock()) {
      (void)output_.Send(e.RawData);
      sending.unlock();
    }
    if (OnProgress) OnProgress(p, n);
  }
}

}  // namespace tembro::sequencer
