#include <atomic>
#include <chrono>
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
  ASSERT_TRUE(r.WaitProgress(0));
  r.seq->Play();  // already playing
  r.seq->Pause();
  r.seq->Pause();  // already paused
  EXPECT_EQ(r.seq->GetState(), State::Paused);
  r.seq->Stop();
  r.seq->Stop();  // already stopped
  EXPECT_EQ(r.seq->GetState(), State::Stopped);
  EXPECT_EQ(Script(r.journal->Entries()), (Strings{"Playing", "reset", "ev0", "p0/2", "silence",
                                                   "Paused", "silence", "Stopped"}));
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
  EXPECT_EQ(Script(es),
            (Strings{"Playing", "reset", "ev0", "p0/3", "ev1", "p1/3", "ev2", "p2/3", "Stopped"}));
  ASSERT_EQ(es.size(), 9u);
  // The second event waits its delta; nothing is early.
  EXPECT_GE(es[4].time - before, kGap);
  // The chase, sends, progress and the end notice come from the one playback
  // thread.
  for (size_t i = 1; i < es.size(); ++i) EXPECT_EQ(es[i].thread, es[1].thread);
  EXPECT_NE(es[1].thread, std::this_thread::get_id());
  EXPECT_EQ(r.seq->GetState(), State::Stopped);
}

TEST(Sequencer, PauseKeepsThePositionAndResumeWaitsTheFullDeltaAgain) {
  Rig r;
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(std::chrono::seconds(30), 1)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitProgress(0));
  r.seq->Pause();  // during the wait for event 1
  EXPECT_EQ(r.seq->GetState(), State::Paused);
  EXPECT_EQ(Script(r.journal->Entries()),
            (Strings{"Playing", "reset", "ev0", "p0/2", "silence", "Paused"}));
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
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev1", "p1/3", "ev2", "p2/3", "Stopped"}));
  ASSERT_EQ(es.size(), 7u);
  EXPECT_GE(es[2].time - resumed, kGap);
}

TEST(Sequencer, StopFromPausedSilencesAgainAndRestartsAtTheFirstEvent) {
  Rig r;
  r.seq->SetEvents(
      List({At(milliseconds(0), 0), At(milliseconds(0), 1), At(std::chrono::seconds(30), 2)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitProgress(1));
  r.seq->Pause();
  r.seq->Stop();
  r.seq->Play();
  ASSERT_TRUE(r.WaitProgress(1, 2));
  r.seq->Stop();
  EXPECT_EQ(
      Script(r.journal->Entries()),
      (Strings{"Playing", "reset", "ev0", "p0/3", "ev1", "p1/3", "silence", "Paused", "silence",
               "Stopped", "Playing", "reset", "ev0", "p0/3", "ev1", "p1/3", "silence", "Stopped"}));
}

// An event send under way when Pause or Stop comes finishes before the silence,
// so no note of the run can follow its note-offs.
TEST(Sequencer, PauseAndStopWaitForTheSendUnderWay) {
  for (bool pause : {true, false}) {
    Rig r;
    Gate gate;
    r.port->hook = [&gate](const midilib::Message& m) {
      if (m == Ev(1)) gate.Hold();
    };
    r.seq->SetEvents(List({At(milliseconds(0), 0), At(milliseconds(1), 1)}));
    r.seq->Play();
    ASSERT_TRUE(gate.WaitHeld());
    std::atomic<bool> returned{false};
    std::thread control([&] {
      pause ? r.seq->Pause() : r.seq->Stop();
      returned = true;
    });
    // However long the send takes, nothing else goes out meanwhile.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(returned);
    EXPECT_EQ(Script(r.journal->Entries()), (Strings{"Playing", "reset", "ev0", "p0/2"}));
    gate.Open();
    control.join();
    r.seq.reset();  // joins the playback thread
    EXPECT_EQ(Script(WithoutProgress(r.journal->Entries())),
              (Strings{"Playing", "reset", "ev0", "ev1", "silence", pause ? "Paused" : "Stopped"}));
    EXPECT_EQ(r.port->MaxConcurrentSends(), 1);
  }
}

// A playback thread of an earlier run, held up between two events while the
// run is paused and a new one started, ends without sending or reporting,
// even where the next event needs no wait.
TEST(Sequencer, ThreadOfAnEarlierRunEndsQuietly) {
  Rig r;
  Gate oldRun;
  Gate newRun;
  std::atomic<bool> first{true};
  r.seq->OnProgress = [&](int64_t i, int64_t n) {
    r.journal->AddProgress(i, n);
    if (first.exchange(false)) oldRun.Hold();
  };
  r.port->hook = [&newRun](const midilib::Message& m) {
    if (m == Ev(1)) newRun.Hold();
  };
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(milliseconds(0), 1), At(milliseconds(0), 2),
                         At(milliseconds(0), 3)}));
  r.seq->Play();
  ASSERT_TRUE(oldRun.WaitHeld());  // after event 0
  r.seq->Pause();
  r.journal->Clear();
  r.seq->Play();
  ASSERT_TRUE(newRun.WaitHeld());  // the new run sends event 1
  oldRun.Open();
  // The old thread would find event 2 due at once if it went on.
  std::this_thread::sleep_for(milliseconds(50));
  newRun.Open();
  ASSERT_TRUE(r.WaitState(State::Stopped));
  r.seq.reset();  // joins both threads
  const auto es = r.journal->Entries();
  EXPECT_EQ(Script(es),
            (Strings{"Playing", "reset", "ev1", "p1/4", "ev2", "p2/4", "ev3", "p3/4", "Stopped"}));
  for (const auto& e : es) EXPECT_NE(e.thread, oldRun.Holder());
  EXPECT_EQ(r.port->MaxConcurrentSends(), 1);
}

// The same at the end of the list: the earlier run's thread, held after its
// last event, does not end the new run.
TEST(Sequencer, ThreadOfAnEarlierRunDoesNotEndTheNewOne) {
  Rig r;
  Gate oldRun;
  std::atomic<bool> first{true};
  r.seq->OnProgress = [&](int64_t i, int64_t n) {
    r.journal->AddProgress(i, n);
    if (first.exchange(false)) oldRun.Hold();
  };
  r.seq->SetEvents(List({At(milliseconds(0), 0)}));
  r.seq->Play();
  ASSERT_TRUE(oldRun.WaitHeld());
  r.seq->Pause();
  r.journal->Clear();
  r.seq->Play();
  ASSERT_TRUE(r.WaitState(State::Stopped));
  oldRun.Open();
  r.seq.reset();
  EXPECT_EQ(Script(r.journal->Entries()), (Strings{"Playing", "Stopped"}));
}

// Each pass starts with the chase from the start (Reset All Controllers on
// the list's one channel).
TEST(Sequencer, LoopStartsAgainWithoutANoticeUntilLoopIsTurnedOff) {
  Rig r;
  r.seq->SetEvents(List({At(milliseconds(1), 0), At(milliseconds(1), 1)}));
  r.seq->SetLoop(true);
  r.seq->Play();
  ASSERT_TRUE(r.WaitProgress(0, 3));
  r.seq->SetLoop(false);
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto script = Script(r.journal->Entries());
  ASSERT_GE(script.size(), 17u);
  EXPECT_EQ(script.front(), "Playing");
  EXPECT_EQ(script.back(), "Stopped");
  // Between the two notices: reset ev0 p0/2 ev1 p1/2, over and over.
  const Strings cycle = {"reset", "ev0", "p0/2", "ev1", "p1/2"};
  for (size_t i = 1; i + 1 < script.size(); ++i) {
    EXPECT_EQ(script[i], cycle[(i - 1) % 5]) << "entry " << i;
  }
  EXPECT_EQ((script.size() - 2) % 5, 0u);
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
       {"Playing", "reset", "ev0", "p0/2", "ev11", "p1/3", "ev12", "p2/3", "Stopped"}},
      {"position past the new end: the list is over",
       List({At(milliseconds(0), 10)}),
       {"Playing", "reset", "ev0", "p0/2", "Stopped"}},
  };
  for (const auto& c : cases) {
    Rig r;
    Gate gate;
    r.port->hook = [&gate](const midilib::Message& m) {
      if (m == Ev(0)) gate.Hold();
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

TEST(Sequencer, GapsBeyondTheClockWaitUntilStoppedInsteadOfPlayingAtOnce) {
  Rig r;
  const auto forever = std::chrono::nanoseconds::max();
  r.seq->SetEvents(List({At(milliseconds(0), 0), {forever, Ev(1)}, {forever, Ev(2)}}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitProgress(0));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(r.seq->GetState(), State::Playing);
  r.seq->Stop();
  EXPECT_EQ(Script(r.journal->Entries()),
            (Strings{"Playing", "reset", "ev0", "p0/3", "silence", "Stopped"}));
}

TEST(Sequencer, SendFailuresAreIgnored) {
  Rig r;
  r.port->sendErr = platform::Error::New("device gone");
  r.seq->SetEvents(
      List({At(milliseconds(0), 0), At(milliseconds(0), 1), At(std::chrono::seconds(30), 2)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitProgress(1));
  r.seq->Stop();
  EXPECT_EQ(Script(r.journal->Entries()),
            (Strings{"Playing", "reset", "ev0", "p0/3", "ev1", "p1/3", "silence", "Stopped"}));
}

TEST(Sequencer, SeekWhilePlayingSilencesAndGoesOnFromThePlaceAtOnce) {
  Rig r;
  constexpr milliseconds kGap(40);
  r.seq->SetEvents(List({At(milliseconds(0), 0), At(std::chrono::seconds(30), 1),
                         At(milliseconds(0), 2), At(kGap, 3)}));
  EXPECT_EQ(r.seq->Total(), std::chrono::seconds(30) + kGap);
  r.seq->Play();
  ASSERT_TRUE(r.WaitProgress(0));
  r.seq->Seek(std::chrono::seconds(30));
  EXPECT_EQ(r.seq->GetState(), State::Playing);
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto es = r.journal->Entries();
  // No state notice for the seek; the new run chases (channel 0 was used
  // before the place) and plays event 1, due at the place itself, at once.
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev0", "p0/4", "silence", "reset", "ev1",
                                 "p1/4", "ev2", "p2/4", "ev3", "p3/4", "Stopped"}));
  // Re-anchored at the place: event 3 follows event 1 after its delta.
  const auto sentAt = [&es](int i) {
    for (const auto& e : es) {
      if (e.kind == Kind::Send && e.msg == Ev(i)) return e.time;
    }
    ADD_FAILURE() << "event " << i << " not sent";
    return steady_clock::time_point{};
  };
  EXPECT_GE(sentAt(3) - sentAt(1), kGap);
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
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev1", "p1/2", "Stopped"}));
  ASSERT_EQ(es.size(), 5u);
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
  ASSERT_TRUE(r.WaitProgress(1));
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
  ASSERT_TRUE(r.WaitProgress(0));
  r.seq.reset();
  EXPECT_EQ(Script(r.journal->Entries()), (Strings{"Playing", "reset", "ev0", "p0/2", "silence"}));
}

}  // namespace
