#include "load/reader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "load/riff.h"
#include "load/song_reader.h"
#include "midilib/internal/utils/decode.h"
#include "midilib/smf/event_decoder.h"
#include "midilib/smf/input_cursor.h"
#include "midilib/smf/walk.h"
#include "platform/byte_store.h"
#include "platform/file_source.h"
#include "platform/quote.h"

namespace tembro::load {

namespace {

namespace smf = midilib::smf;

// A tournament over k tracks (a tree of losers): the winner is the track
// whose next event comes first, at equal ticks the earlier track. After the
// winner moves on, one walk from its leaf to the root, log2(k) matches, finds
// the next. Keys are ticks (never negative), kDone for a track without more
// events.
//
// With `Packed`, every key is packed with its track (tick << 16 | track), so
// that a match is one comparison of two words, which compiles to conditional
// moves instead of branches; that needs ticks below kPackedLimit (and at most
// 65536 tracks, which a file cannot exceed). Without, the key and the track
// compare in turn.
template <bool Packed>
class Tournament {
 public:
  static constexpr uint64_t kDone = ~uint64_t{0};
  static constexpr int64_t kPackedLimit = (int64_t{1} << 48) - 1;

  explicit Tournament(const std::vector<uint64_t>& keys)
      : k_(keys.size()), tree_(std::max<size_t>(k_, 1)), keys_(Packed ? 0 : tree_.size()) {
    if (k_ == 0) {
      tree_[0] = entry(kDone, 0);
      return;
    }
    std::vector<uint64_t> winner(2 * k_);
    for (size_t i = 0; i < k_; ++i) winner[k_ + i] = entry(keys[i], static_cast<uint32_t>(i));
    for (size_t node = k_ - 1; node >= 1; --node) {
      const uint64_t a = winner[2 * node];
      const uint64_t b = winner[2 * node + 1];
      winner[node] = before(a, b) ? a : b;
      tree_[node] = before(a, b) ? b : a;
    }
    tree_[0] = winner[1];
  }

  uint32_t Winner() const noexcept { return track(tree_[0]); }
  bool Done() const noexcept {
    if constexpr (Packed) {
      return (tree_[0] >> 16) == (kDone >> 16);
    } else {
      return keys_[tree_[0]] == kDone;
    }
  }

  // The winner's next key; then the new winner is found.
  void Advance(uint64_t key) noexcept {
    const uint32_t w = Winner();
    uint64_t e = entry(key, w);
    for (size_t node = (k_ + w) / 2; node >= 1; node /= 2) {
      const uint64_t other = tree_[node];
      const bool keep = before(e, other);
      tree_[node] = keep ? other : e;
      e = keep ? e : other;
    }
    tree_[0] = e;
  }

 private:
  // Packed: the key and track in one word. Else: the track alone, its key in
  // keys_.
  uint64_t entry(uint64_t key, uint32_t t) noexcept {
    if constexpr (Packed) {
      return (key == kDone ? kDone << 16 : key << 16) | t;
    } else {
      keys_[t] = key;
      return t;
    }
  }
  static uint32_t track(uint64_t e) noexcept {
    return static_cast<uint32_t>(Packed ? (e & 0xFFFF) : e);
  }
  bool before(uint64_t a, uint64_t b) const noexcept {
    if constexpr (Packed) {
      return a < b;
    } else {
      return keys_[a] < keys_[b] || (keys_[a] == keys_[b] && a < b);
    }
  }

  size_t k_;
  std::vector<uint64_t> tree_;  // [0] the winner, [1..k) the loser of each match
  std::vector<uint64_t> keys_;  // unpacked: the key of each track
};

// One playable event as the read sets it aside until the tempo map is known:
// the ticks since the previous record of its track, and the message. A record
// of size 0 carries ticks only (a gap wider than 32 bits).
struct Staged {
  uint32_t ticks;
  uint8_t size;
  uint8_t bytes[3];
};
static_assert(sizeof(Staged) == 8);

// The records of all tracks, track after track, in one block that grows
// without copying (see platform::ByteStore).
class StagedEvents {
 public:
  // Room for `n` records up front; the block's pages are taken only as they
  // are written.
  explicit StagedEvents(size_t n) { grow(n); }

  size_t size() const noexcept { return size_; }
  const Staged* data() const noexcept { return reinterpret_cast<const Staged*>(store_.data()); }

  void push(uint32_t ticks, uint8_t size, const uint8_t* bytes) {
    if (size_ == capacity_) [[unlikely]]
      grow(2 * capacity_);
    new (store_.data() + size_ * sizeof(Staged))
        Staged{ticks, size, {bytes[0], bytes[1], bytes[2]}};
    ++size_;
  }

 private:
  void grow(size_t n) {
    n = std::max<size_t>(n, 1024);
    if (!store_.reserve(n * sizeof(Staged))) throw std::bad_alloc();
    capacity_ = store_.capacity() / sizeof(Staged);
  }

  platform::ByteStore store_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Where one announced track's records lie, and where the read is in it.
struct TrackStage {
  size_t first = 0;        // its first record
  size_t end = 0;          // one past its last record
  uint64_t playable = 0;   // records with a message
  int64_t tick = 0;        // the last event taken, in ticks from the track's start
  int64_t stagedTick = 0;  // the last record's position
  bool closed = false;     // End of Track seen: later events are dropped
};

// The sink of the one read (see smf::Walk): the playable events of each
// announced track, up to its End of Track, go to the staged records, and
// every event of those to the song reader.
class LoadSink {
 public:
  // `fileSize`: the size of the input when known, else 0. Every channel event
  // takes at least two bytes of it.
  explicit LoadSink(size_t fileSize) : staged_(fileSize / 2) {}

  void header(const smf::FileHeader& h) {
    numTracks_ = h.NumTracks;
    song_.Header(h.Format, h.NumTracks);
  }
  void beginTrack(int64_t trackNo, size_t, uint8_t) {
    if (trackNo >= numTracks_) return;
    tracks_.push_back(TrackStage{staged_.size(), staged_.size()});
    song_.BeginTrack();
  }
  void add(int64_t trackNo, uint32_t delta, const smf::DecodedEvent& ev, size_t) {
    TrackStage& t = tracks_[static_cast<size_t>(trackNo)];
    if (t.closed) return;
    t.tick = midilib::utils::AddSaturated(t.tick, delta);
    if (ev.kind == smf::DecodedEvent::Kind::Channel) [[likely]] {
      stage(t, ev);
      song_.Channel(t.tick, ev.bytes, ev.size);
    } else if (ev.kind == smf::DecodedEvent::Kind::MetaEvent) {
      song_.Meta(t.tick, ev.bytes[0], ev.data);
    }
  }
  void close(int64_t trackNo, uint32_t, size_t) {
    tracks_[static_cast<size_t>(trackNo)].closed = true;
  }

  const std::vector<TrackStage>& Tracks() const noexcept { return tracks_; }
  const StagedEvents& StagedList() const noexcept { return staged_; }
  uint64_t Playable() const noexcept { return playable_; }
  // The largest position of a playable event.
  int64_t LastTick() const noexcept { return lastTick_; }
  SongReader& Song() noexcept { return song_; }

 private:
  void stage(TrackStage& t, const smf::DecodedEvent& ev) {
    // Both positions lie in 0..INT64_MAX, so the gap fits 64 bits unsigned.
    uint64_t gap = static_cast<uint64_t>(t.tick) - static_cast<uint64_t>(t.stagedTick);
    constexpr uint32_t kWidest = std::numeric_limits<uint32_t>::max();
    while (gap > kWidest) [[unlikely]] {
        staged_.push(kWidest, 0, ev.bytes);
        gap -= kWidest;
      }
    staged_.push(static_cast<uint32_t>(gap), ev.size, ev.bytes);
    t.stagedTick = t.tick;
    lastTick_ = std::max(lastTick_, t.tick);
    t.end = staged_.size();
    ++t.playable;
    ++playable_;
  }

  uint16_t numTracks_ = 0;
  std::vector<TrackStage> tracks_;
  StagedEvents staged_;
  uint64_t playable_ = 0;
  int64_t lastTick_ = 0;
  SongReader song_;
};

// The playable events of one track from its records, in file order, with
// their positions in ticks from the start of the track.
class TrackCursor {
 public:
  TrackCursor(const Staged* first, const Staged* end) noexcept : p_(first), end_(end) {}

  // Moves to the next event; false when the track has no more.
  bool Next() noexcept {
    while (p_ != end_) {
      const Staged* r = p_++;
      tick_ += r->ticks;
      if (r->size != 0) [[likely]] {
        current_ = r;
        return true;
      }
    }
    return false;
  }
  int64_t Tick() const noexcept { return tick_; }
  std::span<const uint8_t> Bytes() const noexcept { return {current_->bytes, current_->size}; }

 private:
  const Staged* p_;
  const Staged* end_;
  const Staged* current_ = nullptr;
  int64_t tick_ = 0;  // never above INT64_MAX: the records' gaps add up to a position
};

// The tournament key of a cursor's current event: its tick (never negative).
uint64_t key(const TrackCursor& c) noexcept {
  return static_cast<uint64_t>(c.Tick());
}

// The playback list of the staged records, timed through the finished tempo
// map: every Delta a difference of absolute times, so rounding does not add
// up along the list.
template <bool Packed>
PlaybackList mergeAndTime(const LoadSink& sink, const smf::TempoChanges& tempoMap,
                          const smf::TimeFormat& timeFormat) {
  using Order = Tournament<Packed>;
  const uint64_t total = sink.Playable();
  std::vector<TrackCursor> cursors;
  for (const TrackStage& t : sink.Tracks()) {
    if (t.playable == 0) continue;
    cursors.emplace_back(sink.StagedList().data() + t.first, sink.StagedList().data() + t.end);
  }
  std::vector<uint64_t> keys(cursors.size());
  for (size_t i = 0; i < cursors.size(); ++i) {
    keys[i] = cursors[i].Next() ? key(cursors[i]) : Order::kDone;
  }
  Order order(keys);

  // One exact block for the list, in huge pages: fresh memory is the larger
  // part of the cost of a big file.
  auto list = std::make_shared<std::vector<PlaybackEvent>>();
  list->reserve(total);
  platform::AdviseHugePages(list->data(), total * sizeof(PlaybackEvent));
  platform::PageWarmer warmer(list->data(), total * sizeof(PlaybackEvent));

  // Ticks come in non-decreasing order, so one sweep over the tempo map times
  // them all.
  smf::TimeSweep sweep(tempoMap, timeFormat);
  int64_t lastTick = std::numeric_limits<int64_t>::min();
  std::chrono::microseconds now{0};
  std::chrono::microseconds previous{0};
  while (!order.Done()) {
    TrackCursor& c = cursors[order.Winner()];
    const int64_t tick = c.Tick();
    if (tick != lastTick) {
      now = sweep.At(smf::TickCount(tick));
      lastTick = tick;
    }
    const std::chrono::microseconds wait = std::max(now - previous, std::chrono::microseconds(0));
    list->push_back(PlaybackEvent{smf::SaturatingNanoseconds(wait), midilib::Message(c.Bytes())});
    previous = now;
    order.Advance(c.Next() ? key(c) : Order::kDone);
  }
  return list;
}

// The one read over `in`. `fileSize`: the input's size when known, else 0.
platform::Result<DecodedFile> decode(smf::InputCursor& in, size_t fileSize) {
  LoadSink sink(fileSize);
  smf::Walk<LoadSink, smf::NoTrace> walk(in, sink, smf::NoTrace());
  if (platform::Error e = walk.ReadHeader()) return e;
  if (platform::Error e = walk.ReadTracks(); !platform::Is(e, platform::ErrEOF())) return e;
  // The reading ends at the first chunk header cut by the end of the input.

  // The file's bytes are no longer needed: the texts have been copied.
  { platform::ByteStore done = in.takeStore(); }

  DecodedFile file;
  file.Format = walk.Header().Format;
  file.NumTracks = walk.Header().NumTracks;
  file.TimeFormat = walk.Header().Division;
  file.TempoMap = walk.TakeTempoChanges();
  smf::SortTempoChanges(file.TempoMap);
  smf::CalculateAbsTimes(file.TempoMap, file.TimeFormat);
  file.Events = sink.LastTick() < Tournament<true>::kPackedLimit
                    ? mergeAndTime<true>(sink, file.TempoMap, file.TimeFormat)
                    : mergeAndTime<false>(sink, file.TempoMap, file.TimeFormat);
  file.Song = std::make_shared<const SongInfo>(sink.Song().Finish(file.TempoMap, file.TimeFormat));
  return file;
}

}  // namespace

namespace {

// The bytes read ahead first, then the rest of the source.
class PrefixedSource final : public platform::ByteSource {
 public:
  PrefixedSource(std::span<const uint8_t> prefix, platform::ByteSource& rest)
      : prefix_(prefix), rest_(rest) {}
  platform::ReadResult Read(std::span<uint8_t> buf) override {
    if (!prefix_.empty()) {
      const size_t n = std::min(buf.size(), prefix_.size());
      std::copy_n(prefix_.begin(), n, buf.begin());
      prefix_ = prefix_.subspan(n);
      return {n, {}};
    }
    return rest_.Read(buf);
  }

 private:
  std::span<const uint8_t> prefix_;
  platform::ByteSource& rest_;
};

// Up to buf.size() bytes: fewer only at the end of the source.
platform::Result<size_t> readUpTo(platform::ByteSource& source, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    const platform::ReadResult r = source.Read(buf.subspan(got));
    got += r.n;
    if (platform::Is(r.err, platform::ErrEOF())) break;
    if (r.err) return r.err;
  }
  return got;
}

}  // namespace

platform::Result<DecodedFile> DecodeFile(const std::string& path) {
  auto source = platform::FileSource::Open(path);
  if (!source) return source.error();
  const size_t size = (*source)->SizeHint();
  std::array<uint8_t, kRiffHeadSize> head{};
  platform::Result<size_t> got = readUpTo(**source, head);
  if (!got) return got.error();
  const std::span<const uint8_t> read(head.data(), *got);
  if (IsRiffMidi(read)) {
    // A RIFF MIDI file is read whole, then its Standard MIDI File decoded.
    std::vector<uint8_t> all(read.begin(), read.end());
    // One byte more than the size known, so that a full buffer means more.
    all.resize(std::max(size, all.size()) + 1);
    size_t filled = read.size();
    for (;;) {
      if (filled == all.size()) all.resize(all.size() * 2);
      platform::Result<size_t> more = readUpTo(**source, std::span(all).subspan(filled));
      if (!more) return more.error();
      filled += *more;
      if (filled < all.size()) break;
    }
    all.resize(filled);
    return DecodeBytes(all);
  }
  PrefixedSource whole(read, **source);
  smf::InputCursor in(whole, size);
  return decode(in, size);
}

platform::Result<DecodedFile> DecodeBytes(std::span<const uint8_t> file) {
  if (IsRiffMidi(file)) {
    platform::Result<std::span<const uint8_t>> inner = UnwrapRiffMidi(file);
    if (!inner) return inner.error();
    smf::InputCursor in(*inner);
    return decode(in, inner->size());
  }
  smf::InputCursor in(file);
  return decode(in, file.size());
}

platform::Result<FileInfo> LoadFile(const std::string& path) {
  try {
    platform::Result<DecodedFile> file = DecodeFile(path);
    if (!file) {
      return platform::FormatError("cannot read MIDI file {}: {}", platform::Quote(path),
                                   file.error());
    }
    return FileInfo{path, std::move(file->Events), std::move(file->Song)};
  } catch (const std::bad_alloc&) {
    return platform::FormatError("cannot read MIDI file {}: out of memory", platform::Quote(path));
  }
}

}  // namespace tembro::load
