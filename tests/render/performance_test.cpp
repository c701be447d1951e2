/*
 * Checks how a playback list is turned into the timed messages that are really performed, with
 * channel resets, muting, soloing, transposition and tempo applied. Each row of one table gives
 * events as text; listOf() turns them into playback events, Perform() shapes them, and timedOf()
 * turns the result back into text for comparison. Since both sides are text, a failing row prints
 * readable hex bytes and nanosecond deltas.
 */
#include "render/performance.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hex_message.h"

namespace tembro::render {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using support::Hex;
using support::HexOf;

// An event as written in the cases: delta in nanoseconds, message bytes.
struct Timed {
  long long deltaNs;
  std::string msg;
  bool operator==(const Timed&) const = default;
};

std::vector<load::PlaybackEvent> listOf(const std::vector<Timed>& in) {
  std::vector<load::PlaybackEvent> out;
  for (const Timed& t : in) {
    // An empty string stands for an event without a message, which still carries time: in the solo
    // case its 5 ns are added to the next event's 5 to give 10.
    out.push_back({nanoseconds(t.deltaNs), t.msg.empty() ? midilib::Message() : Hex(t.msg)});
  }
  return out;
}

std::vector<Timed> timedOf(const std::vector<load::PlaybackEvent>& in) {
  std::vector<Timed> out;
  for (const load::PlaybackEvent& e : in) out.push_back({e.Delta.count(), HexOf(e.RawData)});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Timed.
void PrintTo(const Timed& t, std::ostream* os) {
  *os << "{" << t.deltaNs << ", " << t.msg << "}";
}

struct Case {
  const char* name;
  std::vector<Timed> events;
  play::Shaping shaping;
  int percent;
  std::vector<Timed> want;
};

TEST(Perform, Table) {
  const Case cases[] = {
      {"the chase resets the file's channels first, then the events at their times",
       {{0, "C0 05"}, {1000, "90 3C 40"}, {500, "81 3C 00"}},
       {},
       100,
       {{0, "B0 79 00"}, {0, "B1 79 00"}, {0, "C0 05"}, {1000, "90 3C 40"}, {500, "81 3C 00"}}},
      {"half speed doubles every time",
       {{10, "90 3C 40"}, {1001, "80 3C 00"}},
       {},
       50,
       {{0, "B0 79 00"}, {20, "90 3C 40"}, {2002, "80 3C 00"}}},
      {"at 150 % the times are rounded from the start, so rounding does not add up",
       // 1, 2, 3 ns of file time: wall 0, 1, 2 (each rounded down from the start)
       {{1, "90 3C 40"}, {1, "90 3D 40"}, {1, "90 3E 40"}},
       {},
       150,
       {{0, "B0 79 00"}, {0, "90 3C 40"}, {1, "90 3D 40"}, {1, "90 3E 40"}}},
      {"a dropped message's time carries over to the next one kept",
       {{100, "91 3C 40"}, {100, "90 40 40"}, {100, "81 3C 00"}, {100, "80 40 00"}},
       {1 << 1, 0, 0},
       100,
       {{0, "B0 79 00"}, {0, "B1 79 00"}, {200, "90 40 40"}, {200, "80 40 00"}}},
      {"solo, transposition (not on the drums) and empty events",
       {{0, "90 3C 40"}, {5, ""}, {5, "99 24 40"}, {0, "91 3C 40"}},
       {0, (1 << 0) | (1 << 9), 2},
       100,
       {{0, "B0 79 00"}, {0, "B1 79 00"}, {0, "B9 79 00"}, {0, "90 3E 40"}, {10, "99 24 40"}}},
      {"negative deltas count as 0",
       {{100, "90 3C 40"}, {-50, "80 3C 00"}, {10, "90 3C 40"}},
       {},
       100,
       {{0, "B0 79 00"}, {100, "90 3C 40"}, {0, "80 3C 00"}, {10, "90 3C 40"}}},
      {"nothing in, nothing out", {}, {}, 100, {}},
  };
  for (const Case& c : cases) {
    // The channels come from the unshaped events, so a muted channel is still reset: muting
    // channel 1 drops its notes, yet "B1 79 00" is expected.
    const std::vector<load::PlaybackEvent> events = listOf(c.events);
    EXPECT_EQ(timedOf(Perform(events, play::ChannelsOf(events), c.shaping, c.percent)), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace tembro::render
