#include "play/sequencer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/stop_signal.h"
#include "play/chase.h"
#include "play/deadline_timer.h"

namespace tembro::play {

// Everything the playback thread touches, shared with it so that a thread
// left behind inside the outlet never reaches a destroyed Sequencer.
struct Sequencer::Core {
  using Clock = std::chrono::steady_clock;

  Core(Outlet& o, std::shared_ptr<Outlet> keep, const std::function<void(State)>* notice,
       const std::function<void()>* ended)
      : kept(std::move(keep)), outlet(o), onState(notice), onEnded(ended) {}

  // The outlet when the Sequencer shares it: kept as long as this thread may
  // send, also when it is left behind.
  std::shared_ptr<Outlet> kept;
  Outlet& outlet;
  // The owner's OnStateChanged and OnEnded.
  const std::function<void(State)>* onState;
  const std::function<void()>* onEnded;

  mutable std::mutex mu;
  // Notified when `sending` turns false.
  std::condition_variable sendDone;
  State state = State::Stopped;
  // Fired when the current run ends; a new one for each run.
  std::shared_ptr<platform::StopSignal> runStop;
  // The current run while the playback thread has not taken it yet, and
  // whether it begins with the chase (not when it only takes over from a run
  // at another tempo).
  std::shared_ptr<platform::StopSignal> pending;
  bool pendingChase = true;
  std::shared_ptr<const play::Timeline> timeline;
  bool looping = false;
  // Index of the next event to play.
  int64_t pos = 0;
  // The place as time from the start of the list: where the next run goes on
  // (the time of the last event handled, or where a seek or the start put it).
  Duration place{0};
  // While a run plays, once it has sent its chase: when it started counting
  // and from which place, for Position.
  bool anchored = false;
  Clock::time_point anchor{};
  Duration anchorPlace{0};
  // Percent of the list's speed; the run's own copy is anchorTempo.
  int tempo = play::kNormalTempo;
  int anchorTempo = play::kNormalTempo;
  // The playback thread is inside Outlet::Send (without the lock).
  bool sending = false;
  // Silences asked for during that Send (Pause then Stop at once asks for
  // two, as when nothing is being sent), made by the playback thread when it
  // returns.
  int silencesOwed = 0;
  // The Sequencer is gone while its playback thread was left behind inside
  // the outlet, which may be gone too: nothing more goes out.
  bool ownerGone = false;
  // Used with the lock held while nothing is being sent, and by the playback
  // thread for the block it sends.
  play::Shaper shaper;

  // Playback thread only.
  bool tuned = false;
  DeadlineTimer timer;

  void notify(State s) const {
    // Once the owner is gone, its callbacks are too.
    if (!ownerGone && *onState) (*onState)(s);
  }

  bool isCurrentLocked(const platform::StopSignal* stop) const {
    return state == State::Playing && runStop.get() == stop && !stop->Fired();
  }

  // Ends the current run: its thread stops waiting and sends nothing more.
  void endRunLocked() {
    if (runStop) runStop->Fire();
    pending.reset();
    anchored = false;
  }

  // The silence of Pause, Stop and a seek; deferred to the end of a Send
  // under way.
  void silenceLocked() {
    if (sending) {
      ++silencesOwed;
      return;
    }
    shaper.Forget();
    outlet.Silence();
  }

  // Makes `stop` the run the playback thread takes next.
  void offerLocked(std::shared_ptr<platform::StopSignal> stop, bool chase) {
    pending = std::move(stop);
    pendingChase = chase;
  }

  // Sends `block` from the playback thread without the lock; `lock` is held
  // before and after.
  // `due`: the time of the event the block plays; none for a chase.
  void sendUnlocked(std::unique_lock<std::mutex>& lock, std::span<const midilib::Message> block,
                    std::optional<Clock::time_point> due = std::nullopt) {
    sending = true;
    lock.unlock();
    if (due) {
      outlet.SendAt(block, *due);
    } else {
      outlet.Send(block);
    }
    lock.lock();
    sending = false;
    for (; silencesOwed > 0 && !ownerGone; --silencesOwed) {
      shaper.Forget();
      outlet.Silence();
    }
    silencesOwed = 0;
    sendDone.notify_all();
  }

  Duration placeNowLocked() const {
    const auto played = std::chrono::duration_cast<Duration>(Clock::now() - anchor);
    return std::min(play::AddSaturated(anchorPlace, play::FileTime(played, anchorTempo)),
                    timeline->Total());
  }

  // The playback thread's handler: plays the pending run, if any, until it
  // ends.
  void takeRun() {
    if (!tuned) {
      DeadlineTimer::TuneThread();
      tuned = true;
    }
    std::shared_ptr<platform::StopSignal> stop;
    bool chase = true;
    {
      std::lock_guard lock(mu);
      stop = std::move(pending);
      chase = pendingChase;
    }
    if (stop) run(*stop, chase);
  }

  void run(platform::StopSignal& stop, bool chase);
};

void Sequencer::Core::run(platform::StopSignal& stop, bool chase) {
  // Each event is due at the anchor plus its time from the anchor's place,
  // so late wake-ups and send times do not add up over the list.
  bool fresh = true;  // a new anchor is due: chase, then anchor
  Clock::time_point runAnchor;
  Duration runPlace{0};
  int runTempo = play::kNormalTempo;
  // The time of the last event handled (before the first: of the event
  // before the place) from the anchor's place; negative after a seek into a
  // gap between events.
  Duration since{0};
  Duration waitedTo{0};

  for (;;) {
    std::shared_ptr<const play::Timeline> list;
    int64_t p = 0;
    bool loop = false;
    Duration at{0};
    int speed = play::kNormalTempo;
    {
      std::lock_guard lock(mu);
      if (!isCurrentLocked(&stop)) return;
      list = timeline;
      p = pos;
      loop = looping;
      at = place;
      speed = tempo;
    }
    const int64_t n = list ? static_cast<int64_t>(list->Size()) : 0;

    if (p >= n) {
      std::lock_guard lock(mu);
      if (!isCurrentLocked(&stop)) return;
      if (!loop || n == 0) {
        state = State::Stopped;
        pos = 0;
        place = Duration{0};
        anchored = false;
        // Reported with the lock held, as Pause and Stop do: a Play right
        // after cannot report Playing before this Stopped.
        notify(State::Stopped);
        if (!ownerGone && *onEnded) (*onEnded)();
        return;
      }
      pos = 0;
      place = Duration{0};
      anchored = false;
      p = 0;
      at = Duration{0};
      fresh = true;
      chase = true;
    }

    const std::vector<load::PlaybackEvent>& events = *list->Events();
    if (fresh) {
      if (chase) {
        const std::vector<midilib::Message> block =
            play::Chase(events, static_cast<size_t>(p), list->Channels());
        std::unique_lock lock(mu);
        if (!isCurrentLocked(&stop)) return;
        if (!block.empty()) sendUnlocked(lock, block);
      }
      runAnchor = Clock::now();
      runTempo = speed;
      runPlace = at;
      since = (p == 0 ? Duration{0} : list->TimeOf(static_cast<size_t>(p - 1))) - at;
      waitedTo = Duration{0};
      fresh = false;
      std::lock_guard lock(mu);
      if (!isCurrentLocked(&stop)) return;
      anchored = true;
      anchor = runAnchor;
      anchorPlace = runPlace;
      anchorTempo = runTempo;
    }

    const load::PlaybackEvent& e = events[static_cast<size_t>(p)];
    since = play::AddSaturated(since, std::max(e.Delta, Duration{0}));
    if (since > waitedTo) {
      // A time beyond what the clock can hold (a file may ask for centuries)
      // waits until the run is stopped instead of wrapping into the past.
      const auto wall = play::WallTime(since, runTempo);
      const auto room = Clock::time_point::max() - runAnchor;
      const auto deadline = wall < room ? runAnchor + wall : Clock::time_point::max();
      // Outputs that keep each message's time (the ALSA queue, a JACK
      // port's frames, the synthesizer's blocks) need no spin before it.
      const bool stopped =
          outlet.KeepsTime() ? timer.SleepUntil(deadline, stop) : timer.WaitUntil(deadline, stop);
      if (stopped) return;
      waitedTo = since;
    }

    std::unique_lock lock(mu);
    if (!isCurrentLocked(&stop)) return;
    pos = p + 1;
    place = play::AddSaturated(runPlace, since);
    if (e.RawData.empty()) continue;
    const std::span<const midilib::Message> block = shaper.Shape(e.RawData);
    if (block.empty()) continue;
    const auto wall = play::WallTime(since, runTempo);
    const auto room = Clock::time_point::max() - runAnchor;
    sendUnlocked(lock, block, wall < room ? runAnchor + wall : Clock::now());
  }
}

Sequencer::Sequencer(Outlet& outlet)
    : core_(std::make_shared<Core>(outlet, nullptr, &OnStateChanged, &OnEnded)),
      worker_("tembro-play", 4,
              [core = core_](NewRun&, platform::Worker<NewRun>::Control&) { core->takeRun(); }) {}

Sequencer::Sequencer(std::shared_ptr<Outlet> outlet)
    : core_(std::make_shared<Core>(*outlet, outlet, &OnStateChanged, &OnEnded)),
      worker_("tembro-play", 4,
              [core = core_](NewRun&, platform::Worker<NewRun>::Control&) { core->takeRun(); }) {}

Sequencer::~Sequencer() {
  {
    std::lock_guard lock(core_->mu);
    if (core_->state == State::Playing) {
      core_->state = State::Stopped;
      core_->pos = 0;
      core_->endRunLocked();
      core_->silenceLocked();
    }
  }
  if (!worker_.Stop(platform::Worker<NewRun>::Clock::now() + std::chrono::seconds(1),
                    platform::Worker<NewRun>::Drain::No)) {
    std::lock_guard lock(core_->mu);
    core_->ownerGone = true;
  }
}

void Sequencer::startRun() {
  if (worker_.Push(NewRun{}) || !worker_.Stopping()) return;
  // No playback thread: the run ends at once, as at the end of its list.
  std::lock_guard lock(core_->mu);
  if (core_->state != State::Playing || !core_->pending) return;
  core_->state = State::Stopped;
  core_->pos = 0;
  core_->place = Duration{0};
  core_->endRunLocked();
  core_->notify(State::Stopped);
}

void Sequencer::SetEvents(load::PlaybackList events) {
  auto timeline = std::make_shared<const play::Timeline>(std::move(events));
  std::lock_guard lock(core_->mu);
  core_->timeline = std::move(timeline);
  if (core_->state == State::Stopped) {
    core_->pos = 0;
    core_->place = Duration{0};
  }
}

void Sequencer::SetLoop(bool on) {
  std::lock_guard lock(core_->mu);
  core_->looping = on;
}

State Sequencer::GetState() const {
  std::lock_guard lock(core_->mu);
  return core_->state;
}

Sequencer::Duration Sequencer::Position() const {
  std::lock_guard lock(core_->mu);
  if (!core_->timeline) return Duration{0};
  if (core_->state == State::Playing && core_->anchored) return core_->placeNowLocked();
  return core_->place;
}

std::vector<midilib::Message> Sequencer::ChaseHere() const {
  std::lock_guard lock(core_->mu);
  const auto& list = core_->timeline;
  if (!list || !list->Events()) return {};
  return play::Chase(*list->Events(), static_cast<size_t>(core_->pos), list->Channels());
}

Sequencer::Duration Sequencer::Total() const {
  std::lock_guard lock(core_->mu);
  return core_->timeline ? core_->timeline->Total() : Duration{0};
}

void Sequencer::SetShaping(play::Shaping s) {
  std::unique_lock lock(core_->mu);
  core_->sendDone.wait(lock, [this] { return !core_->sending; });
  const std::vector<midilib::Message> ends = core_->shaper.Set(s);
  if (!ends.empty()) core_->outlet.Send(ends);
}

play::Shaping Sequencer::GetShaping() const {
  std::lock_guard lock(core_->mu);
  return core_->shaper.Get();
}

void Sequencer::SetTempo(int percent) {
  percent = std::clamp(percent, play::kMinTempo, play::kMaxTempo);
  {
    std::lock_guard lock(core_->mu);
    Core& c = *core_;
    if (percent == c.tempo) return;
    c.tempo = percent;
    if (c.state != State::Playing) return;
    // The run at the old tempo ends where it is, and a new one goes on from
    // that place, anchored now. A run that has not sent its chase yet starts
    // over with it.
    bool chase = true;
    if (c.anchored) {
      c.place = c.placeNowLocked();
      if (c.pos > 0)
        c.place = std::max(c.place, c.timeline->TimeOf(static_cast<size_t>(c.pos - 1)));
      chase = false;
    }
    c.endRunLocked();
    c.runStop = std::make_shared<platform::StopSignal>();
    c.offerLocked(c.runStop, chase);
  }
  startRun();
}

int Sequencer::GetTempo() const {
  std::lock_guard lock(core_->mu);
  return core_->tempo;
}

void Sequencer::Play() {
  std::shared_ptr<platform::StopSignal> stop;
  {
    std::lock_guard lock(core_->mu);
    if (core_->state == State::Playing || !core_->timeline) return;
    core_->state = State::Playing;
    stop = std::make_shared<platform::StopSignal>();
    core_->runStop = stop;
  }
  // Reported before the playback thread may take the run, so that nothing of
  // the run reaches the outlet before Playing.
  core_->notify(State::Playing);
  {
    std::lock_guard lock(core_->mu);
    if (!core_->isCurrentLocked(stop.get())) return;
    core_->offerLocked(std::move(stop), true);
  }
  startRun();
}

void Sequencer::Pause() {
  std::lock_guard lock(core_->mu);
  if (core_->state != State::Playing) return;
  core_->state = State::Paused;
  core_->endRunLocked();
  core_->silenceLocked();
  core_->notify(State::Paused);
}

void Sequencer::Stop() {
  std::lock_guard lock(core_->mu);
  if (core_->state == State::Stopped) return;
  const State old = core_->state;
  core_->state = State::Stopped;
  core_->pos = 0;
  core_->place = Duration{0};
  if (old == State::Playing) core_->endRunLocked();
  core_->silenceLocked();
  core_->notify(State::Stopped);
}

void Sequencer::Seek(Duration t) {
  {
    std::lock_guard lock(core_->mu);
    Core& c = *core_;
    if (!c.timeline) return;
    t = std::clamp(t, Duration{0}, c.timeline->Total());
    if (c.state == State::Playing) {
      c.endRunLocked();
      c.silenceLocked();
    }
    c.pos = static_cast<int64_t>(c.timeline->IndexAt(t));
    c.place = t;
    if (c.state != State::Playing) return;
    c.runStop = std::make_shared<platform::StopSignal>();
    c.offerLocked(c.runStop, true);
  }
  startRun();
}

}  // namespace tembro::play
