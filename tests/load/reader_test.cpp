/*
 * Checks that a MIDI file becomes the right playback list: the channel messages of its tracks
 * merged in time order, each with its delay from the one before. The first tests build small files
 * byte by byte and state the expected delays. The later ones compare the loader with a plain
 * reference algorithm run over the fully decoded file, on odd, generated, very large and corpus
 * files. Load and Reference both end in List, which turns events into plain values that can be
 * compared and printed. LoadFile and DecodeBytes are held to the same results.
 */
#include "load/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "generate.h"
#include "load/reference_list.h"
#include "load/riff.h"
#include "midilib/internal/utils/utils.h"
#include "midilib/smf/reader.h"
#include "midilib/smf/smf_bytes.h"
#include "support/require.h"
#include "support/test_paths.h"

namespace tembro::load {
namespace {

namespace smf = midilib::smf;
using midilib::testing::Bytes;
using midilib::testing::Cat;
using midilib::testing::Format1;
using midilib::testing::Header;
using midilib::testing::kEndOfTrack;
using midilib::testing::Tempo;
using midilib::testing::TrackChunk;
using std::chrono::nanoseconds;

// A file written to the temporary folder for the life of the test.
class TempFile {
 public:
  // The name is fixed, so two objects alive at once with the same name share one file, and the
  // later one overwrites it. Load the first before making the second, or give them different
  // names.
  explicit TempFile(const Bytes& bytes, const std::string& name = "tembro-midi-reader-test.mid")
      : path_((std::filesystem::temp_directory_path() / name).string()) {
    // The stream is local to the constructor, so the bytes are flushed and the file closed before
    // a test can open it.
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Removing a file that is already gone is no error, so objects that shared a name can both be
  // destroyed.
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// An event as plain values: the delay in nanoseconds and the raw message bytes, both compared by
// ==.
struct Listed {
  int64_t deltaNs;
  Bytes bytes;
  bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.deltaNs << " [";
  // The cast is needed because a stream prints a uint8_t as a character, not as a number.
  for (uint8_t b : l.bytes) *os << ' ' << int(b);
  *os << " ]";
}

std::vector<Listed> List(const std::vector<PlaybackEvent>& events) {
  std::vector<Listed> out;
  for (const PlaybackEvent& e : events) {
    // Copies the message bytes, so the result stays valid after the loaded file's information is
    // gone, as it is when Load returns.
    out.push_back({e.Delta.count(), Bytes(e.RawData.data(), e.RawData.data() + e.RawData.size())});
  }
  return out;
}

std::vector<Listed> Load(const Bytes& file) {
  TempFile f(file);
  auto info = LoadFile(f.Path());
  EXPECT_TRUE(info) << info.error().Text();
  // An EXPECT does not leave the function, so this return keeps a failed result from being
  // dereferenced. The test is already marked as failed by then, even if an empty list happens to
  // be what the caller wants.
  if (!info) return {};
  EXPECT_EQ(info->Path, f.Path());
  EXPECT_NE(info->Events, nullptr);
  return List(*info->Events);
}

// The list of `file` by the plain algorithm over the full decoded record.
std::vector<Listed> Reference(const Bytes& file) {
  // Uses the bytes directly, without LoadFile or DecodeBytes, so that the expected list does not
  // come from the code under test.
  platform::MemorySource src(file);
  auto smf = smf::ReadFrom(src);
  EXPECT_TRUE(smf) << smf.error().Text();
  if (!smf) return {};
  return List(testing::ReferenceList(*smf));
}

TEST(MidiReadFile, TempoTrackTimesTheNotesOfOtherTracks) {
  // Track 0: 60 BPM from tick 480. Track 1: notes at 0, 480 and 960.
  const Bytes tempo = Cat({Bytes{0x00, 0xFF, 0x03, 0x01, 'T'}, Tempo(0, 500'000),
                           Bytes{0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, kEndOfTrack});
  // 0x83 0x60 is the delta 3 * 128 + 96 = 480. The second and third notes have no status byte and
  // reuse 0x90. The first 480 ticks last 500,000 us; the tempo track then sets 0x0F4240 =
  // 1,000,000 us per quarter, so the next 480 last a full second.
  const Bytes notes = {0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x3C, 0x00,
                       0x83, 0x60, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(Load(Format1({tempo, notes})),
            (std::vector<Listed>{{0, {0x90, 0x3C, 0x40}},
                                 {500'000'000, {0x90, 0x3C, 0x00}},
                                 {1'000'000'000, {0x90, 0x3E, 0x40}}}));
}

TEST(MidiReadFile, EqualTicksKeepTrackOrderThenFileOrder) {
  // Both tracks have events at tick 16. The two of this track must come first, in their own order,
  // and then the two of the other, without alternating.
  const Bytes a = Cat({Bytes{0x10, 0xC0, 0x01, 0x00, 0xC0, 0x02}, kEndOfTrack});
  const Bytes b = Cat({Bytes{0x08, 0xC1, 0x03, 0x08, 0xC1, 0x04, 0x00, 0xC1, 0x05}, kEndOfTrack});
  // Tick 8 is at 8333 us and tick 16 at 16666 us (120 BPM, 480 per quarter).
  EXPECT_EQ(Load(Format1({a, b})), (std::vector<Listed>{{8'333'000, {0xC1, 0x03}},
                                                        {8'333'000, {0xC0, 0x01}},
                                                        {0, {0xC0, 0x02}},
                                                        {0, {0xC1, 0x04}},
                                                        {0, {0xC1, 0x05}}}));
}

TEST(MidiReadFile, DroppedEventsStillMoveTime) {
  // A meta event with a large delta, a system-exclusive and an undecodable
  // event come before the first note.
  const Bytes t = Cat({Bytes{0x83, 0x60, 0xFF, 0x01, 0x01, 'x',  0x83, 0x60, 0xF0, 0x01,
                             0xF7, 0x83, 0x60, 0x3C, 0x40, 0x83, 0x60, 0x90, 0x3C, 0x40},
                       kEndOfTrack});
  // Four deltas of 480 ticks come before the note, half a second each at the default tempo, so the
  // one listed event carries the full 2 seconds.
  EXPECT_EQ(Load(Format1({t})), (std::vector<Listed>{{2'000'000'000, {0x90, 0x3C, 0x40}}}));
}

TEST(MidiReadFile, OnlyMetaEventsGiveAnEmptyPresentList) {
  TempFile f(Format1({Cat({Tempo(0, 400'000), kEndOfTrack}), kEndOfTrack}));
  auto info = LoadFile(f.Path());
  ASSERT_TRUE(info) << info.error().Text();
  // A file with nothing to play has a list that is empty, not null, so a caller can go through it
  // without a separate case.
  ASSERT_NE(info->Events, nullptr);
  EXPECT_TRUE(info->Events->empty());
}

TEST(MidiReadFile, DefaultTempoAndRounding) {
  // 480 ticks at 120 BPM: half a second. At 96 ticks per quarter one tick is
  // 5208.33 us: deltas are differences of absolute times, so they do not drift.
  EXPECT_EQ(Load(Format1({{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00}})),
            (std::vector<Listed>{{0, {0x90, 0x3C, 0x64}}, {500'000'000, {0x80, 0x3C, 0x00}}}));
  // Ticks 1, 2 and 3 fall at 5208, 10416 and 15625 us once rounded down, so the deltas are 5208,
  // 5208 and 5209. Rounding each delta by itself would give 5208 three times and lose a
  // microsecond here.
  EXPECT_EQ(Load(Format1({{0x01, 0xC0, 0x01, 0x01, 0x02, 0x01, 0x03}}, 96)),
            (std::vector<Listed>{
                {5'208'000, {0xC0, 0x01}}, {5'208'000, {0xC0, 0x02}}, {5'209'000, {0xC0, 0x03}}}));
}

TEST(MidiReadFile, EmptySetTempoKeepsTheTempoBeforeIt) {
  // The Set Tempo with no data bytes comes just before the 480 ticks. Falling back to the default
  // tempo there would give half a second instead of one.
  const Bytes t = Cat(
      {Tempo(0, 1'000'000), Bytes{0x00, 0xFF, 0x51, 0x00, 0x83, 0x60, 0xC0, 0x01}, kEndOfTrack});
  EXPECT_EQ(Load(Format1({t})), (std::vector<Listed>{{1'000'000'000, {0xC0, 0x01}}}));
}

TEST(MidiReadFile, TimeCodeFilesPlayByFrames) {
  // 25 frames of 40 subframes: 1000 ticks per second, Set Tempo ignored.
  const Bytes t = Cat(
      {Tempo(0, 1'000'000), Bytes{0x87, 0x68, 0xC0, 0x01, 0x83, 0x74, 0xC0, 0x02}, kEndOfTrack});
  // The high byte 0xE7 is -25 as a signed byte, for 25 frames per second, and 0x28 is 40
  // subframes, so a tick is 1 ms. The deltas 0x87 0x68 = 1000 and 0x83 0x74 = 500 then last 1 s
  // and 0.5 s.
  Bytes file = Cat({Header(1, 1, 0xE728), TrackChunk(t)});
  EXPECT_EQ(Load(file),
            (std::vector<Listed>{{1'000'000'000, {0xC0, 0x01}}, {500'000'000, {0xC0, 0x02}}}));
}

TEST(MidiReadFile, FailuresNameTheFileAndKeepTheCause) {
  auto missing = LoadFile("/nonexistent-tembro/a \"b\".mid");
  // The quotes in this name show that the outer message escapes the path, while the cause after it
  // repeats the path as it is.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "cannot read MIDI file \"/nonexistent-tembro/a \\\"b\\\".mid\": open "
            "/nonexistent-tembro/a \"b\".mid: No such file or directory");

  // Begins with RIFF but has no RMID form type after the size, so the error expected is the one
  // for a file without a MIDI header, not one about RIFF.
  TempFile riff(Cat({midilib::testing::Chunk("RIFF", {0, 0}), Header(0, 1, 96)}));
  auto bad = LoadFile(riff.Path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(platform::Is(bad.error(), smf::ErrExpectedMthd()));
  EXPECT_EQ(bad.error().Text(),
            "cannot read MIDI file \"" + riff.Path() + "\": expected SMF Midi header");

  // Overwrites the file of riff, which has the same name and has been read by now. The track
  // announces 9 bytes, but 2 follow.
  TempFile cut(Cat({Header(0, 1, 96), midilib::testing::ChunkWithLength("MTrk", 9, {0x00, 0x90})}));
  auto truncated = LoadFile(cut.Path());
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(platform::Is(truncated.error(), smf::ErrUnexpectedEOF()));
}

// A RIFF form of type RMID holding `chunks` (name, body), each padded to an
// even size; `formSize` replaces the form's own size when given.
Bytes RiffMidi(const std::vector<std::pair<std::string, Bytes>>& chunks,
               std::optional<uint32_t> formSize = std::nullopt) {
  // RIFF sizes are little-endian, unlike those in a MIDI file: 34 is written as 22 00 00 00 in
  // hexadecimal.
  const auto le32 = [](Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  Bytes body{'R', 'M', 'I', 'D'};
  for (const auto& [name, bytes] : chunks) {
    body.insert(body.end(), name.begin(), name.end());
    // The size leaves out the pad byte added below, as RIFF asks, so a reader has to round an odd
    // size up to find the next chunk.
    le32(body, static_cast<uint32_t>(bytes.size()));
    body.insert(body.end(), bytes.begin(), bytes.end());
    if (bytes.size() % 2 == 1) body.push_back(0);
  }
  Bytes out{'R', 'I', 'F', 'F'};
  // The form size counts the type RMID and the chunks after it: for one data chunk of 34 bytes, 4
  // + 8 + 34 = 46.
  le32(out, formSize.value_or(static_cast<uint32_t>(body.size())));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// RIFF MIDI files (.rmi) play as the Standard MIDI File in their data chunk,
// whatever chunks come before it; a broken wrapper is refused with a reason.
TEST(MidiReadFile, RiffMidiFilesAreReadFromTheirDataChunk) {
  const Bytes smf =
      Cat({Header(0, 1, 96),
           TrackChunk(Cat({Bytes{0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00}, kEndOfTrack}))});
  const std::vector<Listed> want = Load(smf);
  // Guards the comparisons below, which would prove little if the bare file itself gave an empty
  // list.
  ASSERT_EQ(want.size(), 2u);
  const Bytes odd = {'I', 'N', 'F'};  // an odd size: a pad byte follows
  const Bytes whole = RiffMidi({{"data", smf}});
  struct Case {
    const char* what;
    Bytes file;
    const char* error;  // nullptr: it reads as the bare file
  };
  // The LIST chunk has 3 bytes and a pad, so a reader that forgets the pad looks for DISP one byte
  // too early. The form size 4 covers just the type RMID, yet the data chunk after it must still
  // be found. The file cut by 5 bytes keeps 29 of the 34 that its data chunk announces.
  const Case cases[] = {
      {"the data chunk alone", RiffMidi({{"data", smf}}), nullptr},
      {"after other chunks", RiffMidi({{"LIST", odd}, {"DISP", Bytes(6, 1)}, {"data", smf}}),
       nullptr},
      {"a wrong form size", RiffMidi({{"data", smf}}, 4), nullptr},
      {"no data chunk", RiffMidi({{"LIST", odd}}), "RIFF MIDI file without a data chunk"},
      {"a data chunk cut short", Bytes(whole.begin(), whole.end() - 5),
       "RIFF MIDI file: its data chunk of 34 bytes runs past the end of the file"},
      {"no MIDI file inside", RiffMidi({{"data", Bytes{'M', 'T', 'h', 'x', 0, 0, 0, 6}}}),
       "expected SMF Midi header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f(c.file, "tembro-midi-reader-test.rmi");
    auto info = LoadFile(f.Path());
    // The same bytes without a file. When they are refused only the refusal is checked, as the
    // text compared below contains the path.
    auto bytes = DecodeBytes(c.file);
    if (c.error == nullptr) {
      ASSERT_TRUE(info) << info.error().Text();
      EXPECT_EQ(List(*info->Events), want);
      ASSERT_TRUE(bytes) << bytes.error().Text();
      EXPECT_EQ(List(*bytes->Events), want);
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().Text(),
                "cannot read MIDI file \"" + f.Path() + "\": " + std::string(c.error));
      EXPECT_FALSE(bytes);
    }
  }
}

// Files whose structure is unusual; the merged list must equal the plain one.
TEST(MidiReadFile, MatchesThePlainAlgorithmOnOddFiles) {
  const Bytes note = {0x00, 0x90, 0x3C, 0x40};
  // Two tracks of program changes about 2^32 ticks apart (one tick less in
  // the second), until past 2^48 ticks: beyond the positions that the merge
  // packs with their track.
  const auto farTicks = [](uint8_t lastDeltaByte, uint8_t status) {
    Bytes track;
    // The delta 8F FF FF FF 7F is 2^32 - 1, and with 7E at its end one less. 2^16 such steps stay
    // just short of 2^48; the 64 more take the track past it.
    for (int i = 0; i < 65'600; ++i) {
      for (uint8_t b : {uint8_t{0x8F}, uint8_t{0xFF}, uint8_t{0xFF}, uint8_t{0xFF}, lastDeltaByte,
                        status, static_cast<uint8_t>(i % 128)}) {
        track.push_back(b);
      }
    }
    return track;
  };
  // No expected lists are written here: Reference works them out, so a new case needs just a name
  // and its bytes. A second argument to Format1 sets the ticks per quarter, which is 0 in one
  // case.
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"tracks without End of Track share running status",
       Format1({{0x00, 0x90, 0x3C, 0x40, 0x10}, {0x3E, 0x41, 0x05, 0x3E, 0x00}})},
      {"events after End of Track are dropped",
       Format1(
           {Cat({note, kEndOfTrack, Bytes{0x00, 0xC0, 0x05}}), Cat({Tempo(5, 250'000), note})})},
      {"surplus chunk", Cat({Format1({Cat({note, kEndOfTrack})}),
                             TrackChunk(Cat({Tempo(0, 100'000), note, kEndOfTrack}))})},
      {"empty and foreign chunks between tracks",
       Cat({Header(2, 3, 120), TrackChunk({}), midilib::testing::Chunk("XYZW", {1, 2, 3}),
            TrackChunk(Cat({Bytes{0x81, 0x00, 0xB0, 0x07, 0x64}, kEndOfTrack})),
            TrackChunk(Cat({Tempo(0x40, 300'000), Bytes{0x00, 0xE0, 0x00, 0x40}}))})},
      {"event running past its chunk",
       Cat({Header(1, 2, 96),
            midilib::testing::ChunkWithLength("MTrk", 2, {0x00, 0x90, 0x3C, 0x40}),
            TrackChunk(Cat({Bytes{0x00, 0xC1, 0x01}, kEndOfTrack}))})},
      {"channel message cut by the end", Format1({{0x00, 0xC0, 0x01, 0x10, 0x90, 0x3C}})},
      {"many tracks at one tick", Format1({note, note, note, {0x00, 0xC0, 0x01}, note, note})},
      {"tempo changes in several tracks at one tick",
       Format1({Cat({Tempo(0x60, 400'000), note, Tempo(0, 300'000)}),
                Cat({Tempo(0x60, 1'000'000), Bytes{0x60, 0x90, 0x3C, 0x40}})})},
      {"long deltas", Format1({{0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x01, 0x8F, 0xFF, 0xFF, 0xFF,
                                0x7F, 0xC0, 0x02}})},
      {"zero resolution", Format1({Cat({note, Bytes{0x87, 0x40, 0x80, 0x3C, 0x00}})}, 0)},
      {"generated piece", GenerateSmf(20'000, 300).bytes},
      {"ticks beyond 2^48",
       Format1({Cat({Tempo(0, 400'000), farTicks(0x7F, 0xC0)}), farTicks(0x7E, 0xC1)})},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const auto expected = Reference(file);
    EXPECT_EQ(Load(file), expected);

    // From memory: the same list, and the header and tempo map of the record.
    platform::MemorySource src(file);
    auto record = smf::ReadFrom(src);
    auto decoded = DecodeBytes(file);
    // Both results are dereferenced below, so a failure of either has to end the test here.
    ASSERT_TRUE(record && decoded);
    EXPECT_EQ(List(*decoded->Events), expected);
    EXPECT_EQ(decoded->Format, record->Format());
    EXPECT_EQ(decoded->NumTracks, record->NumTracks());
    EXPECT_EQ(decoded->TimeFormat, record->TimeFormat);
    // Given both ends of each range, std::equal also compares the lengths, so a missing or surplus
    // tempo change fails.
    EXPECT_TRUE(std::equal(decoded->TempoMap.begin(), decoded->TempoMap.end(),
                           record->TempoMap().begin(), record->TempoMap().end()));
  }
}

TEST(MidiReadFile, ListCostsOneEventPerPlayableEvent) {
  TempFile f(GenerateSmf(50'000, 100).bytes);
  auto info = LoadFile(f.Path());
  ASSERT_TRUE(info) << info.error().Text();
  // Keeps the checks in the loop below from passing on a list that is nearly empty.
  EXPECT_GT(info->Events->size(), 40'000u);
  // The list's memory has no unused room left over from growing.
  EXPECT_EQ(info->Events->capacity(), info->Events->size());
  static_assert(sizeof(PlaybackEvent) == 24);
  for (const PlaybackEvent& e : *info->Events) {
    // The message bytes lie inside the event, so the 24 bytes checked above are its whole cost,
    // with no allocation of its own.
    ASSERT_FALSE(e.RawData.IsHeap());
    ASSERT_GE(e.Delta.count(), 0);
    // Times are rounded to whole microseconds before the deltas are taken, so a delta in
    // nanoseconds is a multiple of 1000.
    ASSERT_EQ(e.Delta.count() % 1000, 0);
  }
}

TEST(MidiReadFile, BigFilesMatchThePlainAlgorithm) {
  // Large enough for the list's pages to be faulted in beside the merge.
  const Bytes file = GenerateSmf(800'000, 2'000).bytes;
  TempFile f(file, "tembro-midi-reader-big.mid");
  auto info = LoadFile(f.Path());
  ASSERT_TRUE(info) << info.error().Text();
  // 16 MiB at 24 bytes an event means at least 699,051 events; a smaller generated file would no
  // longer test what this is for.
  EXPECT_GT(info->Events->size() * sizeof(PlaybackEvent), size_t{16} << 20);
  // Compared inside EXPECT_TRUE, so a failure reports only that the lists differ and prints none
  // of their events.
  EXPECT_TRUE(List(*info->Events) == Reference(file));
}

// Every file of the shared corpus loads, or is refused with one of the
// reader's errors; the list equals the plain algorithm's and stays in
// proportion to the file.
TEST(MidiReadFile, Corpus) {
  const std::filesystem::path dir(tembro::support::TestPath("TEMBRO_CORPUS_DIR"));
  if (!std::filesystem::is_directory(dir)) TEMBRO_SKIP_OR_FAIL("no corpus at " << dir);
  const platform::Error known[] = {platform::ErrEOF(),
                                   smf::ErrExpectedMthd(),
                                   smf::ErrUnsupportedSMFFormat(),
                                   smf::ErrUnexpectedEOF(),
                                   midilib::utils::ErrUnexpectedEOF(),
                                   smf::ErrInvalidTimeCode()};
  int loaded = 0, refused = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    // The comparison is case-sensitive, so a file ending in ".MID" is passed over.
    if (!entry.is_regular_file() || (ext != ".mid" && ext != ".midi")) continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    auto info = LoadFile(path);
    // The plain reader knows no RIFF wrapper: a RIFF MIDI file's is taken off
    // for it.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The starting error is a placeholder; both branches below replace it.
    platform::Result<smf::SMF> record = platform::Error("unread");
    if (IsRiffMidi(bytes)) {
      auto inner = UnwrapRiffMidi(bytes);
      ASSERT_TRUE(inner) << inner.error().Text();
      // The source reads from the unwrapped bytes, so the reading is done within this scope, while
      // they are alive.
      platform::MemorySource src(*inner);
      record = smf::ReadFrom(src);
    } else {
      record = smf::ReadFile(path);
    }
    if (!info) {
      ++refused;
      // Both readers must agree on refusing. Cause takes off the outer message with the path,
      // leaving the text that the plain reader gives.
      ASSERT_FALSE(record);
      EXPECT_EQ(info.error().Cause().Text(), record.error().Text());
      bool isKnown = false;
      for (const platform::Error& k : known) isKnown = isKnown || platform::Is(info.error(), k);
      EXPECT_TRUE(isKnown) << info.error().Text();
      continue;
    }
    ++loaded;
    ASSERT_TRUE(record) << record.error().Text();
    // A listed event takes at least 2 bytes in the file, one for its delta and one data byte under
    // running status, so 200 bytes cannot give more than 100 events.
    EXPECT_LE(info->Events->size() * 2, entry.file_size());
    EXPECT_EQ(List(*info->Events), List(testing::ReferenceList(*record)));
  }
  // Together with the next check this makes sure that both outcomes were met, so a nearly empty
  // folder does not pass.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tembro::load
