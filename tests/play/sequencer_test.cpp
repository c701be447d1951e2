#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rig.h"

namespace {

using namespace tembro::testing;  // NOLINT(google-build-using-namespace)
using Strings = std::vector<std::string>;
using std::chrono::steady_clock;

TEST(Sequencer, RequestsThatChangeNothingReportNothing) {
  Rig r;
  // No list yet: Play refuses; Pause and Stop have nothing to do.
  r.seq->Play();
  r.seq->Pause();
  r.seq->Stop();
  EXPECT_EQ(r.seq->GetState(), State::Stopped);
  EXPECT_TRUE(r.journal->Entries().empty());

  r.seq->SetEvents(List({At(milliseconds(0), 0), At(std::chrono::seconds(30), 1)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0));
  r.seq->Play();  // already playing
  r.seq->Pause();
  r.seq->Pause();  // already paused
  EXPECT_EQ(r.seq->GetState(), State::Paused);
  r.seq->Stop();
  r.seq->Stop();  // already stopped
  EXPECT_EQ(r.seq->GetState(), State::Stopped);
  EXPECT_EQ(Script(r.journal->Entries()),
            (Strings{"Playing", "reset", "ev0", "silence", "Paused", "silence", "Stopped"}));
}

TEST(Sequencer, EmptyListEndsAtOnceWithOrWithoutLoop) {
  for (bool loop : {false, true}) {
    Rig r;
    r.seq->SetEvents(List({}));
    r.seq->SetLoop(loop);
    r.seq->Play();
    ASSERT_TRUE(r.WaitState(State::Stopped)) << "loop " << loop;
    const auto es = r.journal->Entries();
    EXPECT_EQ(Script(es), (Strings{"Playing", "Stopped"})) << "loop " << loop;
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].thread, std::this_thread::get_id());
    EXPECT_NE(es[1].thread, std::this_thread::get_id());
    EXPECT_EQ(r.seq->GetState(), State::Stopped);
  }
}

TEST(Sequencer, PlaysToTheEndWithDeltasAndReportsStoppedFromThePlaybackThread) {
  Rig r;
  constexpr milliseconds kGap(60);
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(kGap, 1), At(milliseconds(0), 2)}));
  const auto before = steady_clock::now();
  r.seq->Play();
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto es = r.journal->Entries();
  // The list uses channel 0 and sets nothing there: its chase from the start
  // is Reset All Controllers on channel 0.
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev0", "ev1", "ev2", "Stopped"}));
  ASSERT_EQ(es.size(), 6u);
  // The second event waits its delta; nothing is early.
  EXPECT_GE(es[3].time - before, kGap);
  // The chase and each event are blocks of their own.
  EXPECT_NE(es[1].block, es[2].block);
  EXPECT_NE(es[2].block, es[3].block);
  EXPECT_NE(es[3].block, es[4].block);
  // The chase, sends and the end notice come from the one playback thread.
  for (size_t i = 1; i < es.size(); ++i) EXPECT_EQ(es[i].thread, es[1].thread);
  EXPECT_NE(es[1].thread, std::this_thread::get_id());
  EXPECT_EQ(r.seq->GetState(), State::Stopped);
}

TEST(Sequencer, PauseKeepsThePositionAndResumeWaitsTheFullDeltaAgain) {
  Rig r;
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(std::chrono::seconds(30), 1)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0));
  r.seq->Pause();  // during the wait for event 1
  EXPECT_EQ(r.seq->GetState(), State::Paused);
  EXPECT_EQ(Script(r.journal->Entries()),
            (Strings{"Playing", "reset", "ev0", "silence", "Paused"}));
  EXPECT_EQ(r.seq->Position(), milliseconds(0)) << "Resume goes on from the last event handled";

  // The same position in a list whose due event is near: it still waits its
  // whole delta, counted from the resume.
  constexpr milliseconds kGap(80);
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(kGap, 1), At(milliseconds(0), 2)}));
  r.journal->Clear();
  const auto resumed = steady_clock::now();
  r.seq->Play();
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto es = r.journal->Entries();
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev1", "ev2", "Stopped"}));
  ASSERT_EQ(es.size(), 5u);
  EXPECT_GE(es[2].time - resumed, kGap);
}

TEST(Sequencer, StopFromPausedSilencesAgainAndRestartsAtTheFirstEvent) {
  Rig r;
  r.seq->SetEvents(
      List({At(milliseconds(0), 0), At(milliseconds(0), 1), At(std::chrono::seconds(30), 2)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(1));
  r.seq->Pause();
  r.seq->Stop();
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(1, 2));
  r.seq->Stop();
  EXPECT_EQ(Script(r.journal->Entries()),
            (Strings{"Playing", "reset", "ev0", "ev1", "silence", "Paused", "silence", "Stopped",
                     "Playing", "reset", "ev0", "ev1", "silence", "Stopped"}));
}

// Pause, Stop and a seek while the playback thread is inside a Send that
// does not return: each returns while that Send is still under way, and the
// playback thread makes the silence itself once the Send returns, before
// anything else reaches the outlet.
TEST(Sequencer, PauseStopAndSeekDoNotWaitForASendUnderWay) {
  enum class Op { Pause, Stop, Seek };
  const struct {
    const char* name;
    Op op;
    Strings atReturn;  // the journal when the call has returned
    Strings after;     // the journal in the end
  } cases[] = {
      {"pause",
       Op::Pause,
       {"Playing", "reset", "ev0", "ev1", "Paused"},
       {"Playing", "reset", "ev0", "ev1", "Paused", "silence"}},
      {"stop",
       Op::Stop,
       {"Playing", "reset", "ev0", "ev1", "Stopped"},
       {"Playing", "reset", "ev0", "ev1", "Stopped", "silence"}},
      {"seek to the last event: goes on from there after the silence",
       Op::Seek,
       {"Playing", "reset", "ev0", "ev1"},
       {"Playing", "reset", "ev0", "ev1", "silence", "reset", "ev2", "Stopped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    Gate gate;
    std::atomic<bool> inside{false};
    r.outlet->hook = [&](std::span<const midilib::Message> block) {
      if (block[0] != Ev(1)) return;
      inside = true;
      (void)gate.Hold();
      inside = false;
    };
    r.seq->SetEvents(
        List({At(milliseconds(0), 0), At(milliseconds(1), 1), At(std::chrono::seconds(30), 2)}));
    r.seq->Play();
    ASSERT_TRUE(gate.WaitHeld());
    // The call runs on a thread of its own so that a call that waits for the
    // send shows as a failure instead of a hang.
    Gate returned;
    std::thread control([&] {
      switch (c.op) {
        case Op::Pause:
          r.seq->Pause();
          break;
        case Op::Stop:
          r.seq->Stop();
          break;
        case Op::Seek:
          r.seq->Seek(r.seq->Total());
          break;
      }
      returned.Open();
    });
    const bool answered = returned.Hold();
    EXPECT_TRUE(answered) << "the call waited for the send";
    EXPECT_TRUE(inside) << "the send under way had already returned";
    EXPECT_EQ(Script(r.journal->Entries()), c.atReturn);
    gate.Open();
    control.join();
    ASSERT_TRUE(r.WaitSilences(1));
    if (c.op == Op::Seek) {
      ASSERT_TRUE(r.WaitState(State::Stopped));
    }
    r.seq.reset();
    const auto es = r.journal->Entries();
    EXPECT_EQ(Script(es), c.after);
    for (const auto& e : es) {
      if (e.kind == Kind::Silence) {
        EXPECT_EQ(e.thread, gate.Holder()) << "silence not deferred";
      }
    }
    EXPECT_EQ(r.outlet->MaxConcurrentCalls(), 1);
  }
}

// A run held inside its send while it is paused and played again: once the
// send returns, the paused run sends nothing more; the new run goes on from
// the position after the owed silence.
TEST(Sequencer, ARunHeldInItsSendEndsQuietlyWhenPlayedAgain) {
  const struct {
    const char* name;
    tembro::load::PlaybackList list;
    Strings want;
  } cases[] = {
      {"events follow at once: the new run plays them, the old one none",
       List({At(milliseconds(0), 0), At(milliseconds(0), 1), At(milliseconds(0), 2),
             At(milliseconds(0), 3)}),
       {"Playing", "reset", "ev0", "Paused", "Playing", "silence", "reset", "ev1", "ev2", "ev3",
        "Stopped"}},
      {"held at the last event: the old run does not end the new one",
       List({At(milliseconds(0), 0)}),
       {"Playing", "reset", "ev0", "Paused", "Playing", "silence", "Stopped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    Gate gate;
    r.outlet->hook = [&gate](std::span<const midilib::Message> block) {
      if (block[0] == Ev(0)) (void)gate.Hold();
    };
    r.seq->SetEvents(c.list);
    r.seq->Play();
    ASSERT_TRUE(gate.WaitHeld());
    r.seq->Pause();
    r.seq->Play();
    gate.Open();
    ASSERT_TRUE(r.WaitState(State::Stopped));
    r.seq.reset();
    EXPECT_EQ(Script(r.journal->Entries()), c.want);
    EXPECT_EQ(r.outlet->MaxConcurrentCalls(), 1);
  }
}

// Each pass starts with the chase from the start (Reset All Controllers on
// the list's one channel).
TEST(Sequencer, LoopStartsAgainWithoutANoticeUntilLoopIsTurnedOff) {
  Rig r;
  r.seq->SetEvents(List({At(milliseconds(1), 0), At(milliseconds(1), 1)}));
  r.seq->SetLoop(true);
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0, 3));
  r.seq->SetLoop(false);
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto script = Script(r.journal->Entries());
  ASSERT_GE(script.size(), 11u);
  EXPECT_EQ(script.front(), "Playing");
  EXPECT_EQ(script.back(), "Stopped");
  // Between the two notices: reset ev0 ev1, over and over.
  const Strings cycle = {"reset", "ev0", "ev1"};
  for (size_t i = 1; i + 1 < script.size(); ++i) {
    EXPECT_EQ(script[i], cycle[(i - 1) % 3]) << "entry " << i;
  }
  EXPECT_EQ((script.size() - 2) % 3, 0u);
}

// OnEnded: once for a list that ran out, after its Stopped; never for a
// Stop, a seek or a wrap of Loop.
TEST(Sequencer, OnlyTheEndOfTheListIsAnEnd) {
  Rig r;
  std::atomic<int> ends{0};
  std::atomic<bool> afterStopped{true};
  r.seq->OnEnded = [&] {
    ++ends;
    // Reported with the lock held, so GetState cannot be asked here; the
    // journal already has the Stopped.
    const auto es = r.journal->Entries();
    if (es.empty() || Script(es).back() != "Stopped") afterStopped = false;
  };
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(std::chrono::seconds(30), 1)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0));
  r.seq->Seek(milliseconds(100));
  r.seq->Stop();
  EXPECT_EQ(ends.load(), 0) << "a Stop is not an end";

  r.seq->SetEvents(List({At(milliseconds(1), 0), At(milliseconds(1), 1)}));
  r.seq->SetLoop(true);
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0, 3));
  EXPECT_EQ(ends.load(), 0) << "a wrap of Loop is not an end";
  r.seq->SetLoop(false);
  ASSERT_TRUE(r.WaitState(State::Stopped, 2));
  // The end is reported right after the Stopped, on the same thread.
  for (int i = 0; i < 5000 && ends.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(ends.load(), 1);
  EXPECT_TRUE(afterStopped.load());
}

TEST(Sequencer, NewListWhilePlayingIsUsedFromTheNextEventOn) {
  struct Case {
    const char* name;
    tembro::load::PlaybackList next;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"longer list: continues at the same position",
       List({At(milliseconds(0), 10), At(milliseconds(0), 11), At(milliseconds(0), 12)}),
       {"Playing", "reset", "ev0", "ev11", "ev12", "Stopped"}},
      {"position past the new end: the list is over",
       List({At(milliseconds(0), 10)}),
       {"Playing", "reset", "ev0", "Stopped"}},
  };
  for (const auto& c : cases) {
    Rig r;
    Gate gate;
    r.outlet->hook = [&gate](std::span<const midilib::Message> block) {
      if (block[0] == Ev(0)) (void)gate.Hold();
    };
    r.seq->SetEvents(List({At(milliseconds(0), 0), At(milliseconds(0), 1)}));
    r.seq->Play();
    ASSERT_TRUE(gate.WaitHeld());
    r.seq->SetEvents(c.next);
    gate.Open();
    ASSERT_TRUE(r.WaitState(State::Stopped)) << c.name;
    r.seq.reset();
    EXPECT_EQ(Script(r.journal->Entries()), c.want) << c.name;
  }
}

// A playback thread left behind inside the outlet when its Sequencer goes
// finds the shared outlet still there when it returns, and calls none of the
// gone owner's callbacks.
TEST(Sequencer, AThreadLeftBehindInTheOutletTouchesNothingOfItsGoneOwner) {
  auto journal = std::make_shared<Journal>();
  auto outlet = std::make_shared<RecordingOutlet>(journal);
  auto gate = std::make_shared<Gate>();
  auto called = std::make_shared<std::atomic<int>>(0);
  outlet->hook = [gate](std::span<const midilib::Message> block) {
    if (block[0] == Ev(0)) (void)gate->Hold();
  };
  auto seq = std::make_unique<tembro::play::Sequencer>(outlet);
  seq->OnStateChanged = [called](State) { called->fetch_add(1); };
  seq->OnEnded = [called] { called->fetch_add(1); };
  // Held inside the send of the last event, which the thread then ends on.
  seq->SetEvents(List({At(milliseconds(0), 0)}));
  seq->Play();
  ASSERT_TRUE(gate->WaitHeld());
  const int before = called->load();
  // The destructor gives up on the thread after its deadline.
  seq.reset();
  std::weak_ptr<RecordingOutlet> kept = outlet;
  outlet.reset();
  EXPECT_FALSE(kept.expired()) << "the thread left behind keeps the outlet";
  // Lets the thread out of the send and waits until it has left the gate;
  // then gives it a moment to run on to the end of its list.
  gate.reset();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(called->load(), before) << "a callback of the gone owner ran";
}

TEST(Sequencer, GapsBeyondTheClockWaitUntilStoppedInsteadOfPlayingAtOnce) {
  Rig r;
  const auto forever = std::chrono::nanoseconds::max();
  r.seq->SetEvents(List({At(milliseconds(0), 0), {forever, Ev(1)}, {forever, Ev(2)}}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(r.seq->GetState(), State::Playing);
  r.seq->Stop();
  EXPECT_EQ(Script(r.journal->Entries()),
            (Strings{"Playing", "reset", "ev0", "silence", "Stopped"}));
}

TEST(Sequencer, SeekWhilePlayingSilencesAndGoesOnFromThePlaceAtOnce) {
  Rig r;
  constexpr milliseconds kGap(40);
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(std::chrono::seconds(30), 1),
                         At(milliseconds(0), 2), At(kGap, 3)}));
  EXPECT_EQ(r.seq->Total(), std::chrono::seconds(30) + kGap);
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0));
  r.seq->Seek(std::chrono::seconds(30));
  EXPECT_EQ(r.seq->GetState(), State::Playing);
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto es = r.journal->Entries();
  // No state notice for the seek; the new run chases (channel 0 was used
  // before the place) and plays event 1, due at the place itself, at once.
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev0", "silence", "reset", "ev1", "ev2", "ev3",
                                 "Stopped"}));
  // Re-anchored at the place once the new run's chase is out: event 3 comes
  // its delta after that (event 1, due at the anchor itself, may be sent a
  // little after it).
  const auto sentAt = [&es](int i) {
    for (const auto& e : es) {
      if (e.kind == Kind::Send && e.msg == Ev(i)) return e.time;
    }
    ADD_FAILURE() << "event " << i << " not sent";
    return steady_clock::time_point{};
  };
  ASSERT_EQ(es.size(), 9u);
  EXPECT_GE(sentAt(3) - es[4].time, kGap);
  EXPECT_GE(sentAt(1), es[4].time);
}

TEST(Sequencer, SeekIntoAGapWaitsOnlyTheRestOfIt) {
  Rig r;
  constexpr milliseconds kGap(300);
  constexpr milliseconds kPlace(200);
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(kGap, 1)}));
  r.seq->Seek(kPlace);
  EXPECT_EQ(r.seq->Position(), kPlace);
  EXPECT_TRUE(r.journal->Entries().empty()) << "a seek while stopped sends nothing";
  const auto played = steady_clock::now();
  r.seq->Play();
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto es = r.journal->Entries();
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev1", "Stopped"}));
  ASSERT_EQ(es.size(), 4u);
  EXPECT_GE(es[2].time - played, kGap - kPlace);
  EXPECT_EQ(r.seq->Position(), milliseconds(0)) << "the end of the list goes back to the start";
}

TEST(Sequencer, PlacesOfSeekAndPause) {
  Rig r;
  r.seq->Seek(std::chrono::seconds(1));  // no list yet: nothing
  EXPECT_EQ(r.seq->Position(), milliseconds(0));
  EXPECT_EQ(r.seq->Total(), milliseconds(0));

  r.seq->SetEvents(
      List({At(milliseconds(0), 0), At(milliseconds(100), 1), At(std::chrono::seconds(30), 2)}));
  struct Step {
    milliseconds seek;
    milliseconds place;
  };
  const Step steps[] = {{milliseconds(-5), milliseconds(0)},
                        {milliseconds(50), milliseconds(50)},
                        {std::chrono::hours(2), milliseconds(30100)}};
  for (const Step& s : steps) {
    r.seq->Seek(s.seek);
    EXPECT_EQ(r.seq->Position(), s.place) << s.seek.count();
  }
  // Stop goes back to the start, also from a seek while paused.
  r.seq->Seek(milliseconds(0));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(1));
  r.seq->Pause();
  EXPECT_EQ(r.seq->Position(), milliseconds(100)) << "the last event handled";
  r.seq->Seek(milliseconds(20000));
  EXPECT_EQ(r.seq->Position(), milliseconds(20000));
  r.seq->Stop();
  EXPECT_EQ(r.seq->Position(), milliseconds(0));
  // A new list while stopped starts at its beginning.
  r.seq->Seek(milliseconds(20000));
  r.seq->SetEvents(List({At(milliseconds(0), 5)}));
  EXPECT_EQ(r.seq->Position(), milliseconds(0));
}

TEST(Sequencer, DestroyingWhilePlayingSilencesAndJoinsWithoutNotices) {
  Rig r;
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(std::chrono::seconds(30), 1)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0));
  r.seq.reset();
  EXPECT_EQ(Script(r.journal->Entries()), (Strings{"Playing", "reset", "ev0", "silence"}));
}

// The threads of this process: id to name (/proc/self/task/<id>/comm).
std::map<std::string, std::string> Threads() {
  std::map<std::string, std::string> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out[task.path().filename().string()] = name;
  }
  return out;
}

// The threads that are not in `before`.
std::map<std::string, std::string> NewThreads(const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> out;
  for (const auto& [id, name] : Threads()) {
    if (!before.contains(id)) out[id] = name;
  }
  return out;
}

// One playback thread, "tembro-play", from construction to destruction,
// whatever runs come and go: Play, Pause, Resume, a seek while playing, a
// tempo change while playing, loop passes and the end of the list.
// Each event goes out with its own time, the anchor plus its place in the
// list, also when the playback thread comes late (here: held 40 ms in the
// first send), so an output that places messages by it keeps the rhythm.
TEST(Sequencer, EachEventGoesOutWithItsOwnTime) {
  using namespace std::chrono_literals;  // NOLINT(google-build-using-namespace)
  Rig r;
  r.seq->SetEvents(List({At(0ms, 0), At(10ms, 1), At(10ms, 2), At(0ms, 3), At(25ms, 4)}));
  bool first = true;
  r.outlet->hook = [&first](std::span<const midilib::Message> block) {
    if (first && block.size() == 1 && block[0] == Ev(0)) {
      first = false;
      std::this_thread::sleep_for(40ms);
    }
  };
  r.seq->Play();
  ASSERT_TRUE(r.journal->WaitFor([](const std::vector<Entry>& es) {
    return std::count_if(es.begin(), es.end(),
                         [](const Entry& e) { return e.kind == Kind::Send; }) >= 6;
  }));
  const auto dues = r.outlet->Dues();
  ASSERT_EQ(dues.size(), 5u) << "the chase goes out with Send, each event with SendAt";
  const milliseconds want[] = {0ms, 10ms, 20ms, 20ms, 45ms};
  for (size_t i = 0; i < dues.size(); ++i) {
    EXPECT_EQ(dues[i] - dues[0], want[i]) << "event " << i;
  }
}

TEST(Sequencer, OneNamedThreadForItsWholeLife) {
  const auto before = Threads();
  auto r = std::make_unique<Rig>();
  // The thread names itself as it starts.
  std::map<std::string, std::string> started;
  const auto until = steady_clock::now() + std::chrono::seconds(10);
  do {
    started = NewThreads(before);
  } while ((started.size() != 1 || started.begin()->second != "tembro-play") &&
           steady_clock::now() < until);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started.begin()->second, "tembro-play");
  std::vector<std::string> breaches;
  const auto look = [&](const char* at) {
    const auto now = NewThreads(before);
    if (now != started) breaches.push_back(at);
  };
  r->seq->SetEvents(
      List({At(milliseconds(0), 0), At(milliseconds(1), 1), At(std::chrono::seconds(30), 2)}));
  for (int round = 0; round < 3; ++round) {
    r->seq->Play();
    ASSERT_TRUE(r->WaitSent(1, 1 + round * 2));
    look("playing");
    r->seq->Pause();
    r->seq->Play();
    ASSERT_TRUE(r->WaitState(State::Playing, 2 + round * 2));
    look("resumed");
    r->seq->Seek(milliseconds(0));
    ASSERT_TRUE(r->WaitSent(1, 2 + round * 2));
    look("after a seek");
    r->seq->SetTempo(round % 2 == 0 ? 150 : 100);
    look("after a tempo change");
    r->seq->Stop();
  }
  // Loop passes and the end of the list.
  r->seq->SetEvents(List({At(milliseconds(0), 0), At(milliseconds(1), 1)}));
  r->seq->SetLoop(true);
  r->seq->Play();
  ASSERT_TRUE(r->WaitSent(1, 12));
  look("looping");
  r->seq->SetLoop(false);
  ASSERT_TRUE(r->WaitState(State::Stopped, 4));
  look("at the end of the list");
  EXPECT_EQ(breaches, std::vector<std::string>{});
  // The playback thread took every run: no send came from anywhere else.
  std::thread::id sender;
  for (const auto& e : r->journal->Entries()) {
    if (e.kind != Kind::Send) continue;
    if (sender == std::thread::id()) sender = e.thread;
    EXPECT_EQ(e.thread, sender);
  }
  r.reset();
  EXPECT_EQ(NewThreads(before).size(), 0u) << "the playback thread outlived the Sequencer";
}

}  // namespace
