/*
 * Runs byte files built in memory through the SMF reader and compares the outcome with tables of
 * expected tracks, tempo maps, error texts and trace lines. Inputs come from the builders in
 * smf_bytes.h; Read wraps them in a memory source, and List flattens a track into pairs that gtest
 * can compare and print. The first tests check running status and track closing on their own, and
 * the later ones go from the header through the chunk walk to events and tempo. The last ones swap
 * the source for a scripted one, a file on disk or an endless device.
 */
#include "midilib/smf/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "midilib/internal/runningstatus/smfreader.h"
#include "midilib/internal/utils/utils.h"
#include "midilib/scripted_source.h"
#include "midilib/smf/smf_bytes.h"
#include "platform/byte_source.h"
#include "support/require.h"

namespace midilib::smf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace midilib::testing;  // NOLINT(google-build-using-namespace)

// The source is local to this call, so the returned SMF has to hold its own data. Options default
// to none, which leaves tracing without a logger.
platform::Result<SMF> Read(const Bytes& bytes, const ReadOptions& options = {}) {
  platform::MemorySource src(bytes);
  return ReadFrom(src, options);
}

// A track as (delta, bytes) pairs, for comparing with a table.
using Listed = std::vector<std::pair<uint32_t, Bytes>>;
// An event the reader could not decode has an empty message; the pointer range is then empty too,
// so it shows up as {} next to its delta instead of vanishing from the list.
Listed List(const Track& t) {
  Listed out;
  for (const Event& e : t)
    out.emplace_back(e.Delta, Bytes(e.Message.data(), e.Message.data() + e.Message.size()));
  return out;
}

// The message alone, as it stands in a track after reading. kEndOfTrack from smf_bytes.h has a
// zero delta in front, so it belongs in input bytes and this one in expected tracks.
const Bytes kEOT = {0xFF, 0x2F, 0x00};

// One reader goes through the whole table, so each row depends on the status left by the rows
// above it and the rows cannot be reordered freely.
TEST(SmfRunningStatus, FollowsStatusBytesAndClearsOnSysExAndMeta) {
  runningstatus::SMFReader rs = runningstatus::MakeSMFReader();
  struct Step {
    uint8_t in;
    uint8_t status;
    bool changed;
  };
  // 0x3C before any status leaves 0. Channel statuses from 0x80 to 0xEF replace the current one,
  // real-time 0xF8 leaves 0x90 in force, and 0xF0, 0xF7 and 0xFF reset it to 0. The last row shows
  // that changed compares before and after: 0xF1 finds the status already 0, so nothing changed.
  const Step steps[] = {
      {0x3C, 0x00, false}, {0x90, 0x90, true}, {0x3C, 0x90, false}, {0xF8, 0x90, false},
      {0xEF, 0xEF, true},  {0xF0, 0x00, true}, {0x40, 0x00, false}, {0xC1, 0xC1, true},
      {0xFF, 0x00, true},  {0x80, 0x80, true}, {0xF7, 0x00, true},  {0xF1, 0x00, false},
  };
  for (const Step& s : steps) {
    const auto r = rs.Read(s.in);
    // The cast makes gtest print the byte as a number; a plain uint8_t would be streamed as a
    // character.
    EXPECT_EQ(r.status, s.status) << int(s.in);
    EXPECT_EQ(r.changed, s.changed) << int(s.in);
  }
  // A reader may start with a status in force, here 0xB3, which a data byte leaves alone. 0x45 has
  // its top bit clear, so it is no status byte and the reader starts at 0.
  EXPECT_EQ(runningstatus::MakeSMFReader(0xB3).Read(0x07).status, 0xB3);
  EXPECT_EQ(runningstatus::MakeSMFReader(0x45).Status(), 0);
}

TEST(SmfTrack, ClosedTracksTakeNothingMore) {
  Track t;
  EXPECT_FALSE(t.IsClosed());
  // Messages added as a group share one delta: the first gets 5 and the second 0, as the expected
  // list below shows.
  t.Add(5, {Message{0x90, 0x3C, 0x40}, Message{0x80, 0x3C, 0x00}});
  t.Close(7);
  EXPECT_TRUE(t.IsClosed());
  // From here on the track is closed, so this Add and the second Close must both be without
  // effect. The list keeps the closing delta 7, not 9.
  t.Add(1, Message{0x90, 0x3E, 0x40});
  t.Close(9);
  EXPECT_THAT(List(t), ElementsAre(std::pair<uint32_t, Bytes>{5, {0x90, 0x3C, 0x40}},
                                   std::pair<uint32_t, Bytes>{0, {0x80, 0x3C, 0x00}},
                                   std::pair<uint32_t, Bytes>{7, kEOT}));
  Track other;
  other.Add(0, Message{0xFF, 0x2F, 0x01, 0x00});  // not the canonical bytes
  EXPECT_FALSE(other.IsClosed());
}

TEST(SmfReader, HeaderFailures) {
  struct Case {
    const char* name;
    Bytes input;
    platform::Error sentinel;
    std::string text;
  };
  // The length field matches the seven body bytes, so the chunk itself is consistent and the
  // refusal comes from the declared size alone.
  Bytes sizeSeven = ChunkWithLength("MThd", 7, {0, 1, 0, 1, 1, 0xE0, 0});
  // A cut inside the type or the body gives a plain EOF, but a cut inside the length counts as a
  // wrong size, reported as 0. In the time code row the high byte 0xE7 is -25 as a signed byte,
  // hence 25 frames per second, and the low byte holds the 0 subframes.
  const Case cases[] = {
      {"empty", {}, platform::ErrEOF(), "EOF"},
      {"RIFF container", Cat({Chunk("RIFF", {1, 2, 3, 4}), Header(0, 1, 96)}), ErrExpectedMthd(),
       "expected SMF Midi header"},
      {"header of 7 bytes", sizeSeven, ErrExpectedMthd(),
       "expected SMF Midi header: invalid header chunk size: expected 6 got 7"},
      {"cut inside the length",
       {'M', 'T', 'h', 'd', 0, 0},
       ErrExpectedMthd(),
       "expected SMF Midi header: invalid header chunk size: expected 6 got 0"},
      {"cut inside the type", {'M', 'T'}, platform::ErrEOF(), "EOF"},
      {"cut inside the body", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0}, platform::ErrEOF(), "EOF"},
      {"format 3", Header(3, 1, 96), ErrUnsupportedSMFFormat(),
       "SMF format not expected: format 3"},
      {"time code without subframes", Header(1, 1, 0xE700), ErrInvalidTimeCode(),
       "invalid SMF time code division: 25 frames per second with 0 subframes per frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.input);
    ASSERT_FALSE(r);
    // The sentinel has to be found even where the text goes on with details, as in the header size
    // rows, so callers can match the error without parsing its wording.
    EXPECT_TRUE(platform::Is(r.error(), c.sentinel));
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

TEST(SmfReader, HeaderFields) {
  struct Case {
    uint16_t division;
    TimeFormat expected;
  };
  // A division with its top bit clear is a tick count: 0x01E0 is 480. Otherwise the high byte is
  // the negated frame rate and the low byte the subframes: in 0xE728, 0xE7 is 231 - 256 = -25 and
  // 0x28 is 40, giving TimeCode{25, 40}.
  const Case cases[] = {
      {0x01E0, MetricTicks(480)}, {0x0000, MetricTicks(0)},   {0xE728, TimeCode{25, 40}},
      {0xE250, TimeCode{30, 80}}, {0xE350, TimeCode{29, 80}}, {0xE804, TimeCode{24, 4}},
  };
  for (const Case& c : cases) {
    auto r = Read(Header(2, 2, c.division));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->TimeFormat, c.expected) << c.expected.String();
    EXPECT_EQ(r->Format(), 2);
    EXPECT_EQ(r->NumTracks(), 2);
    ASSERT_EQ(r->Tracks.size(), 2u);  // announced, no chunk: empty
    EXPECT_TRUE(r->Tracks[0].empty());
    EXPECT_TRUE(r->TempoMap().empty());
    // The tempo map counts as finished even though no track chunk followed the header.
    EXPECT_TRUE(r->TempoChangesFinished());
  }
}

// The number of tracks in the result follows the header. Chunks of other types take no track slot,
// and an incomplete chunk after the announced tracks is no error.
TEST(SmfReader, ChunkWalk) {
  const Bytes note = {0x00, 0x90, 0x3C, 0x40};
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Listed> tracks;
  };
  const Case cases[] = {
      {"unknown chunk before the first track",
       Cat({Header(1, 1, 96), Chunk("XFIH", Bytes(10, 0xAA)),
            TrackChunk(Cat({note, kEndOfTrack}))}),
       {{{0, {0x90, 0x3C, 0x40}}, {0, kEOT}}}},
      {"unknown chunk running past the end",
       Cat({Header(1, 1, 96), TrackChunk(Cat({note, kEndOfTrack})),
            ChunkWithLength("junk", 500, {1, 2})}),
       {{{0, {0x90, 0x3C, 0x40}}, {0, kEOT}}}},
      {"empty track chunk counts as a track",
       Cat({Header(1, 2, 96), TrackChunk({}), TrackChunk(Cat({note, kEndOfTrack}))}),
       {{}, {{0, {0x90, 0x3C, 0x40}}, {0, kEOT}}}},
      {"three zero bytes after the last chunk",
       Cat({Header(0, 1, 96), TrackChunk(Cat({note, kEndOfTrack})), Bytes{0, 0, 0}}),
       {{{0, {0x90, 0x3C, 0x40}}, {0, kEOT}}}},
      {"chunk header cut after its type",
       Cat({Header(0, 1, 96), TrackChunk(Cat({note, kEndOfTrack})), Bytes{'M', 'T', 'r', 'k', 0}}),
       {{{0, {0x90, 0x3C, 0x40}}, {0, kEOT}}}},
      {"no tracks announced", Cat({Header(1, 0, 96), TrackChunk(Cat({note, kEndOfTrack}))}), {}},
      {"surplus track chunk is dropped, its tempo too",
       Cat({Header(1, 1, 96), TrackChunk(Cat({note, kEndOfTrack})),
            TrackChunk(Cat({Tempo(0, 1'000'000), note, kEndOfTrack}))}),
       {{{0, {0x90, 0x3C, 0x40}}, {0, kEOT}}}},
      {"a later MThd is skipped like any chunk",
       Cat({Header(1, 1, 96), Header(0, 5, 480), TrackChunk(Cat({note, kEndOfTrack}))}),
       {{{0, {0x90, 0x3C, 0x40}}, {0, kEOT}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.input);
    ASSERT_TRUE(r) << r.error().Text();
    // Must be an ASSERT, because the loop below indexes both lists up to the expected size.
    ASSERT_EQ(r->Tracks.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); ++i) EXPECT_EQ(List(r->Tracks[i]), c.tracks[i]) << i;
    // Holds for each row: the one row with a Set Tempo has it in the surplus chunk, which must
    // leave no trace in the map.
    EXPECT_TRUE(r->TempoMap().empty());
  }
}

TEST(SmfReader, EndsOfInputThatFail) {
  struct Case {
    const char* name;
    Bytes input;
    platform::Error sentinel;
  };
  // Which sentinel comes back depends on what the reader was after. A missing variable-length
  // quantity, be it a delta or a length, gives the one from utils; a missing status byte or
  // missing meta data gives the one from this namespace. In the last row the system exclusive
  // keeps its two bytes, but the chunk declares 30, so the reader goes on to another delta and
  // fails there.
  const Case cases[] = {
      // The chunk says 20 bytes; 4 are there, and the next delta finds nothing.
      {"cut inside a track chunk",
       Cat({Header(0, 1, 96), ChunkWithLength("MTrk", 20, {0x00, 0x90, 0x3C, 0x40})}),
       utils::ErrUnexpectedEOF()},
      {"cut after a delta time",
       Cat({Header(0, 1, 96), ChunkWithLength("MTrk", 20, {0x00, 0x90, 0x3C, 0x40, 0x10})}),
       ErrUnexpectedEOF()},
      {"cut inside a delta time",
       Cat({Header(0, 1, 96), ChunkWithLength("MTrk", 20, {0x00, 0x90, 0x3C, 0x40, 0x81})}),
       utils::ErrUnexpectedEOF()},
      {"cut inside a length quantity",
       Cat({Header(0, 1, 96), ChunkWithLength("MTrk", 20, {0x00, 0xF0, 0x83})}),
       utils::ErrUnexpectedEOF()},
      {"cut before a meta event's data",
       Cat({Header(0, 1, 96), ChunkWithLength("MTrk", 20, {0x00, 0xFF, 0x01, 0x05})}),
       ErrUnexpectedEOF()},
      {"system exclusive past the declared end, then nothing",
       Cat({Header(0, 1, 96), ChunkWithLength("MTrk", 30, {0x00, 0xF0, 0x7F, 0x01, 0x02})}),
       utils::ErrUnexpectedEOF()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.input);
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), c.sentinel)) << r.error().Text();
    // A truncated track must stay distinguishable from the plain EOF that an empty input gives in
    // HeaderFailures.
    EXPECT_FALSE(platform::Is(r.error(), platform::ErrEOF()));
    // The text is the same for both sentinels, so it cannot tell the rows apart; the Is check
    // above does that.
    EXPECT_EQ(r.error().Text(), "Unexpected End of File found.");
  }
}

TEST(SmfReader, TrackEvents) {
  struct Case {
    const char* name;
    Bytes events;  // the whole track chunk body
    Listed track;
  };
  // A system exclusive loses its length byte when stored, while a meta event keeps one rewritten
  // for the data actually present: FF FF FF 7F announces 268,435,455 bytes, two are there, and 02
  // is stored. An undecodable event keeps its delta with an empty message, and the byte after it
  // goes with it: 3C 40 gives one {}, and the next delta is read after 40. In the over-long delta
  // the first group, 0x10, moves up by 28 bits to 2^32, which leaves 0 in 32 bits.
  const Case cases[] = {
      {"running status",
       {0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00},
       {{0, {0x90, 0x3C, 0x40}}, {96, {0x90, 0x3C, 0x00}}}},
      {"one data byte under running status",
       {0x00, 0xC0, 0x05, 0x00, 0x06},
       {{0, {0xC0, 0x05}}, {0, {0xC0, 0x06}}}},
      {"system exclusive, then an undecodable data byte",
       {0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0x3C, 0x40},
       {{0, {0xF0, 0x7E, 0x01, 0xF7}}, {0, {}}}},
      {"escaped system exclusive",
       {0x00, 0xF7, 0x02, 0xF8, 0xFA, 0x05, 0x3C, 0x40},
       {{0, {0xF7, 0xF8, 0xFA}}, {5, {}}}},
      {"meta length in a longer form than needed",
       {0x00, 0xFF, 0x01, 0x80, 0x03, 'a', 'b', 'c'},
       {{0, {0xFF, 0x01, 0x03, 'a', 'b', 'c'}}}},
      {"over-long delta keeps its low 32 bits",
       {0x90, 0x80, 0x80, 0x80, 0x00, 0xC1, 0x01},
       {{0, {0xC1, 0x01}}}},
      {"two-byte delta", {0x81, 0x00, 0xC1, 0x01}, {{128, {0xC1, 0x01}}}},
      {"data byte with no running status",
       {0x00, 0x3C, 0x40, 0x00, 0xC1, 0x01},
       {{0, {}}, {0, {0xC1, 0x01}}}},
      {"system-common byte with no running status", {0x00, 0xF3, 0x01}, {{0, {}}}},
      {"real-time byte under running status is a data byte",
       {0x00, 0x90, 0x3C, 0x40, 0x00, 0xF8, 0x7F},
       {{0, {0x90, 0x3C, 0x40}}, {0, {0x90, 0xF8, 0x7F}}}},
      {"data bytes are not checked", {0x00, 0x90, 0x80, 0xFF}, {{0, {0x90, 0x80, 0xFF}}}},
      {"meta event ends running status",
       {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x06, 0x00, 0x00, 0x3C, 0x00},
       {{0, {0x90, 0x3C, 0x40}}, {0, {0xFF, 0x06, 0x00}}, {0, {}}}},
      {"End of Track closes; later events are not added",
       {0x10, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3C, 0x40},
       {{16, kEOT}}},
      {"End of Track with data is stored canonically",
       {0x03, 0xFF, 0x2F, 0x02, 0x01, 0x02},
       {{3, kEOT}}},
      {"channel message cut by the chunk's end", {0x00, 0x90, 0x3C}, {{0, {}}}},
      {"system exclusive longer than the input keeps what is there",
       {0x00, 0xF0, 0x7F, 0x01, 0x02},
       {{0, {0xF0, 0x01, 0x02}}}},
      {"meta length far past the input is not allocated",
       {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'x', 'y'},
       {{0, {0xFF, 0x01, 0x02, 'x', 'y'}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TrackChunk writes the true length, so the walk ends at the chunk's end and the rows need no
    // End of Track. EndsOfInputThatFail declares more bytes than it holds, which turns similar
    // cuts into errors.
    auto r = Read(Cat({Header(0, 1, 96), TrackChunk(c.events)}));
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->Tracks.size(), 1u);
    EXPECT_EQ(List(r->Tracks[0]), c.track);
  }
}

// The second chunk starts with the data bytes 3E 41 and no status. They decode as a note because
// the 0x90 of the first chunk is still in force.
TEST(SmfReader, RunningStatusCarriesAcrossChunksWithoutEndOfTrack) {
  auto r = Read(Cat(
      {Header(1, 2, 96), TrackChunk({0x00, 0x90, 0x3C, 0x40}), TrackChunk({0x05, 0x3E, 0x41})}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->Tracks[0].IsClosed());
  EXPECT_EQ(List(r->Tracks[0]), (Listed{{0, {0x90, 0x3C, 0x40}}}));
  EXPECT_EQ(List(r->Tracks[1]), (Listed{{5, {0x90, 0x3E, 0x41}}}));
}

TEST(SmfReader, TempoChangesAreCollectedAndTimed) {
  // Resolution 96: two events of 96 ticks, then a Set Tempo of 500000 at 192;
  // a change in the second track at 96 (60 BPM); an empty Set Tempo at 288.
  const Bytes first = Cat({Bytes{0x60, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00}, Tempo(0, 500'000),
                           Bytes{0x60, 0xFF, 0x51, 0x00}, kEndOfTrack});
  // This change is read after those of the first track but lies at tick 96, before them, so the
  // expected order below also shows that the map is sorted across tracks.
  const Bytes second = Cat({Tempo(0x60, 1'000'000), kEndOfTrack});
  auto r = Read(Format1({first, second}, 96));
  ASSERT_TRUE(r) << r.error().Text();
  const TempoChanges& m = r->TempoMap();
  ASSERT_EQ(m.size(), 3u);
  using std::chrono::microseconds;
  // 96 ticks are one quarter note. The first lasts 500,000 microseconds at the default 120 BPM,
  // the second 1,000,000 at 60 BPM, which puts the next change at 1,500,000; the third lasts
  // 500,000 again.
  EXPECT_EQ(m[0], (TempoChange{TickCount(96), microseconds(500'000), 60.0}));
  EXPECT_EQ(m[1], (TempoChange{TickCount(192), microseconds(1'500'000), 120.0}));
  // empty: the tempo in force
  EXPECT_EQ(m[2], (TempoChange{TickCount(288), microseconds(2'000'000), 120.0}));
  EXPECT_EQ(r->TimeAt(TickCount(384)), microseconds(2'500'000));
  // The Set Tempo events stay in their track as read.
  EXPECT_EQ(r->Tracks[0][3].Message, (Message{0xFF, 0x51, 0x00}));
}

TEST(SmfReader, TempoPositionsRestartOnlyAtEndOfTrack) {
  // The first chunk has no End of Track: the second chunk's Set Tempo counts
  // on from 100. After an End of Track events are dropped, but their deltas
  // and Set Tempo events still count.
  const Bytes open = {0x64, 0x90, 0x3C, 0x40};
  // Read after the open chunk, the first tempo lands at 100 + 10 = 110. The End of Track restarts
  // the count, so the second lands at 7, and sorting puts it first in the map.
  const Bytes second = Cat({Tempo(10, 1'000'000), kEndOfTrack, Tempo(7, 600'000)});
  auto r = Read(Format1({open, second}));
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->TempoMap().size(), 2u);
  EXPECT_EQ(r->TempoMap()[0].AbsTicks, TickCount(7));
  EXPECT_EQ(r->TempoMap()[1].AbsTicks, TickCount(110));
  // The first Set Tempo and the End of Track; the tempo behind them counts for the map but is not
  // stored.
  EXPECT_EQ(r->Tracks[1].size(), 2u);
}

TEST(SmfReader, SourceErrorsPassUnchanged) {
  const platform::Error broken = platform::Error("device unplugged");
  const Bytes file = Format1({{0x00, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0x00}});
  // The header takes 14 bytes and the chunk type 4, so 20 bytes end halfway through the track
  // chunk's length. A plain end of input at such a place is tolerated in ChunkWalk; an error from
  // the device must be reported instead.
  ScriptedSource src({{Bytes(file.begin(), file.begin() + 20), platform::Error()}, {{}, broken}});
  auto r = ReadFrom(src);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), broken));
  EXPECT_EQ(r.error().Text(), "device unplugged");
}

TEST(SmfReader, ShortReadsOfASourceAreCompleted) {
  // A source that hands out one byte per read reads like the same bytes in
  // memory.
  const Bytes file = Format1(
      {Cat({Tempo(0, 400'000),
            Bytes{0x00, 0xF0, 0x03, 1, 2, 0xF7, 0x10, 0x90, 0x3C, 0x40, 0x81, 0x00, 0x3C, 0x00},
            kEndOfTrack})});
  std::vector<ScriptedSource::Step> steps;
  // One step for each byte makes every field longer than a byte arrive in pieces: the header, the
  // tempo data, the system exclusive and the two-byte delta 81 00.
  for (uint8_t b : file) steps.push_back({{b}, platform::Error()});
  ScriptedSource trickle(std::move(steps));
  auto slow = ReadFrom(trickle);
  auto fast = Read(file);
  ASSERT_TRUE(slow) << slow.error().Text();
  ASSERT_TRUE(fast);
  ASSERT_EQ(slow->Tracks.size(), fast->Tracks.size());
  EXPECT_EQ(List(slow->Tracks[0]), List(fast->Tracks[0]));
  EXPECT_EQ(slow->TempoMap()[0], fast->TempoMap()[0]);
}

class TraceLines final : public Logger {
 public:
  // The view is copied into a string, since the text it points to need not outlive the call.
  void Log(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(SmfReader, TraceGoesToTheLoggerOnly) {
  TraceLines log;
  auto r = Read(Format1({Cat({Tempo(0, 500'000), Bytes{0x00, 0x90, 0x3C, 0x40}, kEndOfTrack})}),
                ReadOptions{.Logger = &log});
  ASSERT_TRUE(r);
  ASSERT_FALSE(log.lines.empty());
  for (const std::string& l : log.lines) EXPECT_EQ(l.back(), '\n') << l;
  // Trace wording is compared exactly here and below, so changing a log line in the reader means
  // changing these strings too.
  EXPECT_EQ(log.lines.front(), "reading header of chunk, error: no error [len:6]\n");
  EXPECT_THAT(log.lines, ::testing::Contains("got chunk type: MTrk\n"));
  // 07 A1 20 is 500,000 microseconds per quarter note, which the later line shows as 120.00 BPM.
  EXPECT_THAT(log.lines, ::testing::Contains("got meta: MetaTempo data: 07 A1 20\n\n"));
  EXPECT_THAT(log.lines, ::testing::Contains("got status: 90, changed: true\n"));
  EXPECT_THAT(log.lines, ::testing::Contains("end of track\n"));
  EXPECT_THAT(log.lines, ::testing::Contains(StartsWith("add message MetaTempo bpm: 120.00")));
  // The trace ends with an EOF even though the read succeeds: running out of chunks is the normal
  // way to finish.
  EXPECT_THAT(log.lines.back(), HasSubstr("EOF"));
}

TEST(SmfReader, ReadFileReadsWholeFilesAndReportsOpenErrors) {
  const Bytes file = Format1({{0x00, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0x00}});
  const auto path = std::filesystem::temp_directory_path() / "tembro-smf-reader-test.mid";
  {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before ReadFile opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  auto r = ReadFile(path.string());
  // Removed before the assertion, so a failed read leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(List(r->Tracks[0]), List(Read(file)->Tracks[0]));

  auto missing = ReadFile("/nonexistent-tembro/none.mid");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /nonexistent-tembro/none.mid: No such file or directory");

  // A folder can be opened but not read, so the message starts with read where the missing file
  // above gave open.
  auto folder = ReadFile(std::filesystem::temp_directory_path().string());
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().Text(), StartsWith("read "));
}

// Zeros do not spell MThd, so the reader has to give up at the header. An implementation that
// loaded the whole file before parsing would not return from this device.
TEST(SmfReader, EndlessDevicesStopAtTheHeader) {
  if (!std::filesystem::exists("/dev/zero")) TEMBRO_SKIP_OR_FAIL("no /dev/zero");
  auto r = ReadFile("/dev/zero");
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrExpectedMthd()));
}

}  // namespace
}  // namespace midilib::smf
