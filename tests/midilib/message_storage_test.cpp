/*
 * These tests pin down where a message keeps its bytes: up to 15 inside the object, longer data in
 * a heap buffer that copies share. Allocation counts are read before and after a stretch of work
 * and only their difference is judged, so earlier allocations do not matter.
 */
#include "midilib/message.h"

#include "midilib/builders.h"

#include <gtest/gtest.h>

#include "support/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

namespace midilib {
namespace {

TEST(MessageStorage, ChannelMessagesCopyWithoutAllocating) {
  const Message note{0x90, 0x3C, 0x64};
  const long before = testing::AllocationCount();
  Message copy = note;
  Message assigned;
  assigned = copy;
  Message moved = std::move(copy);
  // The count is taken before the first EXPECT, so nothing the test framework allocates is
  // included.
  const long after = testing::AllocationCount();
  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(assigned, note);
  EXPECT_EQ(moved, note);
  EXPECT_FALSE(note.IsHeap());
}

// The per-event work of playing: build channel messages, classify them and
// read their fields, with no heap allocation.
TEST(MessageStorage, BuildingAndReadingChannelMessagesAllocatesNothing) {
  const long before = testing::AllocationCount();
  const Message noteOn = NoteOn(0, 0x3C, 0x40);
  const Message program = ProgramChange(1, 0x05);
  // 0x3F80 splits into two 7-bit halves, low first: 0x3F80 & 0x7F is 0x00 and 0x3F80 >> 7 is 0x7F,
  // giving the bytes E0 00 7F checked below.
  const Message bend = PitchBend(0, 0x3F80);
  const Message off = NoteOff(3, 60);
  uint8_t ch = 0, key = 0, vel = 0;
  int16_t rel = 0;
  const bool ok = noteOn.GetNoteStart(&ch, &key, &vel) && noteOn.Is(Type::ChannelType) &&
                  noteOn.IsPlayable() && program.GetProgramChange(&ch, &key) &&
                  bend.GetPitchBend(&ch, &rel) && off.GetNoteEnd(&ch, &key) &&
                  TypeOf(off.Bytes()) == Type::NoteOff;
  const long after = testing::AllocationCount();
  EXPECT_TRUE(ok);
  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(bend, (Message{0xE0, 0x00, 0x7F}));
}

TEST(MessageStorage, InlineAndHeapBoundary) {
  // Up to 15 bytes are held inline.
  const std::pair<size_t, bool> cases[] = {{0, false},  {1, false}, {3, false},
                                           {15, false}, {16, true}, {300, true}};
  for (const auto& [len, onHeap] : cases) {
    std::vector<uint8_t> bytes(len);
    // The values count up from 1 and wrap in a byte, so in the 300-byte case index 255 holds 0.
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    const Message m(bytes);
    ASSERT_EQ(m.size(), len);
    EXPECT_EQ(m.IsHeap(), onHeap) << len;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), m.Bytes().begin(), m.Bytes().end())) << len;
  }
}

TEST(MessageStorage, LongDataIsSharedNotCopied) {
  std::vector<uint8_t> sysex(1000, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  Message a(sysex);
  const long before = testing::AllocationCount();
  Message b = a;
  Message c;
  c = b;
  EXPECT_EQ(testing::AllocationCount() - before, 0);
  EXPECT_EQ(a.data(), c.data());
  // Assigning a short message makes `a` give up its share of the buffer.
  a = Message{0xF8};  // releasing one owner keeps the others valid
  EXPECT_EQ(b.size(), 1000u);
  EXPECT_EQ(c.Bytes().back(), 0xF7);
  // Both sides share one buffer here, so dropping the old share of `c` must not free the data it
  // is about to take over.
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from message is empty
  EXPECT_EQ(c.size(), 1000u);
}

// Four threads copy and destroy the same long message 10000 times each. Ownership tracking that
// lost an update could free the buffer while `shared` still uses it.
TEST(MessageStorage, CopiesAcrossThreads) {
  const Message shared(std::vector<uint8_t>(64, 0x42));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) {
        Message local = shared;
        ASSERT_EQ(local.size(), 64u);
      }
    });
  }
  // The threads hold `shared` by reference, so they must finish before it goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.size(), 64u);
}

}  // namespace
}  // namespace midilib
