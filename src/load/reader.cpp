#include "load/reader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "load/song.h"
#include "platform/byte_store.h"
#include "platform/quote.h"

namespace tembro::load {

namespace {

namespace smf = midilib::smf;

// A tournament over k tracks (a tree of losers): the winner is the track
// whose next event comes first, at equal ticks the earlier track. After the
// winner moves on, one walk from its leaf to the root, log2(k) comparisons,
// finds the next.
class Tournament {
 public:
  static constexpr uint64_t kDone = ~uint64_t{0};

  // keys[i]: the next tick of track i (ticks are never negative), kDone when
  // the track has no more events.
  explicit Tournament(std::vector<uint64_t> keys) : keys_(std::move(keys)), loser_(keys_.size()) {
    const size_t k = keys_.size();
    if (k == 0) return;
    std::vector<uint32_t> winner(2 * k);
    for (size_t i = 0; i < k; ++i) winner[k + i] = static_cast<uint32_t>(i);
    for (size_t node = k - 1; node >= 1; --node) {
      const uint32_t a = winner[2 * node];
      const uint32_t b = winner[2 * node + 1];
      winner[node] = before(a, b) ? a : b;
      loser_[node] = before(a, b) ? b : a;
    }
    loser_[0] = winner[1];
  }

  uint32_t Winner() const noexcept { return loser_[0]; }
  bool Done() const noexcept { return keys_.empty() || keys_[Winner()] == kDone; }

  // The winner's next key; then the new winner is found.
  void Advance(uint64_t key) noexcept {
    uint32_t w = Winner();
    keys_[w] = key;
    for (size_t node = (keys_.size() + w) / 2; node >= 1; node /= 2) {
      if (before(loser_[node], w)) std::swap(loser_[node], w);
    }
    loser_[0] = w;
  }

 private:
  bool before(uint32_t a, uint32_t b) const noexcept {
    return keys_[a] < keys_[b] || (keys_[a] == keys_[b] && a < b);
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> loser_;  // [0] the winner, [1..k) the loser at each match
};

// The tournament key of a cursor's current event: its tick (never negative).
uint64_t key(const smf::PlayableEvents& c) noexcept {
  return static_cast<uint64_t>(c.AbsTicks().count());
}

}  // namespace

PlaybackList BuildEventList(const smf::Outline& outline) {
  const std::span<const uint8_t> bytes = outline.Bytes();
  uint64_t total = 0;
  std::vector<smf::PlayableEvents> cursors;
  for (const smf::TrackExtent& t : outline.Tracks()) {
    if (t.Playable == 0) continue;
    total += t.Playable;
    cursors.emplace_back(bytes, t);
  }
  std::vector<uint64_t> keys(cursors.size());
  for (size_t i = 0; i < cursors.size(); ++i) {
    keys[i] = cursors[i].Next() ? key(cursors[i]) : Tournament::kDone;
  }
  Tournament order(std::move(keys));

  // One exact block for the list, in huge pages: fresh memory is the larger
  // part of the cost of a big file.
  auto list = std::make_shared<std::vector<PlaybackEvent>>();
  list->reserve(total);
  platform::AdviseHugePages(list->data(), total * sizeof(PlaybackEvent));
  platform::PageWarmer warmer(list->data(), total * sizeof(PlaybackEvent));

  // Ticks come in non-decreasing order, so one sweep over the tempo map times
  // them all; every Delta is a difference of absolute times, so rounding does
  // not add up along the list.
  smf::TimeSweep sweep(outline.TempoMap(), outline.TimeFormat());
  smf::TickCount lastTick{std::numeric_limits<int64_t>::min()};
  std::chrono::microseconds now{0};
  std::chrono::microseconds previous{0};
  while (!order.Done()) {
    smf::PlayableEvents& c = cursors[order.Winner()];
    const smf::TickCount tick = c.AbsTicks();
    if (tick != lastTick) {
      now = sweep.At(tick);
      lastTick = tick;
    }
    const std::chrono::microseconds wait = std::max(now - previous, std::chrono::microseconds(0));
    list->push_back(PlaybackEvent{smf::SaturatingNanoseconds(wait), midilib::Message(c.Bytes())});
    previous = now;
    order.Advance(c.Next() ? key(c) : Tournament::kDone);
  }
  return list;
}

platform::Result<FileInfo> LoadFile(const std::string& path) {
  try {
    platform::Result<smf::Outline> outline = smf::ReadOutline(path);
    if (!outline) {
      return platform::Errorf("cannot read MIDI file {}: {}", platform::Quote(path),
                              outline.error());
    }
    return FileInfo{path, BuildEventList(*outline),
                    std::make_shared<const SongInfo>(ReadSong(*outline))};
  } catch (const std::bad_alloc&) {
    return platform::Errorf("cannot read MIDI file {}: out of memory", platform::Quote(path));
  }
}

}  // namespace tembro::load
