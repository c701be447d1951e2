#include "play/sequencer.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "midilib/builders.h"
#include "play/chase.h"
#include "play/deadline_timer.h"

namespace tembro::play {
namespace {

constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllSoundOff = 120;

}  // namespace

struct Sequencer::Thread {
  std::thread thread;
  std::atomic<bool> done{false};
};

Sequencer::Sequencer(deliver::Output& output) : output_(output) {}

Sequencer::~Sequencer() {
  {
    std::lock_guard lock(mu_);
    if (state_ == State::Playing) {
      state_ = State::Stopped;
      pos_ = 0;
      endRunLocked();
      silence();
    }
  }
  std::lock_guard lock(threadsMu_);
  for (auto& t : threads_) t->thread.join();
  threads_.clear();
}

void Sequencer::SetEvents(load::PlaybackList events) {
  auto timeline = std::make_shared<const play::Timeline>(std::move(events));
  std::lock_guard lock(mu_);
  timeline_ = std::move(timeline);
  if (state_ == State::Stopped) {
    pos_ = 0;
    place_ = Duration{0};
  }
}

void Sequencer::SetLoop(bool on) {
  std::lock_guard lock(mu_);
  looping_ = on;
}

State Sequencer::GetState() const {
  std::lock_guard lock(mu_);
  return state_;
}

Sequencer::Duration Sequencer::Position() const {
  std::lock_guard lock(mu_);
  if (!timeline_) return Duration{0};
  if (state_ == State::Playing && anchored_) {
    const auto played = std::chrono::duration_cast<Duration>(Clock::now() - anchor_);
    return std::min(play::AddSaturated(anchorPlace_, play::FileTime(played, anchorTempo_)),
                    timeline_->Total());
  }
  return place_;
}

Sequencer::Duration Sequencer::Total() const {
  std::lock_guard lock(mu_);
  return timeline_ ? timeline_->Total() : Duration{0};
}

void Sequencer::SetShaping(play::Shaping s) {
  std::lock_guard sending(sendMu_);
  for (const midilib::Message& m : shaper_.Set(s)) (void)output_.Send(m);
}

play::Shaping Sequencer::GetShaping() const {
  std::lock_guard sending(sendMu_);
  return shaper_.Get();
}

void Sequencer::SetTempo(int percent) {
  percent = std::clamp(percent, play::kMinTempo, play::kMaxTempo);
  std::shared_ptr<platform::StopSignal> stop;
  bool chase = true;
  {
    std::lock_guard lock(mu_);
    if (percent == tempo_) return;
    tempo_ = percent;
    if (state_ != State::Playing) return;
    // The run at the old tempo ends where it is, and a new one goes on from
    // that place, anchored now. A run that has not sent its chase yet starts
    // over with it.
    if (anchored_) {
      const auto played = std::chrono::duration_cast<Duration>(Clock::now() - anchor_);
      place_ = std::min(play::AddSaturated(anchorPlace_, play::FileTime(played, anchorTempo_)),
                        timeline_->Total());
      if (pos_ > 0) place_ = std::max(place_, timeline_->TimeOf(static_cast<size_t>(pos_ - 1)));
      chase = false;
    }
    endRunLocked();
    stop = std::make_shared<platform::StopSignal>();
    runStop_ = stop;
  }
  startThread(stop, chase);
}

int Sequencer::GetTempo() const {
  std::lock_guard lock(mu_);
  return tempo_;
}

void Sequencer::notifyState(State s) {
  if (OnStateChanged) OnStateChanged(s);
}

void Sequencer::allNotesOff() {
  output_.AllNotesOff();
}

void Sequencer::silence() {
  allNotesOff();
  {
    std::lock_guard sending(sendMu_);
    shaper_.Forget();
  }
  for (uint8_t channel = 0; channel < 16; ++channel) {
    (void)output_.Send(midilib::channelMessage2(channel, 0xB, kSustain, 0));
    (void)output_.Send(midilib::channelMessage2(channel, 0xB, kAllSoundOff, 0));
  }
}

void Sequencer::endRunLocked() {
  if (runStop_) runStop_->Fire();
  anchored_ = false;
  // A send already under way finishes before anything else goes out.
  std::lock_guard sending(sendMu_);
}

bool Sequencer::isCurrentLocked(const platform::StopSignal* stop) const {
  return state_ == State::Playing && runStop_.get() == stop && !stop->Fired();
}

void Sequencer::Play() {
  std::shared_ptr<platform::StopSignal> stop;
  {
    std::lock_guard lock(mu_);
    if (state_ == State::Playing || !timeline_) return;
    state_ = State::Playing;
    stop = std::make_shared<platform::StopSignal>();
    runStop_ = stop;
  }
  notifyState(State::Playing);
  startThread(stop);
}

void Sequencer::startThread(const std::shared_ptr<platform::StopSignal>& stop, bool chase) {
  std::lock_guard lock(threadsMu_);
  std::erase_if(threads_, [](std::unique_ptr<Thread>& t) {
    if (!t->done.load(std::memory_order_acquire)) return false;
    t->thread.join();
    return true;
  });
  auto t = std::make_unique<Thread>();
  Thread* self = t.get();
  try {
    t->thread = std::thread([this, stop, self, chase] {
      run(stop, chase);
      self->done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread: the run ends at once, as at the end of its list.
    std::lock_guard seqLock(mu_);
    if (isCurrentLocked(stop.get())) {
      state_ = State::Stopped;
      pos_ = 0;
      place_ = Duration{0};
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
  silence();
  notifyState(State::Paused);
}

void Sequencer::Stop() {
  std::lock_guard lock(mu_);
  if (state_ == State::Stopped) return;
  const State old = state_;
  state_ = State::Stopped;
  pos_ = 0;
  place_ = Duration{0};
  if (old == State::Playing) endRunLocked();
  silence();
  notifyState(State::Stopped);
}

void Sequencer::Seek(Duration t) {
  std::shared_ptr<platform::StopSignal> stop;
  {
    std::lock_guard lock(mu_);
    if (!timeline_) return;
    t = std::clamp(t, Duration{0}, timeline_->Total());
    if (state_ == State::Playing) {
      endRunLocked();
      silence();
    }
    pos_ = static_cast<int64_t>(timeline_->IndexAt(t));
    place_ = t;
    if (state_ != State::Playing) return;
    stop = std::make_shared<platform::StopSignal>();
    runStop_ = stop;
  }
  startThread(stop);
}

bool Sequencer::sendBlock(const platform::StopSignal* stop,
                          const std::vector<midilib::Message>& messages) {
  std::unique_lock sending(sendMu_, std::defer_lock);
  {
    std::lock_guard lock(mu_);
    if (!isCurrentLocked(stop)) return false;
    if (!messages.empty()) sending.lock();
  }
  for (const midilib::Message& m : messages) (void)output_.Send(m);
  return true;
}

void Sequencer::run(std::shared_ptr<platform::StopSignal> stop, bool chase) {
  DeadlineTimer::TuneThread();
  DeadlineTimer timer;
  // Each event is due at the anchor plus its time from the anchor's place,
  // so late wake-ups and send times do not add up over the list.
  bool fresh = true;  // a new anchor is due: chase, then anchor
  Clock::time_point anchor;
  Duration anchorPlace{0};
  int anchorTempo = play::kNormalTempo;
  // The time of the last event handled (before the first: of the event
  // before the place) from the anchor's place; negative after a seek into a
  // gap between events.
  Duration since{0};
  Duration waitedTo{0};

  for (;;) {
    std::shared_ptr<const play::Timeline> timeline;
    int64_t p = 0;
    bool loop = false;
    Duration place{0};
    int tempo = play::kNormalTempo;
    {
      std::lock_guard lock(mu_);
      if (!isCurrentLocked(stop.get())) return;
      timeline = timeline_;
      p = pos_;
      loop = looping_;
      place = place_;
      tempo = tempo_;
    }
    const int64_t n = timeline ? static_cast<int64_t>(timeline->Size()) : 0;

    if (p >= n) {
      std::lock_guard lock(mu_);
      if (!isCurrentLocked(stop.get())) return;
      if (!loop || n == 0) {
        state_ = State::Stopped;
        pos_ = 0;
        place_ = Duration{0};
        anchored_ = false;
        // Reported with the lock held, as Pause and Stop do: a Play right
        // after cannot report Playing before this Stopped.
        notifyState(State::Stopped);
        return;
      }
      pos_ = 0;
      place_ = Duration{0};
      anchored_ = false;
      p = 0;
      place = Duration{0};
      fresh = true;
      chase = true;
    }

    const std::vector<load::PlaybackEvent>& list = *timeline->Events();
    if (fresh) {
      if (chase &&
          !sendBlock(stop.get(), play::Chase(list, static_cast<size_t>(p), timeline->Channels()))) {
        return;
      }
      anchor = Clock::now();
      anchorTempo = tempo;
      anchorPlace = place;
      since = (p == 0 ? Duration{0} : timeline->TimeOf(static_cast<size_t>(p - 1))) - place;
      waitedTo = Duration{0};
      fresh = false;
      std::lock_guard lock(mu_);
      if (!isCurrentLocked(stop.get())) return;
      anchored_ = true;
      anchor_ = anchor;
      anchorPlace_ = anchorPlace;
      anchorTempo_ = anchorTempo;
    }

    const load::PlaybackEvent& e = list[static_cast<size_t>(p)];
    since = play::AddSaturated(since, std::max(e.Delta, Duration{0}));
    if (since > waitedTo) {
      // A time beyond what the clock can hold (a file may ask for centuries)
      // waits until the run is stopped instead of wrapping into the past.
      const auto wall = play::WallTime(since, anchorTempo);
      const auto room = Clock::time_point::max() - anchor;
      const auto deadline = wall < room ? anchor + wall : Clock::time_point::max();
      if (timer.WaitUntil(deadline, *stop)) return;
      waitedTo = since;
    }

    std::unique_lock sending(sendMu_, std::defer_lock);
    {
      std::lock_guard lock(mu_);
      if (!isCurrentLocked(stop.get())) return;
      pos_ = p + 1;
      place_ = play::AddSaturated(anchorPlace, since);
      if (!e.RawData.empty()) sending.lock();
    }
    if (sending.owns_lock()) {
      for (const midilib::Message& m : shaper_.Shape(e.RawData)) (void)output_.Send(m);
      sending.unlock();
    }
    if (OnProgress) OnProgress(p, n);
  }
}

}  // namespace tembro::play
