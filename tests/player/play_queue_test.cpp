// The play queue: which piece is current after each change, and where Next
// and Previous lead with and without Loop.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "player/play_queue.h"

namespace tembro::player {
namespace {

using Paths = std::vector<std::string>;

PlayQueue Of(const Paths& paths, std::size_t current) {
  PlayQueue q;
  q.Set(paths, current);
  return q;
}

TEST(PlayQueue, NextAndPreviousStopAtTheEndsUnlessTheyWrap) {
  const struct {
    const char* name;
    Paths paths;
    std::size_t current;
    std::optional<std::size_t> after, afterWrap, before, beforeWrap;
  } cases[] = {
      {"empty", {}, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"one piece", {"a"}, 0, std::nullopt, 0, std::nullopt, 0},
      {"first of three", {"a", "b", "c"}, 0, 1, 1, std::nullopt, 2},
      {"middle", {"a", "b", "c"}, 1, 2, 2, 0, 0},
      {"last of three", {"a", "b", "c"}, 2, std::nullopt, 0, 1, 1},
      {"current past the end is the last", {"a", "b"}, 9, std::nullopt, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlayQueue q = Of(c.paths, c.current);
    EXPECT_EQ(q.After(false), c.after);
    EXPECT_EQ(q.After(true), c.afterWrap);
    EXPECT_EQ(q.Before(false), c.before);
    EXPECT_EQ(q.Before(true), c.beforeWrap);
  }
}

// Reordering and removing keep the piece that plays current.
TEST(PlayQueue, TheCurrentPieceStaysCurrentThroughMovesAndRemovals) {
  const struct {
    const char* name;
    std::size_t from, to;
    Paths want;
    std::size_t current;  // "c" was current at 2
  } moves[] = {
      {"the current piece up", 2, 0, {"c", "a", "b", "d", "e"}, 0},
      {"the current piece down", 2, 4, {"a", "b", "d", "e", "c"}, 4},
      {"one from before it to after it", 0, 3, {"b", "c", "d", "a", "e"}, 1},
      {"one from after it to before it", 3, 1, {"a", "d", "b", "c", "e"}, 3},
      {"one after it further down", 3, 4, {"a", "b", "c", "e", "d"}, 2},
      {"one before it further up", 1, 0, {"b", "a", "c", "d", "e"}, 2},
      {"out of range: to the end", 0, 99, {"b", "c", "d", "e", "a"}, 1},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    PlayQueue q = Of({"a", "b", "c", "d", "e"}, 2);
    q.Move(m.from, m.to);
    EXPECT_EQ(q.Paths(), m.want);
    EXPECT_EQ(q.Current(), m.current);
    EXPECT_EQ(q.Paths()[*q.Current()], "c");
  }

  PlayQueue q = Of({"a", "b", "c", "d"}, 2);
  q.Remove(0);
  EXPECT_EQ(q.Paths()[*q.Current()], "c");
  q.Remove(1);  // the current piece: the one after it plays next
  EXPECT_EQ(q.Paths(), (Paths{"b", "d"}));
  EXPECT_EQ(q.Paths()[*q.Current()], "d");
  q.Remove(1);  // the current and last piece: the one before it
  EXPECT_EQ(q.Paths()[*q.Current()], "b");
  q.Remove(5);  // out of range: nothing
  q.Remove(0);
  EXPECT_EQ(q.Current(), std::nullopt);
  EXPECT_FALSE(q.SetCurrent(0));
  q.Append({"x", "y"});
  EXPECT_EQ(q.Current(), 0u);
  EXPECT_TRUE(q.SetCurrent(1));
  EXPECT_EQ(q.After(false), std::nullopt);
}

}  // namespace
}  // namespace tembro::player
