#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "deliver/output.h"
#include "load/event.h"
#include "platform/stop_signal.h"
#include "play/shaper.h"
#include "play/timeline.h"

namespace tembro::play {

// Transport state.
enum class State : int64_t {
  Stopped = 0,  // nothing plays; the next Play starts at the place (the first event after Stop)
  Playing = 1,  // a playback thread is sending events
  Paused = 2,   // nothing plays; the next Play resumes at the event that was due
};

// Plays a playback list through an Output on a thread of its own, with pause,
// resume, stop, seek and looping. Play, Pause, Stop, Seek, SetEvents and
// SetLoop are meant for one controlling thread (the GUI thread); they are
// safe to call from any thread, but the order of state notices is only
// defined for one caller.
//
// Every run (Play, Resume, a seek while playing, a loop back to the start)
// first sends the channel state that the list has set up to its place
// (play::Chase), back to back, and then the events from there, each due at
// the run's start plus its time from the place, so that late wake-ups do not
// add up. Pause, Stop and a seek while playing silence everything after any
// send under way has finished: a Note Off for every key of every channel,
// then Sustain off (controller 64, 0) and All Sound Off (controller 120) on
// every channel. Every thread the Sequencer starts is joined before it is
// destroyed.
class Sequencer {
 public:
  using Duration = std::chrono::nanoseconds;

  // `output` is not owned and must outlive the Sequencer.
  explicit Sequencer(deliver::Output& output);

  Sequencer(const Sequencer&) = delete;
  Sequencer& operator=(const Sequencer&) = delete;
  // Ends a run in progress (with the silence, without notices) and joins
  // every playback thread.
  ~Sequencer();

  // Replaces the playback list. While playing or paused the position stays
  // (callers stop first); while stopped the place goes back to the start.
  void SetEvents(load::PlaybackList events);
  // Whether the end of the list starts it again.
  void SetLoop(bool on);
  // Starts at the place (the first event unless a seek moved it) from
  // Stopped, or resumes at the event that was due from Paused; the due event
  // follows after its whole delta. Does nothing while playing or before any
  // SetEvents.
  void Play();
  // From Playing: stops sending, keeps the position, silences and reports
  // Paused. Otherwise does nothing.
  void Pause();
  // From Playing or Paused: returns to the first event, silences and reports
  // Stopped. Otherwise does nothing.
  void Stop();
  // Moves the place to `t` from the start of the list (clamped to 0 and the
  // list's total time): the next event is the first one at or after `t`. While
  // playing it silences as Pause does and goes on from there at once (after
  // the chase), without a state notice; paused or stopped, the next Play goes
  // on from there. Does nothing before any SetEvents.
  void Seek(Duration t);
  State GetState() const;
  // The place in the list as time from its start: moving while playing, the
  // place where Play goes on otherwise. 0 before any SetEvents.
  Duration Position() const;
  // The time of the last event of the list; 0 for none or an empty list.
  Duration Total() const;

  // What the listener asked for (play::Shaper): from the next message on;
  // the notes sounding on channels it mutes end at once (on the calling
  // thread, after a send under way). A new list keeps it.
  void SetShaping(play::Shaping s);
  play::Shaping GetShaping() const;
  // Plays at `percent` % of the list's speed (clamped to play::kMinTempo ..
  // play::kMaxTempo). While playing, the deadlines are anchored again at the
  // current place, without a silence or a chase; Position stays in the list's
  // own time. A new list keeps it.
  void SetTempo(int percent);
  int GetTempo() const;

  // Set before playback starts. Both may be empty. Receivers return promptly
  // and never call into the Sequencer.
  // Every state change of Play, Pause, Stop and the end of the list; runs on
  // the thread that caused it (the playback thread at the end of the list).
  // Pause, Stop and the end of the list call it with the lock held.
  std::function<void(State)> OnStateChanged;
  // After each event handled: (index from 0, list length); playback thread.
  std::function<void(int64_t index, int64_t total)> OnProgress;

 private:
  struct Thread;
  using Clock = std::chrono::steady_clock;

  // `chase`: whether the run begins with the chase (not when it only takes
  // over from a run at another tempo).
  void run(std::shared_ptr<platform::StopSignal> stop, bool chase);
  void startThread(const std::shared_ptr<platform::StopSignal>& stop, bool chase = true);
  void notifyState(State s);
  void allNotesOff();
  // allNotesOff, then Sustain off and All Sound Off on every channel.
  void silence();
  // With mu_ held: fires the run's signal and waits for a send under way.
  void endRunLocked();
  bool isCurrentLocked(const platform::StopSignal* stop) const;
  // Sends `messages` back to back for the run of `stop` unless it has ended.
  bool sendBlock(const platform::StopSignal* stop, const std::vector<midilib::Message>& messages);

  deliver::Output& output_;
  mutable std::mutex mu_;
  State state_ = State::Stopped;
  // Fired when the current run ends; a new one for each run.
  std::shared_ptr<platform::StopSignal> runStop_;
  std::shared_ptr<const play::Timeline> timeline_;
  bool looping_ = false;
  // Index of the next event to play.
  int64_t pos_ = 0;
  // The place as time from the start of the list: where the next run goes on
  // (the time of the last event handled, or where a seek or the start put it).
  Duration place_{0};
  // While a run plays, once it has sent its chase: when it started counting
  // and from which place, for Position.
  bool anchored_ = false;
  Clock::time_point anchor_{};
  Duration anchorPlace_{0};
  // Percent of the list's speed; the run's own copy is anchorTempo_.
  int tempo_ = play::kNormalTempo;
  int anchorTempo_ = play::kNormalTempo;
  // Held by a playback thread while it sends; taken after mu_.
  mutable std::mutex sendMu_;
  // Guarded by sendMu_.
  play::Shaper shaper_;
  // Started playback threads, joined when they have finished or at the end.
  std::mutex threadsMu_;
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace tembro::play
