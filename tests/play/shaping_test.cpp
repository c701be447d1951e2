// Mute, solo, transpose and tempo as they reach the port through the
// Sequencer: the exact messages, and their times.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rig.h"
#include "support/hex_message.h"

namespace {

using namespace tembro::testing;  // NOLINT(google-build-using-namespace)
using tembro::play::Shaping;
using Strings = std::vector<std::string>;
using std::chrono::steady_clock;
using tembro::support::Hex;
using tembro::support::HexOf;

// Sends as hexadecimal, the silence of Pause, Stop and a seek as "silence",
// state notices by name; progress left out.
Strings Sends(const std::vector<Entry>& es) {
  static const char* const kStates[] = {"Stopped", "Playing", "Paused"};
  Strings out;
  for (size_t i = 0; i < es.size(); ++i) {
    if (es[i].kind == Kind::Silence) {
      out.push_back("silence");
    } else if (es[i].kind == Kind::State) {
      out.push_back(kStates[es[i].a]);
    } else if (es[i].kind == Kind::Send) {
      out.push_back(HexOf(es[i].msg));
    }
  }
  return out;
}

// The time of the first send of `hex`.
steady_clock::time_point TimeOfSend(const std::vector<Entry>& es, const std::string& hex) {
  for (const Entry& e : es) {
    if (e.kind == Kind::Send && HexOf(e.msg) == hex) return e.time;
  }
  ADD_FAILURE() << "never sent: " << hex;
  return {};
}

tembro::load::PlaybackEvent E(int ms, const std::string& hex) {
  return tembro::load::PlaybackEvent{milliseconds(ms), Hex(hex)};
}

// A chord on channels 0 and 1 and a drum note, then, 300 ms later, more notes,
// a controller, a program change and the ends of everything. The change comes
// while the chord sounds.
TEST(Shaping, ChangesWhileAChordSounds) {
  const auto list = List({E(0, "90 3C 40"), E(0, "90 40 40"), E(0, "91 43 40"), E(0, "99 24 64"),
                          E(300, "90 48 40"), E(0, "B0 07 64"), E(0, "C0 05"), E(0, "80 3C 40"),
                          E(0, "80 40 40"), E(0, "81 43 40"), E(0, "89 24 00"), E(0, "99 26 64"),
                          E(0, "89 26 00"), E(0, "80 48 00")});
  const Strings start = {"Playing",  "B0 79 00", "B1 79 00", "B9 79 00",
                         "90 3C 40", "90 40 40", "91 43 40", "99 24 64"};
  const struct {
    const char* name;
    Shaping change;
    Strings atChange;  // sent by the change itself
    Strings after;
  } cases[] = {
      {"mute channel 1: its notes end at once, its controller and program pass",
       Shaping{0x0001, 0, 0},
       {"80 3C 00", "80 40 00"},
       {"B0 07 64", "C0 05", "81 43 40", "89 24 00", "99 26 64", "89 26 00"}},
      {"solo channel 2: every other channel's notes end, drums too",
       Shaping{0, 0x0002, 0},
       {"80 3C 00", "80 40 00", "89 24 00"},
       {"B0 07 64", "C0 05", "81 43 40"}},
      {"transpose +2: new notes move, sounding ones end with their keys, drums stay",
       Shaping{0, 0, 2},
       {},
       {"90 4A 40", "B0 07 64", "C0 05", "80 3C 40", "80 40 40", "81 43 40", "89 24 00", "99 26 64",
        "89 26 00", "80 4A 00"}},
      {"nothing changed: the list as it is",
       Shaping{},
       {},
       {"90 48 40", "B0 07 64", "C0 05", "80 3C 40", "80 40 40", "81 43 40", "89 24 00", "99 26 64",
        "89 26 00", "80 48 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.seq->SetEvents(list);
    r.seq->Play();
    ASSERT_TRUE(r.WaitSent(Hex("99 24 64")));
    const size_t before = r.journal->Entries().size();
    r.seq->SetShaping(c.change);
    const auto atChange = r.journal->Entries();
    ASSERT_TRUE(r.WaitState(State::Stopped));
    const auto es = r.journal->Entries();
    // What the change sent went out during the call, on the calling thread,
    // as one block.
    Strings during;
    for (size_t i = before; i < atChange.size(); ++i) {
      if (atChange[i].kind != Kind::Send) continue;
      during.push_back(HexOf(atChange[i].msg));
      EXPECT_EQ(atChange[i].thread, std::this_thread::get_id());
      EXPECT_EQ(atChange[i].block, atChange[before].block);
    }
    EXPECT_EQ(during, c.atChange);
    Strings expected = start;
    expected.insert(expected.end(), c.atChange.begin(), c.atChange.end());
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    expected.push_back("Stopped");
    EXPECT_EQ(Sends(es), expected);
  }
}

// Three notes 300 ms apart in the list, played at a tempo set while stopped:
// each arrives at its scaled time from Play, never early, and within 100 ms.
TEST(Shaping, TempoScalesEveryWait) {
  const struct {
    int percent;
    int ev1, ev2;  // due, in ms from Play
  } cases[] = {{100, 300, 600}, {50, 600, 1200}, {200, 150, 300}, {25, 1200, 2400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    Rig r;
    r.seq->SetEvents(
        List({At(milliseconds(0), 0), At(milliseconds(300), 1), At(milliseconds(300), 2)}));
    r.seq->SetTempo(c.percent);
    EXPECT_EQ(r.seq->GetTempo(), c.percent);
    const auto start = steady_clock::now();
    r.seq->Play();
    ASSERT_TRUE(r.WaitSentOnly(Ev(1)));
    // The place is the list's own time: 300 ms at any tempo once event 1 is
    // out, and no more than the time since the run's chase at this tempo.
    const auto place = r.seq->Position();
    const auto read = steady_clock::now();
    EXPECT_GE(place, milliseconds(300));
    ASSERT_TRUE(r.WaitState(State::Stopped));
    const auto es = r.journal->Entries();
    ASSERT_GE(es.size(), 2u);
    EXPECT_LE(place, tembro::play::FileTime(read - es[1].time, c.percent));
    EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev0", "ev1", "ev2", "Stopped"}));
    for (const auto& [hex, due] :
         {std::pair{std::string("90 01 40"), c.ev1}, std::pair{std::string("90 02 40"), c.ev2}}) {
      const auto at = TimeOfSend(es, hex) - start;
      EXPECT_GE(at, milliseconds(due)) << hex;
      EXPECT_LT(at, milliseconds(due + 100)) << hex;
    }
  }
}

TEST(Shaping, TempoIsClampedAndKeptWithANewList) {
  Rig r;
  r.seq->SetEvents(List({At(milliseconds(0), 0)}));
  r.seq->SetTempo(10);
  EXPECT_EQ(r.seq->GetTempo(), 25);
  r.seq->SetTempo(500);
  EXPECT_EQ(r.seq->GetTempo(), 200);
  r.seq->SetShaping(Shaping{0x0003, 0x0100, -5});
  EXPECT_EQ(r.seq->GetShaping(), (Shaping{0x0003, 0x0100, -5}));
  r.seq->SetEvents(List({At(milliseconds(0), 1)}));
  EXPECT_EQ(r.seq->GetTempo(), 200);
  EXPECT_EQ(r.seq->GetShaping(), (Shaping{0x0003, 0x0100, -5}));
  EXPECT_TRUE(r.journal->Entries().empty()) << "nothing sounded, nothing to end";
}

// Paused after event 0, tempo 50 %, resumed: event 1 waits its whole delta
// at the new tempo from the resume, event 2 its own.
TEST(Shaping, TempoChangedWhilePaused) {
  Rig r;
  r.seq->SetEvents(
      List({At(milliseconds(0), 0), At(milliseconds(300), 1), At(milliseconds(300), 2)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0));
  r.seq->Pause();
  r.seq->SetTempo(50);
  EXPECT_EQ(r.seq->Position(), milliseconds(0));
  const auto resumed = steady_clock::now();
  r.seq->Play();
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto es = r.journal->Entries();
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev0", "silence", "Paused", "Playing", "reset",
                                 "ev1", "ev2", "Stopped"}));
  const auto ev1 = TimeOfSend(es, "90 01 40") - resumed;
  const auto ev2 = TimeOfSend(es, "90 02 40") - resumed;
  EXPECT_GE(ev1, milliseconds(600));
  EXPECT_LT(ev1, milliseconds(700));
  EXPECT_GE(ev2, milliseconds(1200));
  EXPECT_LT(ev2, milliseconds(1300));
}

// Playing at 100 %, 100 ms after event 0 the tempo goes to 200 %: no silence,
// no chase, the place goes on from where it was, and the rest of the list
// comes at twice the speed from there.
TEST(Shaping, TempoChangedWhilePlayingReanchorsAtThePlace) {
  Rig r;
  r.seq->SetEvents(
      List({At(milliseconds(0), 0), At(milliseconds(400), 1), At(milliseconds(400), 2)}));
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(0));
  std::this_thread::sleep_for(milliseconds(100));
  const auto t0 = steady_clock::now();
  const auto place0 = r.seq->Position();
  r.seq->SetTempo(200);
  const auto t1 = steady_clock::now();
  const auto place1 = r.seq->Position();
  const auto t2 = steady_clock::now();
  EXPECT_GE(place0, milliseconds(100));
  // The change neither jumps nor goes back: the place moved on by no more
  // than the time between the two readings at up to twice the speed.
  EXPECT_GE(place1, place0);
  EXPECT_LE(place1 - place0, 2 * (t2 - t0));
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto es = r.journal->Entries();
  EXPECT_EQ(Script(es), (Strings{"Playing", "reset", "ev0", "ev1", "ev2", "Stopped"}));
  // Event 1 is 400 ms - place in the list away from the change: half that at
  // 200 %. The place at the change lies between place0 and place0 + (t1 - t0).
  const auto ev1 = TimeOfSend(es, "90 01 40");
  const auto ev2 = TimeOfSend(es, "90 02 40");
  EXPECT_GE(ev1, t0 + (milliseconds(400) - place0 - (t1 - t0)) / 2);
  EXPECT_LT(ev1, t1 + (milliseconds(400) - place0) / 2 + milliseconds(100));
  EXPECT_GE(ev2 - ev1, milliseconds(190));
  EXPECT_LT(ev2 - ev1, milliseconds(300));
}

// Transpose +2 and tempo 200 %, then a seek while playing: the silence, the
// chase, the note at the new place transposed, its end half its time later;
// the note that sounded before the seek was ended by the silence.
TEST(Shaping, SeekAfterAChange) {
  Rig r;
  r.seq->SetEvents(
      List({E(0, "90 3C 40"), E(200, "80 3C 40"), E(200, "90 3E 40"), E(200, "80 3E 40")}));
  r.seq->SetShaping(Shaping{0, 0, 2});
  r.seq->SetTempo(200);
  r.seq->Play();
  ASSERT_TRUE(r.WaitSent(Hex("90 3E 40")));
  const auto seek = steady_clock::now();
  r.seq->Seek(milliseconds(400));
  ASSERT_TRUE(r.WaitState(State::Stopped));
  const auto es = r.journal->Entries();
  EXPECT_EQ(Sends(es), (Strings{"Playing", "B0 79 00", "90 3E 40", "silence", "B0 79 00",
                                "90 40 40", "80 40 40", "Stopped"}));
  // The new run is anchored once its chase is out; the note at the place is
  // due at the anchor itself and may go out a little after it, its end half
  // its 200 ms after the anchor.
  steady_clock::time_point chased;
  for (const Entry& e : es) {
    if (e.kind == Kind::Send && HexOf(e.msg) == "B0 79 00") chased = e.time;
  }
  const auto on = TimeOfSend(es, "90 40 40") - seek;
  const auto off = TimeOfSend(es, "80 40 40") - chased;
  EXPECT_LT(on, milliseconds(100));
  EXPECT_GE(off, milliseconds(100));
  EXPECT_LT(off, milliseconds(200));
}

}  // namespace
