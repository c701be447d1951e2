/*
 * Gathers what a file's meta events say while its tracks are read, then turns it into one
 * SongInfo. BeginTrack opens a slot for a track, Meta stores each event of interest with its tick
 * and undecoded bytes, and Finish does what needs the whole file: choosing which events are the
 * words, settling their encoding, sorting across tracks and turning ticks into times through the
 * tempo map. The calls must come in that order, since Meta writes to the newest track's slot and
 * Finish moves gathered data out.
 */
#include "load/song_reader.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

namespace tembro::load {
namespace {

namespace smf = midilib::smf;

// Copies the bytes, so the stored entries do not depend on how long the caller's buffer lives.
std::string asString(std::span<const uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Splits the timed texts into lines by their marks.
std::vector<LyricLine> splitLines(
    std::vector<std::pair<std::chrono::nanoseconds, std::string>> texts) {
  std::vector<LyricLine> lines;
  LyricLine current;
  // Skipping a line without syllables keeps the rule that Lyrics::At relies on: no line is ever
  // empty. Doubled breaks therefore leave no blank line.
  const auto breakLine = [&] {
    if (!current.Syllables.empty()) lines.push_back(std::move(current));
    current = LyricLine{};
  };
  for (auto& timedText : texts) {
    const auto time = timedText.first;
    std::string_view rest = timedText.second;
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
      breakLine();
      rest.remove_prefix(1);
    }
    std::string piece;
    // All pieces of one text share its time: "Hel\nlo" ends one line with "Hel" and starts the
    // next with "lo", both at the same moment.
    const auto flush = [&] {
      if (!piece.empty()) current.Syllables.push_back(Syllable{time, std::move(piece)});
      piece.clear();
    };
    for (char c : rest) {
      if (c == '\r' || c == '\n') {
        flush();
        breakLine();
      } else {
        piece.push_back(c);
      }
    }
    flush();
  }
  // The last line has no mark after it, so it is stored here.
  breakLine();
  return lines;
}

// `bytes` decoded on their own (UTF-8 when valid, else Latin-1), line breaks
// and tabs made spaces, trimmed, and cut to SongInfo::kMaxInfoChars
// characters with an ellipsis.
std::string infoText(std::string_view bytes) {
  std::string s = IsUtf8(bytes) ? std::string(bytes) : Latin1ToUtf8(bytes);
  for (char& c : s) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of(' ') - first + 1);
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // A character begins at every byte that does not continue one.
    if ((static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) continue;
    // The cut comes only when character 121 begins, so a text of exactly 120 stays whole, and i
    // lies on a character boundary, so no UTF-8 sequence is split.
    if (chars == SongInfo::kMaxInfoChars) {
      s.resize(i);
      return s + "\u2026";
    }
    ++chars;
  }
  return s;
}

// The entries in time order (stably, so reading order settles ties), their
// ticks made times through `sweep`.
template <class T>
std::vector<Timed<T>> timeline(std::vector<Timed<T>> byTick, smf::TimeSweep& sweep) {
  // Until the loop below converts it, Time holds a tick count, not nanoseconds.
  std::stable_sort(byTick.begin(), byTick.end(),
                   [](const Timed<T>& a, const Timed<T>& b) { return a.Time < b.Time; });
  std::vector<Timed<T>> out;
  for (const Timed<T>& e : byTick) {
    const auto time = smf::SaturatingNanoseconds(sweep.At(smf::TickCount(e.Time.count())));
    // At one time the last read holds; an entry that changes nothing is left out.
    if (!out.empty() && out.back().Time == time) out.pop_back();
    // Tested after the removal above, against the entry that is now last. With 4/4 at 0, then 3/4
    // and 4/4 both at a later time, the 3/4 is dropped and the second 4/4 then adds nothing.
    if (!out.empty() && out.back().Value == e.Value) continue;
    out.push_back({time, e.Value});
  }
  return out;
}

}  // namespace

bool SongReader::textsAreWords() const {
  if (texts_.size() < SongInfo::kMinWordTexts) return false;
  size_t marked = 0;
  size_t shortTexts = 0;
  int64_t first = kNever;
  int64_t last = 0;
  for (const text& t : texts_) {
    if (!t.bytes.empty() && (t.bytes.front() == '/' || t.bytes.front() == '\\')) ++marked;
    if (t.bytes.size() <= SongInfo::kShortTextBytes) ++shortTexts;
    first = std::min(first, t.tick);
    last = std::max(last, t.tick);
  }
  // A karaoke mark settles it; length and spread count only for unmarked texts.
  if (karaoke_ || marked >= 2) return true;
  // Whole-number form of three quarters: of 16 texts, 12 short ones pass (48 against 48) and 11 do
  // not. The half below is rounded up, so a last tick of 101 asks for a spread of 51.
  if (texts_.size() < SongInfo::kMinSpreadTexts || shortTexts * 4 < texts_.size() * 3) return false;
  // Half of the piece, without overflow for any positions.
  return last - first >= lastTick_ / 2 + lastTick_ % 2;
}

void SongReader::BeginTrack() {
  // The three lists grow together and share the track number as index. Meta uses the last entry,
  // so a track must be begun before its events arrive.
  trackNames_.emplace_back();
  named_.push_back(0);
  trackChannels_.push_back(0);
}

void SongReader::Meta(int64_t tick, uint8_t type, std::span<const uint8_t> data) {
  constexpr uint8_t kCopyright = 0x02;
  constexpr uint8_t kTimeSignature = 0x58;
  constexpr uint8_t kKeySignature = 0x59;
  constexpr uint8_t kLargestDenominatorPower = 6;  // 1/64
  if (type == midilib::kMetaLyricByte) {
    lyrics_.push_back({tick, asString(data)});
  } else if (type == midilib::kMetaTextByte) {
    if (data.empty() || data.front() != '@') {
      texts_.push_back({tick, asString(data)});
    } else {
      // Set even when the header list is full: further '@' lines are dropped, but never counted as
      // texts.
      karaoke_ = true;
      if (header_.size() < SongInfo::kMaxHeaderLines)
        header_.push_back({tick, asString(data.subspan(1))});
    }
  } else if (type == kCopyright) {
    // The flag, not the string, marks the notice as seen, so an empty first one still shuts out
    // later ones.
    if (!hasCopyright_) copyright_ = asString(data);
    hasCopyright_ = true;
  } else if (type == kTimeSignature) {
    // The second byte is a power of two: 6 and 3 give 6/8. The limit of 6 keeps the shifted value
    // at 64 or less.
    if (data.size() >= 2 && data[0] != 0 && data[1] <= kLargestDenominatorPower) {
      meterTicks_.push_back({std::chrono::nanoseconds(tick),
                             TimeSignature{data[0], static_cast<uint8_t>(1u << data[1])}});
    }
  } else if (type == kKeySignature) {
    // The byte is signed: 0xFD is -3, three flats. The 0 only avoids reading short data, which the
    // next test rejects.
    const auto sharps = static_cast<int8_t>(data.size() >= 2 ? data[0] : 0);
    if (data.size() >= 2 && sharps >= -7 && sharps <= 7 && data[1] <= 1) {
      keyTicks_.push_back({std::chrono::nanoseconds(tick), KeySignature{sharps, data[1] == 1}});
    }
  } else if (type == midilib::kMetaTrackNameByte && !named_.back()) {
    trackNames_.back() = asString(data);
    named_.back() = 1;
  }
}

// Call it once, after the last track: it sorts the gathered lists in place and moves from them.
SongInfo SongReader::Finish(const smf::TempoChanges& tempoMap, const smf::TimeFormat& timeFormat) {
  SongInfo song;
  const bool textWords = textsAreWords();
  std::vector<text> noWords;
  // Lyric events win over texts. The reference lets the sort and the moves below work on the
  // chosen list without copying it; noWords gives it something to bind to when neither applies.
  std::vector<text>& words = !lyrics_.empty() ? lyrics_ : textWords ? texts_ : noWords;
  std::string all;
  for (const text& w : words) all += w.bytes;
  for (const std::string& n : trackNames_) all += n;
  // One verdict for all words and track names together, taken in reading order before any sorting.
  // A character split between two neighbouring events still passes, while a single invalid byte
  // makes everything Latin-1.
  const bool utf8 = IsUtf8(all);
  const auto decode = [utf8](std::string s) { return utf8 ? s : Latin1ToUtf8(s); };

  uint16_t used = 0;
  for (uint16_t channels : trackChannels_) used |= channels;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    ChannelInfo& info = song.Channels[ch];
    info.Used = (used >> ch) & 1u;
    info.Program = programs_[ch];
    if (firstNote_[ch].tick == kNever) continue;
    const size_t t = firstNote_[ch].track;
    // The mask must hold this one bit and no other: for channel index 9, 0x0200 gives the name and
    // 0x0201 does not.
    if (trackChannels_[t] == (1u << ch)) info.TrackName = decode(trackNames_[t]);
  }

  song.Format = format_;
  song.NumTracks = numTracks_;
  if (!named_.empty() && named_[0]) song.Title = infoText(trackNames_[0]);
  song.Copyright = infoText(copyright_);
  for (const text& h : header_) {
    if (std::string line = infoText(h.bytes); !line.empty()) song.KaraokeHeader.push_back(line);
  }

  // Reading order is track order, then file order: the order among texts at
  // one tick.
  const auto byTick = [](const text& a, const text& b) { return a.tick < b.tick; };
  if (!textWords) {
    std::stable_sort(texts_.begin(), texts_.end(), byTick);
    for (const text& t : texts_) {
      // Only texts that were kept count towards the limit, so blank ones do not use up a place.
      if (song.Texts.size() == SongInfo::kMaxTexts) break;
      if (std::string line = infoText(t.bytes); !line.empty()) song.Texts.push_back(line);
    }
  }

  smf::TimeSweep marks(tempoMap, timeFormat);
  song.Meter = timeline(std::move(meterTicks_), marks);
  song.Keys = timeline(std::move(keyTicks_), marks);
  if (timeFormat.Metric() != nullptr && !tempoMap.empty()) {
    std::vector<Timed<double>> tempo;
    // When the first change comes after tick 0, the default tempo fills the gap before it. If that
    // change sets the same tempo, timeline drops it again.
    if (tempoMap[0].AbsTicks > smf::TickCount()) {
      tempo.push_back({std::chrono::nanoseconds(0), smf::TempoChanges::kDefaultBPM});
    }
    for (const smf::TempoChange& c : tempoMap) {
      tempo.push_back({std::chrono::nanoseconds(c.AbsTicks.count()), c.BPM});
    }
    // Sorted by ticks already; a tempo that cannot be shown is left out.
    std::erase_if(tempo, [](const Timed<double>& e) { return !(e.Value > 0 && e.Value < 1e9); });
    song.Tempo = timeline(std::move(tempo), marks);
  }

  // Tracks were read one after another, so their words must be merged by tick before splitLines
  // joins neighbours into lines.
  std::stable_sort(words.begin(), words.end(), byTick);
  smf::TimeSweep sweep(tempoMap, timeFormat);
  std::vector<std::pair<std::chrono::nanoseconds, std::string>> timed;
  timed.reserve(words.size());
  for (text& w : words) {
    const auto ns = smf::SaturatingNanoseconds(sweep.At(smf::TickCount(w.tick)));
    timed.emplace_back(ns, decode(std::move(w.bytes)));
  }
  song.Words = Lyrics(splitLines(std::move(timed)));
  return song;
}

}  // namespace tembro::load
