#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "load/event.h"
#include "platform/worker.h"
#include "play/outlet.h"
#include "play/shaper.h"
#include "play/timeline.h"

namespace tembro::play {

// Transport state.
enum class State : int64_t {
  Stopped = 0,  // nothing plays; the next Play starts at the place (the first event after Stop)
  Playing = 1,  // the playback thread is sending events
  Paused = 2,   // nothing plays; the next Play resumes at the event that was due
};

// Plays a playback list through an Outlet with pause, resume, stop, seek and
// looping, on one playback thread ("tembro-play") that lives as long as the
// Sequencer. Play, Pause, Stop, Seek, SetEvents and SetLoop are meant for one
// controlling thread (the GUI thread); they are safe to call from any thread,
// but the order of state notices is only defined for one caller.
//
// Every run (Play, Resume, a seek while playing, a loop back to the start)
// first sends the channel state that the list has set up to its place
// (play::Chase) as one block, and then each event's messages as one block,
// due at the run's start plus its time from the place, so that late wake-ups
// do not add up. Pause, Stop and a seek while playing end the run and call
// Outlet::Silence once; none of them waits for the playback thread: when it
// is inside Outlet::Send at that moment, it makes the Silence call itself as
// soon as that Send returns, before anything else reaches the outlet. So the
// outlet never gets two calls at once, and nothing of an ended run follows
// its silence.
class Sequencer {
 public:
  using Duration = std::chrono::nanoseconds;

  // `outlet` is not owned and must outlive the Sequencer and its playback
  // thread. Starts the playback thread.
  explicit Sequencer(Outlet& outlet);
  // Shares `outlet` with the playback thread, which keeps it as long as it
  // may send, also when it is left behind at destruction.
  explicit Sequencer(std::shared_ptr<Outlet> outlet);

  Sequencer(const Sequencer&) = delete;
  Sequencer& operator=(const Sequencer&) = delete;
  // Ends a run in progress (with the silence, without notices) and joins the
  // playback thread (within a second; a thread still inside the outlet then
  // is left behind, holding only the Sequencer's shared state).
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
  // What a synthesizer that joins now needs to sound as the others do: the
  // chase (play::Chase) for the next event to play.
  std::vector<midilib::Message> ChaseHere() const;

  // What the listener asked for (play::Shaper): from the next message on;
  // the notes sounding on channels it mutes end at once, as one block sent on
  // the calling thread (after a send under way on the playback thread). A new
  // list keeps it.
  void SetShaping(play::Shaping s);
  play::Shaping GetShaping() const;
  // Plays at `percent` % of the list's speed (clamped to play::kMinTempo ..
  // play::kMaxTempo). While playing, the deadlines are anchored again at the
  // current place, without a silence or a chase; Position stays in the list's
  // own time. A new list keeps it.
  void SetTempo(int percent);
  int GetTempo() const;

  // Every state change of Play, Pause, Stop and the end of the list; runs on
  // the thread that caused it (the playback thread at the end of the list).
  // Pause, Stop and the end of the list call it with the lock held; Paused
  // and Stopped may come before the silence that a send under way defers.
  // Set before playback starts; may be empty. The receiver returns promptly
  // and never calls into the Sequencer.
  std::function<void(State)> OnStateChanged;
  // The end of the list without Loop: called on the playback thread right
  // after its Stopped notice, with the lock held (a Stop or a seek never
  // calls it). Set before playback starts; may be empty. The receiver
  // returns promptly and never calls into the Sequencer.
  std::function<void()> OnEnded;

 private:
  struct Core;
  // Wakes the playback thread: a new run may be pending.
  struct NewRun {};

  // Hands a run made current with the lock held to the playback thread.
  void startRun();

  std::shared_ptr<Core> core_;
  platform::Worker<NewRun> worker_;
};

}  // namespace tembro::play
