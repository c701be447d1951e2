#include "load/song_reader.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace tembro::load {
namespace {

namespace smf = midilib::smf;

std::string asString(std::span<const uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Splits the timed texts into lines by their marks.
std::vector<LyricLine> splitLines(
    std::vector<std::pair<std::chrono::nanoseconds, std::string>> texts) {
  std::vector<LyricLine> lines;
  LyricLine current;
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
  breakLine();
  return lines;
}

}  // namespace

void SongReader::BeginTrack() {
  trackNames_.emplace_back();
  named_.push_back(0);
  trackChannels_.push_back(0);
}

void SongReader::Meta(int64_t tick, uint8_t type, std::span<const uint8_t> data) {
  if (type == midilib::kMetaLyricByte) {
    lyrics_.push_back({tick, asString(data)});
  } else if (type == midilib::kMetaTextByte) {
    if (data.empty() || data.front() != '@') texts_.push_back({tick, asString(data)});
  } else if (type == midilib::kMetaTrackNameByte && !named_.back()) {
    trackNames_.back() = asString(data);
    named_.back() = 1;
  }
}

SongInfo SongReader::Finish(const smf::TempoChanges& tempoMap, const smf::TimeFormat& timeFormat) {
  SongInfo song;
  std::vector<text>& words = lyrics_.empty() ? texts_ : lyrics_;
  std::string all;
  for (const text& w : words) all += w.bytes;
  for (const std::string& n : trackNames_) all += n;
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
    if (trackChannels_[t] == (1u << ch)) info.TrackName = decode(trackNames_[t]);
  }

  // Reading order is track order, then file order: the order among texts at
  // one tick.
  std::stable_sort(words.begin(), words.end(),
                   [](const text& a, const text& b) { return a.tick < b.tick; });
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
