/*
 * Feeds MIDI messages and changes of Shaping to a Shaper and compares the messages it hands back,
 * written as hex, with what should reach the port. Shape answers for one message and Set for a
 * change of shaping, and both draw on the Shaper's memory of which notes sound and with which key,
 * so the order of the steps decides the result. Real files then check that the default shaping
 * hands on each message itself rather than a copy. The last test covers the conversion between
 * file time and wall time at a tempo in percent.
 */
#include "play/shaper.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "load/reader.h"
#include "support/hex_message.h"
#include "support/require.h"
#include "support/test_paths.h"

namespace tembro::play {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Strings = std::vector<std::string>;
using support::Hex;
using support::HexOf;

// A step of a case: a message from the list, or a new shaping.
using Step = std::variant<std::string, Shaping>;

// Bit n of a mask stands for channel n, counted from 0: 0x0001 mutes the channel of status bytes
// 90 and 80.
Shaping Mute(uint16_t mask) {
  return Shaping{mask, 0, 0};
}
// The mask names the channels that stay audible: with 0x0002, notes on 91 pass while those on 90
// and 99 are dropped.
Shaping Solo(uint16_t mask) {
  return Shaping{0, mask, 0};
}
// Both masks are zero here, so a step with this also lifts any mute or solo set by an earlier
// step.
Shaping Transpose(int t) {
  return Shaping{0, 0, t};
}

// All steps of a case run on one Shaper. A Shaping step can add to the sent messages too, since
// muting a channel ends the notes that sound on it.
struct Case {
  const char* name;
  std::vector<Step> steps;
  Strings sent;  // everything that reaches the port, in order
};

// The restarted note shows the memory at work: 3C sounds as 3D under +1, so under +2 the Shaper
// first ends 3D and then starts 3E. The first 80 3C 00 ends 3E; the second matches no sounding
// note and passes unchanged. At the range limit, 73 + 12 semitones gives 7F, the highest key,
// while 74 would give 80 and is dropped.
TEST(Shaper, Table) {
  const Case cases[] = {
      {"default passes everything unchanged",
       {"90 3C 40", "80 3C 40", "90 3D 00", "A0 3C 10", "B0 07 64", "C0 05", "E0 00 40", "D0 22",
        "99 24 64", "89 24 00", "80 70 00"},
       {"90 3C 40", "80 3C 40", "90 3D 00", "A0 3C 10", "B0 07 64", "C0 05", "E0 00 40", "D0 22",
        "99 24 64", "89 24 00", "80 70 00"}},
      {"mute in the middle of a chord ends its notes at once, other channels sound on",
       {"90 3C 40", "90 40 40", "91 43 40", Mute(0x0001), "90 48 40", "B0 07 64", "C0 05",
        "E0 00 50", "80 3C 40", "80 40 40", "81 43 40", "91 45 40"},
       {"90 3C 40", "90 40 40", "91 43 40", "80 3C 00", "80 40 00", "B0 07 64", "C0 05", "E0 00 50",
        "81 43 40", "91 45 40"}},
      {"unmute sounds at the next note",
       {Mute(0x0001), "90 3C 40", "80 3C 40", Mute(0), "90 3E 40", "80 3E 40"},
       {"90 3E 40", "80 3E 40"}},
      {"solo mutes every other channel, drums too",
       {"90 3C 40", "91 43 40", "99 24 64", Solo(0x0002), "90 3E 40", "91 45 40", "99 26 64",
        "B9 07 64", Solo(0), "90 3F 40"},
       {"90 3C 40", "91 43 40", "99 24 64", "80 3C 00", "89 24 00", "91 45 40", "B9 07 64",
        "90 3F 40"}},
      {"two soloed channels both play",
       {Solo(0x0003), "90 3C 40", "91 3C 40", "92 3C 40"},
       {"90 3C 40", "91 3C 40"}},
      {"a muted channel stays muted when soloed",
       {Shaping{0x0002, 0x0003, 0}, "90 3C 40", "91 3C 40", "92 3C 40"},
       {"90 3C 40"}},
      {"transpose in the middle of a chord: sounding notes end with their own keys",
       {"90 3C 40", "90 40 40", Transpose(3), "90 43 40", "80 3C 00", "80 40 00", "80 43 00"},
       {"90 3C 40", "90 40 40", "90 46 40", "80 3C 00", "80 40 00", "80 46 00"}},
      {"drums are never transposed",
       {Transpose(5), "99 24 64", "99 26 00", "89 24 00", "90 24 64", "80 24 00"},
       {"99 24 64", "99 26 00", "89 24 00", "90 29 64", "80 29 00"}},
      {"notes shifted out of 0..127 are dropped; their ends pass as the list has them",
       {Transpose(12), "90 73 40", "90 74 40", "80 73 00", "80 74 00", Transpose(-12), "90 0B 40",
        "90 0C 40", "80 0B 00", "80 0C 00"},
       {"90 7F 40", "80 7F 00", "80 74 00", "90 00 40", "80 0B 00", "80 00 00"}},
      {"a note restarted on its key after a change ends the old key first",
       {Transpose(1), "90 3C 40", Transpose(2), "90 3C 50", "80 3C 00", "80 3C 00"},
       {"90 3D 40", "80 3D 00", "90 3E 50", "80 3E 00", "80 3C 00"}},
      {"Note On with velocity 0 ends the note it matches",
       {Transpose(-2), "90 3C 40", Transpose(0), "90 3C 00"},
       {"90 3A 40", "90 3A 00"}},
      {"key pressure follows the sounding note, or the transposition",
       {Transpose(4), "90 3C 40", Transpose(7), "A0 3C 20", "A0 30 20", "80 3C 00"},
       {"90 40 40", "A0 40 20", "A0 37 20", "80 40 00"}},
      {"a muted channel drops note ends and key pressure of no sounding note",
       {Mute(0x0001), "80 3C 00", "A0 3C 10", "90 3C 00", "81 3C 00"},
       {"81 3C 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shaper s;
    Strings sent;
    for (const Step& step : c.steps) {
      if (const auto* text = std::get_if<std::string>(&step)) {
        // Shape can return a view of its argument, so the message needs a name that lives through
        // the loop below; a temporary could be gone before the first read.
        const midilib::Message m = Hex(*text);
        for (const midilib::Message& out : s.Shape(m)) sent.push_back(HexOf(out));
      } else {
        for (const midilib::Message& out : s.Set(std::get<Shaping>(step))) {
          sent.push_back(HexOf(out));
        }
      }
    }
    // Comparing the whole lists also catches extra, missing or reordered messages.
    EXPECT_EQ(sent, c.sent);
  }
}

// Under +2 the note sounds as 3E, so a remembered note would end with 80 3E 00. An end that keeps
// 3C shows that the memory is gone.
TEST(Shaper, ForgetDropsTheMemoryOfSoundingNotes) {
  Shaper s;
  (void)s.Set(Transpose(2));
  (void)s.Shape(Hex("90 3C 40"));
  s.Forget();
  // Nothing to end on mute, and the end passes as the list has it.
  EXPECT_TRUE(s.Set(Shaping{0x0002, 0, 2}).empty());
  // Kept in a variable because the result of Shape may point into it.
  const midilib::Message end = Hex("80 3C 00");
  const auto out = s.Shape(end);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(HexOf(out[0]), "80 3C 00");
}

TEST(Shaper, TransposeIsClampedAndMutedReportsSolo) {
  Shaper s;
  (void)s.Set(Shaping{0x0001, 0x0100, 40});
  EXPECT_EQ(s.Get().Transpose, 12);
  // Channel 0 is muted by its own bit, channel 1 only because channel 8 is soloed.
  EXPECT_TRUE(s.Muted(0));
  EXPECT_TRUE(s.Muted(1));
  EXPECT_FALSE(s.Muted(8));
  (void)s.Set(Shaping{0, 0, -40});
  EXPECT_EQ(s.Get().Transpose, -12);
  EXPECT_FALSE(s.Muted(0));
}

// With the default shaping every message of real files is passed on as the
// very message the list holds.
TEST(Shaper, DefaultPassesRealFilesUntouched) {
  const std::filesystem::path dir =
      std::filesystem::path(tembro::support::TestPath("TEMBRO_CORPUS_DIR")) / "real";
  if (!std::filesystem::is_directory(dir)) TEMBRO_SKIP_OR_FAIL("no corpus at " << dir);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mid") continue;
    auto info = load::LoadFile(entry.path().string());
    // Files that do not load are passed over; the count at the end keeps the test from succeeding
    // when none loaded.
    if (!info) continue;
    ++files;
    Shaper s;
    for (const load::PlaybackEvent& e : *info->Events) {
      const auto out = s.Shape(e.RawData);
      ASSERT_EQ(out.size(), 1u) << entry.path();
      // Compares addresses, not contents: an equal copy would fail.
      ASSERT_EQ(out.data(), &e.RawData) << entry.path();
    }
  }
  EXPECT_GT(files, 0u);
}

// Wall time is file time * 100 / percent, so 3 s at 75 is 4 s. At 25 the largest value would grow
// fourfold, and it stays at the maximum instead of overflowing.
TEST(Tempo, WallAndFileTime) {
  const struct {
    nanoseconds file;
    int percent;
    nanoseconds wall;
  } cases[] = {
      {seconds(1), 100, seconds(1)},
      {seconds(1), 50, seconds(2)},
      {seconds(1), 25, seconds(4)},
      {seconds(1), 200, milliseconds(500)},
      {seconds(3), 75, seconds(4)},
      {nanoseconds(3), 200, nanoseconds(1)},  // rounded down
      {nanoseconds(1), 30, nanoseconds(3)},   // 3.33 rounded down
      {nanoseconds(0), 25, nanoseconds(0)},
      {nanoseconds::max(), 25, nanoseconds::max()},  // saturates
      {nanoseconds::max(), 100, nanoseconds::max()},
      {nanoseconds(-10), 50, nanoseconds(-20)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WallTime(c.file, c.percent), c.wall) << c.file.count() << " at " << c.percent;
  }
  // The reverse direction, wall time * percent / 100: 7 ns at 50 is 3.5, rounded down to 3.
  EXPECT_EQ(FileTime(seconds(2), 50), seconds(1));
  EXPECT_EQ(FileTime(seconds(1), 200), seconds(2));
  EXPECT_EQ(FileTime(seconds(4), 25), seconds(1));
  EXPECT_EQ(FileTime(nanoseconds(7), 50), nanoseconds(3));
  EXPECT_EQ(FileTime(nanoseconds::max(), 200), nanoseconds::max());
}

}  // namespace
}  // namespace tembro::play
