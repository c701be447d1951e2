#include "midilib/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>
#include <thread>
#include <vector>

// Counts every global allocation so tests can show which operations allocate.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace midilib {
namespace {

TEST(MessageStorage, ChannelMessagesCopyWithoutAllocating) {
  const Message note{0x90, 0x3C, 0x64};
  const long before = g_allocations.load();
  Message copy = note;
  Message assigned;
  assigned = copy;
  Message moved = std::move(copy);
  const long after = g_allocations.load();
  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(assigned, note);
  EXPECT_EQ(moved, note);
  EXPECT_FALSE(note.IsHeap());
}

TEST(MessageStorage, InlineAndHeapBoundary) {
  for (size_t len : {0u, 1u, 3u, 15u, 16u, 300u}) {
    std::vector<uint8_t> bytes(len);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    const Message m(bytes);
    ASSERT_EQ(m.size(), len);
    EXPECT_EQ(m.IsHeap(), len > Message::kInlineCapacity) << len;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), m.Bytes().begin(), m.Bytes().end())) << len;
  }
}

TEST(MessageStorage, LongDataIsSharedNotCopied) {
  std::vector<uint8_t> sysex(1000, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  Message a(sysex);
  const long before = g_allocations.load();
  Message b = a;
  Message c;
  c = b;
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_EQ(a.data(), c.data());
  a = Message{0xF8};  // releasing one owner keeps the others valid
  EXPECT_EQ(b.size(), 1000u);
  EXPECT_EQ(c.Bytes().back(), 0xF7);
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from message is empty
  EXPECT_EQ(c.size(), 1000u);
}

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
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.size(), 64u);
}

}  // namespace
}  // namespace midilib
