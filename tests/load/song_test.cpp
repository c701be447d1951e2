/*
 * Builds small MIDI files in memory, decodes them and checks what the decoder reports about the
 * song: lines of words with their times, channels, title, texts, tempo, meter and keys. Byte
 * builders make single meta events, SmfOf or Format1Of joins them into a file, Read decodes it,
 * and Lines or AtMs flattens the result into plain values to compare. In these built files a tick
 * lasts one millisecond until a Set Tempo event changes that, so tick counts can be read as times.
 * Other tests load real karaoke and piano files from a corpus directory through LoadFile.
 */
#include "load/song.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load/reader.h"
#include "support/require.h"
#include "support/smf_writer.h"
#include "support/test_paths.h"

namespace tembro::load {
namespace {

using std::chrono::milliseconds;
using support::Format1Of;
using support::TrackEvent;
using Strings = std::vector<std::string>;

// The text may have at most 127 bytes, because the length is written as one byte. Lyric("la"), for
// instance, gives FF 05 02 6C 61.
std::vector<uint8_t> Meta(uint8_t type, const std::string& text) {
  std::vector<uint8_t> m(3 + text.size());
  m[0] = 0xFF;
  m[1] = type;
  // A length in a MIDI file is a variable-length quantity: from 128 on, the top bit of this byte
  // would announce a further length byte and the reader would lose its place.
  m[2] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), m.begin() + 3);
  return m;
}
std::vector<uint8_t> Lyric(const std::string& text) {
  return Meta(0x05, text);
}
std::vector<uint8_t> Text(const std::string& text) {
  return Meta(0x01, text);
}
// The same event is expected in two places: as the Title when it stands in the first track, and as
// a channel's TrackName when its track plays notes on just that channel.
std::vector<uint8_t> Name(const std::string& text) {
  return Meta(0x03, text);
}

// A failed decode is recorded with its error text and yields an empty SongInfo, so the caller's
// checks still run without touching a missing result. EXPECT is needed here because ASSERT works
// only in functions that return void. The song is returned as a copy and outlives the decoded
// file.
SongInfo Read(const std::vector<uint8_t>& file) {
  auto decoded = DecodeBytes(file);
  EXPECT_TRUE(decoded) << decoded.error().Text();
  return decoded ? *decoded->Song : SongInfo{};
}

// Each line as "text@ms|text@ms".
Strings Lines(const Lyrics& words) {
  Strings out;
  for (const LyricLine& line : words.Lines()) {
    std::string s;
    for (const Syllable& y : line.Syllables) {
      // After the first syllable s always holds at least "@" and a time, so the separator is set
      // even when a syllable's text is empty.
      if (!s.empty()) s += '|';
      // The cast cuts off fractions of a millisecond and does not round.
      s += y.Text + "@" + std::to_string(std::chrono::duration_cast<milliseconds>(y.Time).count());
    }
    out.push_back(s);
  }
  return out;
}

TEST(Song, LyricsTable) {
  const struct {
    const char* name;
    // The number before each event is its distance from the event before it, not its position. In
    // the first case the distances 0, 100, 100, 100, 0, 0, 100 put "Grace " at 300 and "how" at
    // 400.
    std::vector<TrackEvent> events;
    Strings lines;
  } cases[] = {
      {"lyric events: carriage return and line feed end lines, empty lines vanish",
       {{0, Lyric("A")},
        {100, Lyric("ma")},
        {100, Lyric("zing\r")},
        {100, Lyric("Grace ")},
        {0, Lyric("\r")},
        {0, Lyric("\n")},
        {100, Lyric("how")}},
       {"A@0|ma@100|zing@200", "Grace @300", "how@400"}},
      {"karaoke marks: '\\' and '/' begin lines; '@' fields are left out",
       {{0, Text("@KMIDI KARAOKE FILE")},
        {0, Text("@TTitle")},
        {50, Text("\\You")},
        {50, Text(" know")},
        {50, Text("/sit")},
        {50, Text("ting")},
        {50, Text("\\If")}},
       {"You@50| know@100", "sit@150|ting@200", "If@250"}},
      {"lyric events win over text events",
       {{0, Text("\\other")}, {0, Lyric("sung")}, {10, Text("/words")}, {10, Lyric(" here")}},
       {"sung@0| here@20"}},
      {"a text with a line break inside splits at it",
       {{0, Lyric("one\ntwo")}, {10, Lyric(" three")}},
       {"one@0", "two@0| three@10"}},
      {"UTF-8 texts stay as they are",
       {{0, Lyric("Canci\xC3\xB3n ")}, {10, Lyric("\xE2\x99\xAA")}},
       {"Canci\xC3\xB3n @0|\xE2\x99\xAA@10"}},
      {"Latin-1 texts are converted",
       {{0, Lyric("Canci\xF3n ")}, {10, Lyric("d'\xE9t\xE9")}},
       {"Canci\xC3\xB3n @0|d'\xC3\xA9t\xC3\xA9@10"}},
      {"one byte that is not UTF-8 makes every text Latin-1",
       {{0, Lyric("\xC3\xA9")}, {10, Lyric("\xE9")}},
       {"\xC3\x83\xC2\xA9@0|\xC3\xA9@10"}},
      {"no words", {{0, {0x90, 60, 64}}, {0, Name("Piano")}}, {}},
  };
  // The encoding is decided for all texts together. In the case with one byte that is not UTF-8,
  // C3 A9 alone would be valid, but E9 in the second text makes both Latin-1, so C3 becomes C3 83
  // and A9 becomes C2 A9.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SongInfo song = Read(support::SmfOf(c.events));
    EXPECT_EQ(Lines(song.Words), c.lines);
    // Only the last case expects no lines, so it alone checks that empty() can be true.
    EXPECT_EQ(song.Words.empty(), c.lines.empty());
  }
}

TEST(Song, LyricsAcrossTracksInTimeOrder) {
  // The first track holds " b" at 30, the second "a" at 10 and " c" at 10 + 30 = 40. Reading track
  // after track would put " b" first; merging by time gives one line in order.
  const SongInfo song = Read(
      Format1Of({{{0, {0x90, 60, 64}}, {30, Lyric(" b")}}, {{10, Lyric("a")}, {30, Lyric(" c")}}}));
  EXPECT_EQ(Lines(song.Words), (Strings{"a@10| b@30| c@40"}));
}

TEST(Song, PlaceAtTimes) {
  // Line 0: syllables at 100, 200, 300 ms; line 1: 700, 800 ms. Line 1 shows
  // from halfway between 300 and 700 ms.
  const Lyrics words(std::vector<LyricLine>{
      {{{milliseconds(100), "a"}, {milliseconds(200), "b"}, {milliseconds(300), "c"}}},
      {{{milliseconds(700), "d"}, {milliseconds(800), "e"}}}});
  const struct {
    milliseconds at;
    // Sung counts the syllables whose time has been reached, the exact moment included: 0 at 99
    // ms, 1 at 100 ms. The line changes at (300 + 700) / 2 = 500 ms with nothing sung yet, and
    // after the last syllable the last line stays.
    Lyrics::Place place;
  } cases[] = {{milliseconds(0), {0, 0}},   {milliseconds(99), {0, 0}},
               {milliseconds(100), {0, 1}}, {milliseconds(250), {0, 2}},
               {milliseconds(499), {0, 3}}, {milliseconds(500), {1, 0}},
               {milliseconds(700), {1, 1}}, {milliseconds(9000), {1, 2}}};
  for (const auto& c : cases) {
    const Lyrics::Place p = words.At(c.at);
    EXPECT_EQ(p.Line, c.place.Line) << c.at.count();
    EXPECT_EQ(p.Sung, c.place.Sung) << c.at.count();
  }
  EXPECT_EQ(Lyrics().At(milliseconds(5)), (Lyrics::Place{0, 0}));
}

TEST(Song, Channels) {
  // Track 0: tempo track with the title; track 1 plays channel 0 (program 40,
  // then 41); track 2 plays channels 1 and 9; track 3, named, has only a
  // controller on channel 3.
  const SongInfo song = Read(Format1Of({
      {{0, Name("Song title")}},
      {{0, Name("Viol\xEDn")}, {0, {0xC0, 40}}, {0, {0x90, 60, 64}}, {10, {0xC0, 41}}},
      {{0, Name("Band")}, {0, {0x91, 60, 64}}, {0, {0x99, 36, 64}}},
      {{0, Name("Strings")}, {0, {0xB3, 7, 100}}},
  }));
  EXPECT_TRUE(song.Channels[0].Used);
  // Program 41 comes at tick 10, after the note has started with 40, and does not replace it.
  EXPECT_EQ(song.Channels[0].Program, 40);
  EXPECT_EQ(song.Channels[0].TrackName, "Viol\xC3\xADn");  // Latin-1 decoded
  EXPECT_TRUE(song.Channels[1].Used);
  // Channel 1 has a note but no program change, which reads as program 0.
  EXPECT_EQ(song.Channels[1].Program, 0);
  EXPECT_EQ(song.Channels[1].TrackName, "") << "its track plays two channels";
  EXPECT_TRUE(song.Channels[9].Used);
  // The volume controller alone is enough to mark a channel as used; a name needs a note as well.
  EXPECT_TRUE(song.Channels[3].Used);
  EXPECT_EQ(song.Channels[3].TrackName, "") << "no note, no name";
  for (int ch : {2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}) EXPECT_FALSE(song.Channels[ch].Used);
  // Programs are numbered from 0, as in the message byte, so 127 is the last one.
  EXPECT_EQ(GMProgramName(0), "Acoustic Grand Piano");
  EXPECT_EQ(GMProgramName(40), "Violin");
  EXPECT_EQ(GMProgramName(127), "Gunshot");
}

// What follows a track's End of Track in its chunk is not part of the song:
// neither channels nor names nor words.
TEST(Song, EventsAfterEndOfTrackAreDropped) {
  // Written by hand into the middle of the event lists, so that more events follow it in the same
  // chunk.
  const std::vector<uint8_t> endOfTrack = {0xFF, 0x2F, 0x00};
  const SongInfo song = Read(Format1Of({
      {{0, {0x90, 60, 64}}, {0, endOfTrack}, {0, {0xC0, 40}}, {0, {0x92, 60, 64}}},
      {{0, endOfTrack}, {0, Name("Late")}, {5, Lyric("late")}},
  }));
  EXPECT_TRUE(song.Channels[0].Used);
  // The program change to 40 has the same tick as the End of Track, so it must be dropped by its
  // place in the chunk; comparing times would keep it.
  EXPECT_EQ(song.Channels[0].Program, 0);
  EXPECT_FALSE(song.Channels[2].Used);
  EXPECT_EQ(song.Channels[0].TrackName, "");
  EXPECT_TRUE(song.Words.empty());
}

// E9 opens a three-byte sequence and C3 a two-byte one, so each fails alone for want of
// continuation bytes. F4 90 80 80 would decode to U+110000, one past the last code point.
TEST(Song, Utf8Check) {
  const struct {
    std::string bytes;
    bool utf8;
  } cases[] = {{"", true},
               {"plain", true},
               {"\xC3\xA9", true},
               {"\xF0\x9F\x8E\xB5", true},
               {"\xE9", false},
               {"\xC3", false},
               {"\xC0\xAF", false},          // overlong
               {"\xED\xA0\x80", false},      // surrogate
               {"\xF4\x90\x80\x80", false},  // above U+10FFFF
               {"\xE0\x80\xAF", false}};     // overlong, three bytes
  for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.bytes), c.utf8) << c.bytes;
  // Bytes below 0x80 stay single; the others become two bytes, as E7 becomes C3 A7.
  EXPECT_EQ(Latin1ToUtf8("a\xE7\xFF"), "a\xC3\xA7\xC3\xBF");
}

// Nothing is put between syllables, since their texts carry their own spaces. The index is not
// checked, so callers first assert that there are enough lines.
std::string LineText(const Lyrics& words, size_t line) {
  std::string s;
  for (const Syllable& y : words.Lines()[line].Syllables) s += y.Text;
  return s;
}

// A karaoke file of the shared corpus (text events in a track of their own,
// tempo 359281 us per quarter note at 384 ticks): the right line and the part
// sung at known times.
TEST(Song, RealKaraokeFile) {
  const std::filesystem::path file =
      std::filesystem::path(tembro::support::TestPath("TEMBRO_CORPUS_DIR")) / "real" /
      "karaokeplayer__assets_music_demo_Dont_be_Cruel.mid";
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("no corpus file " << file);
  auto info = LoadFile(file.string());
  // ASSERT ends the test here on failure, before info is dereferenced below.
  ASSERT_TRUE(info) << info.error().Text();
  ASSERT_NE(info->Song, nullptr);
  const Lyrics& words = info->Song->Words;
  ASSERT_GE(words.Lines().size(), 3u);
  EXPECT_EQ(LineText(words, 0), "You know I can be found,");
  EXPECT_EQ(LineText(words, 1), "sitting home all alone,");
  EXPECT_EQ(LineText(words, 2), "If you can't come around,");
  // "You" at tick 7304 (6.834 s), " know" at 7676 (7.182 s), "found," at
  // 9068 (8.484 s), "sit" at 10744 (10.052 s), "lone," at 12152 (11.370 s),
  // "If" at 13700 (12.818 s).
  const struct {
    milliseconds at;
    size_t line, sung;
  } cases[] = {{milliseconds(0), 0, 0},     {milliseconds(6800), 0, 0}, {milliseconds(7000), 0, 1},
               {milliseconds(9000), 0, 6},  {milliseconds(9300), 1, 0}, {milliseconds(10100), 1, 1},
               {milliseconds(12000), 1, 6}, {milliseconds(12900), 2, 1}};
  for (const auto& c : cases) {
    const Lyrics::Place p = words.At(c.at);
    EXPECT_EQ(p.Line, c.line) << c.at.count() << " ms";
    EXPECT_EQ(p.Sung, c.sung) << c.at.count() << " ms";
  }
  // 7304 ticks * 359281 us / 384 = 6833824 us; the bounds leave about a millisecond on either
  // side.
  const auto first = words.Lines()[0].Syllables[0].Time;
  EXPECT_GE(first, milliseconds(6833));
  EXPECT_LE(first, milliseconds(6835));
}

// A file with both kinds: the lyric events, in lines ended by carriage
// returns.
TEST(Song, RealKaraokeFileWithLyricEvents) {
  const std::filesystem::path file =
      std::filesystem::path(tembro::support::TestPath("TEMBRO_CORPUS_DIR")) / "real" /
      "karaoke__Amazing_grace.mid";
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("no corpus file " << file);
  auto info = LoadFile(file.string());
  ASSERT_TRUE(info) << info.error().Text();
  const Lyrics& words = info->Song->Words;
  ASSERT_GE(words.Lines().size(), 2u);
  EXPECT_EQ(LineText(words, 0), "Amazing Grace how sweet the sound ");
  EXPECT_EQ(LineText(words, 1), "that saved a wretch like me. ");
  // 120 ticks per quarter note at 800000 us: "A" at tick 240 (1.6 s),
  // "sound" at 1440 (9.6 s), "that" at 1680 (11.2 s).
  EXPECT_EQ(words.At(milliseconds(1700)), (Lyrics::Place{0, 1}));
  // The halfway point between "sound" and "that" is (9.6 + 11.2) / 2 = 10.4 s, so these two checks
  // stand 100 ms before and after it.
  EXPECT_EQ(words.At(milliseconds(10300)), (Lyrics::Place{0, 8}));
  EXPECT_EQ(words.At(milliseconds(10500)), (Lyrics::Place{1, 0}));
}

// Spells out whole events that the named builders cannot make, such as a time signature with one
// data byte.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) {
  return b;
}
// Set Tempo of `usPerQuarter` microseconds per quarter note.
std::vector<uint8_t> Tempo(uint32_t us) {
  // The tempo takes three bytes, highest first: 500000 is 07 A1 20. Bits above the 24th are lost.
  return {0xFF,
          0x51,
          0x03,
          static_cast<uint8_t>(us >> 16),
          static_cast<uint8_t>(us >> 8),
          static_cast<uint8_t>(us)};
}
// The denominator is given as a power of two, so Meter(3, 3) means 3/8. The values 24 and 8 just
// fill the other two of the four data bytes.
std::vector<uint8_t> Meter(uint8_t numerator, uint8_t power) {
  return {0xFF, 0x58, 0x04, numerator, power, 24, 8};
}
// Negative counts are flats, stored in two's complement: -1 becomes FF.
std::vector<uint8_t> Key(int8_t sharps, uint8_t minor) {
  return {0xFF, 0x59, 0x02, static_cast<uint8_t>(sharps), minor};
}

// Turns a timeline into pairs that can be compared with a literal list. Times are cut to whole
// milliseconds, values are passed on unchanged.
template <class T>
std::vector<std::pair<long, T>> AtMs(const std::vector<Timed<T>>& timeline) {
  std::vector<std::pair<long, T>> out;
  for (const auto& e : timeline) {
    out.emplace_back(static_cast<long>(std::chrono::duration_cast<milliseconds>(e.Time).count()),
                     e.Value);
  }
  return out;
}

// Two tracks: the first names the piece and carries its copyright (Latin-1),
// remarks, the tempo map and the signatures; the second plays.
TEST(Song, WhatTheFileSaysAboutItself) {
  const SongInfo song = Read(Format1Of({
      {{0, Name("Granada")},
       {0, Meta(0x02, "Copyright \xA9 2001")},
       {0, Text("  Isaac Alb\xE9niz\n")},
       {0, Meter(3, 3)},
       {0, Key(-1, 0)},
       {0, Tempo(500000)},
       {1000, Tempo(250000)},
       {0, Key(1, 1)},
       {1000, Meter(6, 3)},
       {0, Name("a second name")}},
      {{0, Name("Piano")},
       {0, Text("bdca426d104a26ac9dcb070447587523")},
       {0, {0x90, 60, 64}},
       {3000, {0x80, 60, 0}}},
  }));
  // The later name in the same track does not replace the first.
  EXPECT_EQ(song.Title, "Granada");
  EXPECT_EQ(song.Copyright, "Copyright \xC2\xA9 2001");
  // Blanks and line breaks are trimmed from both ends, and texts from both tracks are gathered.
  EXPECT_EQ(song.Texts, (Strings{"Isaac Alb\xC3\xA9niz", "bdca426d104a26ac9dcb070447587523"}));
  EXPECT_TRUE(song.Words.empty());
  EXPECT_TRUE(song.KaraokeHeader.empty());
  EXPECT_EQ(song.Format, 1);
  EXPECT_EQ(song.NumTracks, 2);
  // 1 ms a tick up to tick 1000, then half that.
  EXPECT_EQ(AtMs(song.Tempo), (std::vector<std::pair<long, double>>{{0, 120.0}, {1000, 240.0}}));
  // The second meter stands at tick 2000: 1000 ticks of 1 ms and 1000 of 0.5 ms make 1500 ms.
  EXPECT_EQ(AtMs(song.Meter),
            (std::vector<std::pair<long, TimeSignature>>{{0, {3, 8}}, {1500, {6, 8}}}));
  EXPECT_EQ(AtMs(song.Keys),
            (std::vector<std::pair<long, KeySignature>>{{0, {-1, false}}, {1000, {1, true}}}));
  // An entry is in force from its own time on: 999 ms still has the old key, 1000 ms the new one.
  // The last entry holds to the end, as the meter at 5000 ms shows.
  EXPECT_EQ(*InForceAt(song.Keys, milliseconds(999)), (KeySignature{-1, false}));
  EXPECT_EQ(*InForceAt(song.Keys, milliseconds(1000)), (KeySignature{1, true}));
  EXPECT_EQ(*InForceAt(song.Meter, milliseconds(5000)), (TimeSignature{6, 8}));
}

// Damaged or odd meta events are left out; the rest of the file still reads.
TEST(Song, MalformedMetaEventsAreIgnored) {
  // The values lie just outside what is accepted: 2 to the power 7 gives the denominator 128, and
  // key signatures run from seven flats to seven sharps.
  const struct {
    const char* name;
    std::vector<uint8_t> meta;
  } cases[] = {
      {"time signature of one byte", Bytes({0xFF, 0x58, 0x01, 0x03})},
      {"time signature without data", Bytes({0xFF, 0x58, 0x00})},
      {"numerator 0", Meter(0, 2)},
      {"denominator 1/128", Meter(3, 7)},
      {"key signature of one byte", Bytes({0xFF, 0x59, 0x01, 0x01})},
      {"eight sharps", Key(8, 0)},
      {"eight flats", Key(-8, 0)},
      {"mode 2", Key(1, 2)},
      {"empty copyright", Bytes({0xFF, 0x02, 0x00})},
      {"blank text", Text(" \r\n")},
      {"empty track name", Bytes({0xFF, 0x03, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The note after the odd event proves that reading went on past it.
    const SongInfo song = Read(support::SmfOf({{0, c.meta}, {0, {0x90, 60, 64}}}));
    EXPECT_TRUE(song.Meter.empty());
    EXPECT_TRUE(song.Keys.empty());
    EXPECT_EQ(song.Copyright, "");
    EXPECT_EQ(song.Title, "");
    EXPECT_TRUE(song.Texts.empty());
    EXPECT_TRUE(song.Channels[0].Used);
  }
  // The standard's default of 120 beats per minute still times the events but is not entered in
  // the list.
  const SongInfo none = Read(support::SmfOf({{0, {0x90, 60, 64}}}));
  EXPECT_TRUE(none.Tempo.empty()) << "no Set Tempo: the file says no tempo";
}

// Which texts are words and which are information, on files of 10 s.
TEST(Song, TextEventsAreWordsOnlyWhenLaidOutAsSung) {
  // Places n copies of a text, the first at tick 0 and the last at (n - 1) * everyMs: 20 texts 150
  // apart end at 2850, in the first third of the 10 s, while 500 apart they reach 9500. The note
  // begun here is ended by the loop below.
  const auto spread = [](int n, int everyMs, const std::string& text) {
    std::vector<TrackEvent> events{{0, {0x90, 60, 64}}};
    for (int i = 0; i < n; ++i) {
      events.push_back({static_cast<uint32_t>(i == 0 ? 0 : everyMs), Text(text)});
    }
    return events;
  };
  const std::string longText = "Fertiggestellt am 3.3.2001, Update am 18.3.2001";
  const struct {
    const char* name;
    std::vector<TrackEvent> events;
    size_t lines;  // lines of words
    // At most four information texts are expected, repeats included: both 5 and 20 equal texts
    // leave 4.
    Strings texts;
  } cases[] = {
      {"lyric events are the words; other texts are information",
       {{0, Text("Arranged by me")}, {0, Lyric("la ")}, {500, Lyric("la")}},
       1,
       {"Arranged by me"}},
      {"karaoke texts: header lines and line marks",
       {{0, Text("@KMIDI KARAOKE FILE")},
        {0, Text("@TTitle")},
        {100, Text("\\one")},
        {100, Text(" two")},
        {100, Text("/three")},
        {100, Text(" four")}},
       2,
       {}},
      {"a lone identifier",
       spread(1, 0, "bdca426d104a26ac9dcb070447587523"),
       0,
       {"bdca426d104a26ac9dcb070447587523"}},
      {"a few long texts through the piece", spread(5, 2000, longText), 0, Strings(4, longText)},
      {"many short texts at the start only", spread(20, 0, "la"), 0, Strings(4, "la")},
      {"many short texts in the first third", spread(20, 150, "la"), 0, Strings(4, "la")},
      {"many short texts through the piece", spread(20, 500, "la"), 1, {}},
  };
  // A copy, because the closing note is added to the case's events and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // The piece ends with the note at 10 s.
    uint32_t at = 0;
    for (const TrackEvent& e : c.events) at += e.ticks;
    // Distances add up to the position reached, so events ending at 9500 need 500 more. The test
    // for 10000 keeps the unsigned subtraction from wrapping round.
    c.events.push_back({at < 10000 ? 10000 - at : 0, {0x80, 60, 0}});
    const SongInfo song = Read(support::SmfOf(c.events));
    EXPECT_EQ(song.Words.Lines().size(), c.lines);
    EXPECT_EQ(song.Texts, c.texts);
  }
}

TEST(Song, InformationTextsAreShortenedAndHeaderLinesKept) {
  // 127 bytes, the most a one-byte length gives: 125 characters.
  const std::string longText(123, 'x');
  const SongInfo song = Read(support::SmfOf({{0, Text("@KMIDI KARAOKE FILE")},
                                             {0, Text("@TFrom a Distance")},
                                             {0, Meta(0x02, "\xE2\x84\x97 " + longText)},
                                             {0, {0x90, 60, 64}}}));
  // The leading "@" is removed, the letter after it stays, and the order is that of the file.
  EXPECT_EQ(song.KaraokeHeader, (Strings{"KMIDI KARAOKE FILE", "TFrom a Distance"}));
  // 120 characters (the first of three bytes), then an ellipsis.
  EXPECT_EQ(song.Copyright, "\xE2\x84\x97 " + std::string(118, 'x') + "\xE2\x80\xA6");
}

// Each count of sharps or flats names a major key and its relative minor, a minor third lower;
// both ends of the range, 7 and -7, are covered.
TEST(Song, KeyNames) {
  const struct {
    KeySignature key;
    const char* name;
  } cases[] = {{{0, false}, "C major"},        {{0, true}, "A minor"},
               {{1, false}, "G major"},        {{1, true}, "E minor"},
               {{-2, false}, "B\u266D major"}, {{3, true}, "F\u266F minor"},
               {{7, false}, "C\u266F major"},  {{-7, false}, "C\u266D major"},
               {{-7, true}, "A\u266D minor"},  {{7, true}, "A\u266F minor"}};
  for (const auto& c : cases) EXPECT_EQ(KeyName(c.key), c.name) << int(c.key.Sharps);
}

// A piano piece of a public collection: its remarks and the collection's
// identifier are text events at the start, never words.
TEST(Song, RealPianoPieceHasNoWords) {
  const std::filesystem::path file =
      std::filesystem::path(tembro::support::TestPath("TEMBRO_CORPUS_DIR")) / "real" /
      "pianomidide__midis_Albeniz_alb_se1.mid";
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("no corpus file " << file);
  auto info = LoadFile(file.string());
  ASSERT_TRUE(info) << info.error().Text();
  const SongInfo& song = *info->Song;
  EXPECT_TRUE(song.Words.empty());
  EXPECT_EQ(song.Title, "Suite espagnole");
  EXPECT_EQ(song.Copyright, "Copyright \xC2\xA9 2001 by Bernd Krueger");
  // The double space inside the third text stays, since only the ends are trimmed.
  EXPECT_EQ(song.Texts, (Strings{"Isaac Albeniz", "Allegretto", "Fertiggestellt am  3.3.2001",
                                 "Update am 18.3.2001"}));
  EXPECT_EQ(song.Format, 1);
  EXPECT_EQ(song.NumTracks, 9);
  ASSERT_FALSE(song.Meter.empty());
  EXPECT_EQ(song.Meter[0].Value, (TimeSignature{3, 8}));
  ASSERT_FALSE(song.Keys.empty());
  EXPECT_EQ(song.Keys[0].Value, (KeySignature{-1, false}));
  // A lower bound is enough to show that the whole tempo map is kept, not just the opening tempo.
  EXPECT_GT(song.Tempo.size(), 100u);
}

// A karaoke file of text events only: its header lines are information, its
// other texts words.
TEST(Song, RealTextKaraokeFile) {
  const std::filesystem::path file =
      std::filesystem::path(tembro::support::TestPath("TEMBRO_CORPUS_DIR")) / "real" /
      "karaoke__Fromadis.mid";
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("no corpus file " << file);
  auto info = LoadFile(file.string());
  ASSERT_TRUE(info) << info.error().Text();
  const SongInfo& song = *info->Song;
  ASSERT_FALSE(song.Words.empty());
  EXPECT_EQ(song.Words.Lines()[0].Syllables[0].Text, "From");
  // Texts taken as words must not turn up again as information.
  EXPECT_TRUE(song.Texts.empty());
  EXPECT_EQ(song.KaraokeHeader, (Strings{"KMIDI KARAOKE FILE", "V0100", "I 05-27-94, 11:14, R.L.",
                                         "LENGL", "TFROM A DISTANCE", "TBette Midler"}));
}

}  // namespace
}  // namespace tembro::load
