#include "midi/reader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/quote.h"

namespace tembro::midi {

namespace {

namespace smf = midilib::smf;

// The head of one track in the merge: its next playable event's tick and the
// track's place among the merged tracks (smaller first at equal ticks).
struct head {
  int64_t tick;
  uint32_t track;
};

bool before(const head& a, const head& b) noexcept {
  return a.tick < b.tick || (a.tick == b.tick && a.track < b.track);
}

// Restores the min-heap order below position i.
void siftDown(std::vector<head>& heap, size_t i) noexcept {
  const size_t n = heap.size();
  const head moving = heap[i];
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap[child + 1], heap[child])) ++child;
    if (!before(heap[child], moving)) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = moving;
}

std::chrono::nanoseconds fromMicros(int64_t us) noexcept {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return std::chrono::nanoseconds(us > kMax / 1000 ? kMax : us * 1000);
}

}  // namespace

EventList BuildEventList(const smf::Outline& outline) {
  const std::span<const uint8_t> bytes = outline.Bytes();
  uint64_t total = 0;
  std::vector<smf::PlayableEvents> cursors;
  std::vector<head> heap;
  for (const smf::TrackExtent& t : outline.Tracks()) {
    if (t.Playable == 0) continue;
    total += t.Playable;
    cursors.emplace_back(bytes, t);
  }
  heap.reserve(cursors.size());
  for (size_t i = 0; i < cursors.size(); ++i) {
    if (cursors[i].Next()) heap.push_back(head{cursors[i].AbsTicks(), static_cast<uint32_t>(i)});
  }
  for (size_t i = heap.size() / 2; i-- > 0;) siftDown(heap, i);

  // One exact block for the list, in huge pages: fresh memory is the larger
  // part of the cost of a big file.
  auto list = std::make_shared<std::vector<Event>>();
  list->reserve(total);
  smf::adviseHugePages(list->data(), total * sizeof(Event));

  // Ticks come in non-decreasing order, so one sweep over the tempo map times
  // them all; every Delta is a difference of absolute times, so rounding does
  // not add up along the list.
  smf::TimeSweep sweep(outline.TempoMap(), outline.TimeFormat());
  int64_t lastTick = std::numeric_limits<int64_t>::min();
  int64_t now = 0;
  int64_t previous = 0;
  while (!heap.empty()) {
    head& top = heap.front();
    smf::PlayableEvents& c = cursors[top.track];
    if (top.tick != lastTick) {
      now = sweep.At(top.tick);
      lastTick = top.tick;
    }
    list->push_back(
        Event{fromMicros(std::max<int64_t>(now - previous, 0)), midilib::Message(c.Bytes())});
    previous = now;
    if (c.Next()) {
      top.tick = c.AbsTicks();
    } else {
      top = heap.back();
      heap.pop_back();
      if (heap.empty()) break;
    }
    siftDown(heap, 0);
  }
  return list;
}

platform::Result<FileInfo> ReadFile(const std::string& path) {
  try {
    platform::Result<smf::Outline> outline = smf::ReadOutline(path);
    if (!outline) {
      return platform::Errorf("cannot read MIDI file {}: {}", platform::Quote(path),
                              outline.error());
    }
    return FileInfo{path, BuildEventList(*outline)};
  } catch (const std::bad_alloc&) {
    return platform::Errorf("cannot read MIDI file {}: out of memory", platform::Quote(path));
  }
}

}  // namespace tembro::midi
