// Random requests during playback of short lists, from one controlling thread
// as the window makes them. Checked afterwards from the journal: one call at
// a time at the outlet, one sending thread, nothing of a run after its
// silence (made by the call, or by the playback thread right after a send
// under way), the chase (Reset All Controllers on channel 0 for these lists)
// only within a run, positions that never skip or repeat an event except
// after a seek, and a valid sequence of state notices. Run under
// ThreadSanitizer as well (label `threads`).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rig.h"

namespace {

using namespace tembro::testing;  // NOLINT(google-build-using-namespace)
using std::chrono::microseconds;

tembro::load::PlaybackList RandomList(std::mt19937& rng) {
  static const microseconds kDeltas[] = {microseconds(0), microseconds(0), microseconds(50),
                                         microseconds(300), microseconds(1500)};
  std::vector<tembro::load::PlaybackEvent> events(rng() % 13);
  for (size_t i = 0; i < events.size(); ++i) {
    events[i] = tembro::load::PlaybackEvent{kDeltas[rng() % 5], Ev(static_cast<int>(i))};
  }
  return std::make_shared<const std::vector<tembro::load::PlaybackEvent>>(std::move(events));
}

// A journal mark made by the test: a seek while paused or stopped follows.
constexpr int64_t kSeekMark = 99;

// Replays the journal against the rules; returns the first breach or "".
std::string Check(const std::vector<Entry>& es, std::thread::id controller) {
  State state = State::Stopped;
  bool inRun = false;       // between a Playing notice and the end of that run
  bool afterBurst = false;  // the last entry was a silence made by the call itself
  int owed = 0;             // silences deferred to the end of a send under way
  int64_t inFlight = 0;     // while owed: the block that was under way (0: none seen yet)
  bool anyNext = false;     // a seek moved the place: the next event may be any
  std::thread::id player;   // the one playback thread
  int lastIndex = -1;       // last event sent since the position was last 0
  for (size_t i = 0; i < es.size(); ++i) {
    const Entry& e = es[i];
    const std::string at = " at entry " + std::to_string(i);
    if (e.kind == Kind::Silence) {
      if (owed > 0) {
        if (--owed == 0) inFlight = 0;
        if (e.thread == controller) return "an owed silence from the controlling thread" + at;
        continue;
      }
      if (e.thread != controller) return "a silence from the playback thread unasked" + at;
      inRun = false;
      afterBurst = true;
      continue;
    }
    if (e.kind == Kind::State && e.a == kSeekMark) {
      if (state == State::Playing) return "the test's seek mark while playing" + at;
      anyNext = true;
      continue;
    }
    const bool closedBurst = afterBurst;
    afterBurst = false;
    if (e.kind == Kind::Send) {
      if (IsNoteOff(e)) return "a note-off from the sequencer" + at;
      if (owed > 0) {
        // The block under way when the run ended may be recorded after the
        // notice; nothing else comes before the silence.
        if (inFlight == 0) inFlight = e.block;
        if (e.block != inFlight) return "a send before the owed silence" + at;
        if (e.msg[0] == 0x90 && state != State::Stopped) lastIndex = e.msg[1];
        continue;
      } else if (!inRun) {
        return "a send outside its run (after its silence or end)" + at;
      }
      if (player == std::thread::id()) player = e.thread;
      if (e.thread != player) return "a second sending thread" + at;
      if (e.msg == midilib::Message{0xB0, 121, 0}) continue;  // the chase
      if (e.msg[0] != 0x90) return "a send that is neither the chase nor an event" + at;
      const int index = e.msg[1];
      if (index != 0 && index != lastIndex + 1 && !anyNext) {
        return "event " + std::to_string(index) + " after " + std::to_string(lastIndex) + at;
      }
      anyNext = false;
      lastIndex = index;
      continue;
    }
    const auto s = static_cast<State>(e.a);
    switch (s) {
      case State::Playing:
        if (state == State::Playing) return "Playing while playing" + at;
        if (e.thread != controller) return "Playing from a playback thread" + at;
        state = State::Playing;
        inRun = true;
        break;
      case State::Paused:
        if (state != State::Playing) return "Paused while not playing" + at;
        if (e.thread != controller) return "Paused from a playback thread" + at;
        if (!closedBurst) ++owed;
        state = State::Paused;
        inRun = false;
        break;
      case State::Stopped:
        if (state == State::Stopped) return "Stopped while stopped" + at;
        if (e.thread == controller) {
          if (!closedBurst) ++owed;
        } else {
          if (state != State::Playing || !inRun) return "end of list outside a run" + at;
          if (closedBurst) return "a silence at the end of the list" + at;
          if (owed > 0) return "end of list before the owed silence" + at;
          if (player != std::thread::id() && e.thread != player) {
            return "end of list from another thread than the sender's" + at;
          }
        }
        state = State::Stopped;
        inRun = false;
        lastIndex = -1;
        break;
      default:
        return "unknown state" + at;
    }
  }
  if (owed > 0) return "a silence that never came";
  return "";
}

TEST(SequencerStress, RandomRequestsDuringPlayback) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4; ++round) {
    Rig r;
    r.seq->SetEvents(RandomList(rng));
    for (int op = 0; op < 400; ++op) {
      switch (rng() % 20) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
          r.seq->Play();
          break;
        case 8:
        case 9:
        case 10:
        case 11:
          r.seq->Pause();
          break;
        case 12:
        case 13:
        case 14:
          r.seq->Stop();
          break;
        case 15:
          r.seq->SetLoop(rng() % 2 == 0);
          break;
        case 16:
          // Only this thread leaves Paused or Stopped, so the state cannot
          // change between the test and the seek.
          if (r.seq->GetState() != State::Playing) {
            r.journal->AddState(kSeekMark);
            r.seq->Seek(microseconds(rng() % 4000));
          }
          break;
        default:
          r.seq->SetEvents(RandomList(rng));
          break;
      }
      (void)r.seq->GetState();
      if (rng() % 3 != 0) std::this_thread::sleep_for(microseconds(rng() % 1500));
    }
    r.seq->Stop();
    r.seq.reset();  // joins the playback thread
    const auto es = r.journal->Entries();
    const std::string breach = Check(es, std::this_thread::get_id());
    EXPECT_EQ(breach, "") << "round " << round;
    if (!breach.empty()) {
      const size_t at = std::stoul(breach.substr(breach.rfind(' ') + 1));
      for (size_t k = at > 8 ? at - 8 : 0; k < std::min(es.size(), at + 4); ++k) {
        const auto& e = es[k];
        std::printf("%zu kind %d bytes %02x %02x a %ld thread %s\n", k, int(e.kind),
                    e.msg.size() ? e.msg[0] : 0, e.msg.size() > 1 ? e.msg[1] : 0, long(e.a),
                    e.thread == std::this_thread::get_id() ? "ctl" : "other");
      }
    }
    EXPECT_EQ(r.outlet->MaxConcurrentCalls(), 1) << "round " << round;
    // The last notice tells the final state; the round did play.
    int64_t reported = 0;
    int playing = 0;
    int events = 0;
    for (const auto& e : es) {
      if (e.kind == Kind::State) reported = e.a;
      playing += e.kind == Kind::State && e.a == static_cast<int64_t>(State::Playing);
      events += e.kind == Kind::Send && !IsNoteOff(e);
    }
    EXPECT_EQ(reported, static_cast<int64_t>(State::Stopped)) << "round " << round;
    EXPECT_GT(playing, 0) << "round " << round << ": no run started";
    EXPECT_GT(events, 0) << "round " << round << ": no event was sent";
  }
}

// The checker itself must see the faults it is there for.
TEST(SequencerStress, CheckerRejectsBrokenJournals) {
  const auto me = std::this_thread::get_id();
  std::thread other([] {});
  const auto them = other.get_id();
  other.join();
  auto send = [](int i, std::thread::id t) { return Entry{Kind::Send, Ev(i), i + 1, 0, t, {}}; };
  auto state = [](State s, std::thread::id t) {
    return Entry{Kind::State, {}, 0, static_cast<int64_t>(s), t, {}};
  };
  auto burst = [](std::thread::id t) {
    return std::vector<Entry>{Entry{Kind::Silence, {}, 0, 0, t, {}}};
  };
  const Entry chase{Kind::Send, midilib::Message{0xB0, 121, 0}, 0, 0, them, {}};
  const Entry seekMark{Kind::State, {}, 0, kSeekMark, me, {}};
  auto join = [](std::initializer_list<std::vector<Entry>> parts) {
    std::vector<Entry> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const auto good =
      join({{state(State::Playing, me), chase, send(0, them), send(1, them)},
            burst(me),
            {state(State::Paused, me), state(State::Playing, me), send(2, them)},
            burst(me),
            {state(State::Stopped, me), seekMark, state(State::Playing, me), send(5, them)}});
  EXPECT_EQ(Check(good, me), "");
  // Pause then Stop during a send: each owes its own silence.
  const auto owedTwice = join({{state(State::Playing, me), send(0, them), state(State::Paused, me),
                                state(State::Stopped, me)},
                               burst(them),
                               burst(them)});
  EXPECT_EQ(Check(owedTwice, me), "");
  const std::vector<std::pair<const char*, std::vector<Entry>>> bad = {
      {"send after burst",
       join({{state(State::Playing, me), send(0, them)}, burst(me), {send(1, them)}})},
      {"skipped event", join({{state(State::Playing, me), send(0, them), send(2, them)}})},
      {"two senders", join({{state(State::Playing, me), send(0, them), send(1, me)}})},
      {"pause without a silence", join({{state(State::Playing, me), state(State::Paused, me)}})},
      {"a send before the owed silence",
       join({{state(State::Playing, me), send(0, them), state(State::Paused, me),
              state(State::Playing, me), send(1, them), send(2, them)},
             burst(them)})},
      {"one silence for Pause then Stop during a send",
       std::vector<Entry>(owedTwice.begin(), owedTwice.end() - 1)},
      {"an unasked silence from the playback thread",
       join({{state(State::Playing, me), send(0, them)}, burst(them)})},
      {"stopped twice", join({{state(State::Playing, me), state(State::Stopped, them),
                               state(State::Stopped, them)}})},
      {"chase after the silence",
       join({{state(State::Playing, me), send(0, them)}, burst(me), {chase}})},
      {"a jump without a seek",
       join({{state(State::Playing, me), send(0, them)},
             burst(me),
             {state(State::Stopped, me), state(State::Playing, me), send(5, them)}})},
      {"a note-off from the sequencer",
       join({{state(State::Playing, me), send(0, them),
              Entry{Kind::Send, midilib::Message{0x80, 0, 0}, 0, 0, me, {}}}})},
  };
  for (const auto& [name, journal] : bad) EXPECT_NE(Check(journal, me), "") << name;
}

}  // namespace
