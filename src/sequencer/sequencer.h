#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/event.h"
#include "midi/output.h"
#include "platform/stop_signal.h"

namespace tembro::sequencer {

// Transport state.
enum class State : int64_t {
  Stopped = 0,  // nothing plays; the next Play starts at the first event
  Playing = 1,  // a playback thread is sending events
  Paused = 2,   // nothing plays; the next Play resumes at the event that was due
};

// Plays a playback list through an Output on a thread of its own, with pause,
// resume, stop and looping. Play, Pause, Stop, SetEvents and SetLoop are meant
// for one controlling thread (the GUI thread); they are safe to call from any
// thread, but the order of state notices is only defined for one caller.
// Pause and Stop silence every note (2048 Note Off messages) after any event
// send under way has finished, so nothing of the stopped run follows them.
// Every thread the Sequencer starts is joined before it is destroyed.
class Sequencer {
 public:
  // `output` is not owned and must outlive the Sequencer.
  explicit Sequencer(midi::Output& output);
  static std::unique_ptr<Sequencer> New(midi::Output& output);

  Sequencer(const Sequencer&) = delete;
  Sequencer& operator=(const Sequencer&) = delete;
  // Ends a run in progress (with the note-offs, without notices) and joins
  // every playback thread.
  ~Sequencer();

  // Replaces the playback list; state and position stay. Callers stop first.
  void SetEvents(midi::EventList events);
  // Whether the end of the list starts it again.
  void SetLoop(bool on);
  // Starts at the first event (from Stopped) or resumes at the event that was
  // due (from Paused). Does nothing while playing or before any SetEvents.
  void Play();
  // From Playing: stops sending, keeps the position, sends the note-offs and
  // reports Paused. Otherwise does nothing.
  void Pause();
  // From Playing or Paused: returns to the first event, sends the note-offs
  // and reports Stopped. Otherwise does nothing.
  void Stop();
  State GetState() const;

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

  void loop_(std::shared_ptr<platform::StopSignal> stop);
  void notifyState(State s);
  void allNotesOff();
  // With mu_ held: fires the run's signal and waits for a send under way.
  void endRunLocked();
  bool isCurrentLocked(const platform::StopSignal* stop) const;

  midi::Output& output_;
  mutable std::mutex mu_;
  State state_ = State::Stopped;
  std::shared_ptr<platform::StopSignal> stopChan_;
  midi::EventList events_;
  bool looping_ = false;
  int64_t pos_ = 0;
  // Held by a playback thread while it sends an event; taken after mu_.
  std::mutex sendMu_;
  // Started playback threads, joined when they have finished or at the end.
  std::mutex threadsMu_;
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace tembro::sequencer
