// Exporting to sound files: what comes out of the synthesizer, where it goes
// and what a failure leaves behind.
#include "render/exporter.h"

#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/require.h"
#include "support/test_paths.h"

namespace tembro::render {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Kept as a double so that millisecond products such as `ms * kRate / 1000` stay fractional until
// the final cast. The helpers below convert with this constant, not with the rate read from the
// file, so they hold only for sounds exported through job(): 250 ms is frame 12000.
constexpr double kRate = 48000;
// FluidSynth renders in blocks of this many frames: a message takes effect at
// the start of the next one.
constexpr long kBlock = 64;

// A note of a test piece: channel, key, start and length in milliseconds.
struct Note {
  uint8_t channel;
  uint8_t key;
  int startMs;
  int lengthMs;
};

// A playback list that sets `program` on channels 0 and 1 and plays `notes`
// (velocity 100).
load::PlaybackList pieceOf(const std::vector<Note>& notes, uint8_t program = 0) {
  // Events are gathered with absolute times because notes may overlap. The deltas of a playback
  // list can only be taken once the events are in order.
  struct At {
    int ms;
    midilib::Message msg;
  };
  std::vector<At> at = {{0, midilib::Message{0xC0, program}}, {0, midilib::Message{0xC1, program}}};
  for (const Note& n : notes) {
    at.push_back({n.startMs, midilib::Message{static_cast<uint8_t>(0x90 | n.channel), n.key, 100}});
    at.push_back({n.startMs + n.lengthMs,
                  midilib::Message{static_cast<uint8_t>(0x80 | n.channel), n.key, 0}});
  }
  // The sort must be stable: at equal times the program changes, pushed first, stay ahead of a
  // note that starts at 0 ms, which would otherwise sound with the wrong program.
  std::stable_sort(at.begin(), at.end(), [](const At& a, const At& b) { return a.ms < b.ms; });
  auto list = std::make_shared<std::vector<load::PlaybackEvent>>();
  int last = 0;
  for (const At& a : at) {
    // Each delta counts from the event before it: absolute times 0, 0, 0, 500, 1500, 2000 become
    // 0, 0, 0, 500, 1000, 500.
    list->push_back({milliseconds(a.ms - last), a.msg});
    last = a.ms;
  }
  return list;
}

// A sound file split into its two channels. `left` and `right` have equal length and stay empty
// unless the file is stereo.
struct Sound {
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<float> left, right;
};

// A file that cannot be opened is a non-fatal failure and yields an empty Sound with rate 0, so
// the caller goes on and its own checks run on silence.
Sound readSound(const std::string& path) {
  Sound s;
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return s;
  }
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.format = info.format;
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  // Counts frames, not samples, which is why the buffer holds frames times channels. 16-bit files
  // are scaled to the range -1 to 1 here too, so the same loudness thresholds fit every format.
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  for (size_t i = 0; i + 1 < frames.size() && info.channels == 2; i += 2) {
    s.left.push_back(frames[i]);
    s.right.push_back(frames[i + 1]);
  }
  return s;
}

// A file that cannot be read gives an empty vector, so two missing files would compare equal;
// check the size before comparing.
std::vector<char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first frame at or after `from` louder than `level`; -1 when none is.
long onsetAfter(const Sound& s, long from, float level = 1e-3F) {
  // The clamp matters because a negative start cast to size_t would become huge and skip the whole
  // sound.
  for (auto i = static_cast<size_t>(std::max(from, 0L)); i < s.left.size(); ++i) {
    if (std::fabs(s.left[i]) > level || std::fabs(s.right[i]) > level) return static_cast<long>(i);
  }
  return -1;
}

// The loudest sample in [fromMs, toMs).
float peakIn(const Sound& s, int fromMs, int toMs) {
  float peak = 0;
  // A window past the end of the sound is cut short, and one entirely past it gives a peak of 0,
  // the same as silence.
  const auto end = std::min(s.left.size(), static_cast<size_t>(toMs * kRate / 1000));
  for (auto i = static_cast<size_t>(fromMs * kRate / 1000); i < end; ++i) {
    peak = std::max({peak, std::fabs(s.left[i]), std::fabs(s.right[i])});
  }
  return peak;
}

// The frequency (Hz, 1 Hz steps from 50 to 2000) with the most energy in
// the left channel over [fromMs, fromMs + 250 ms): a plain DFT is enough.
double peakFrequency(const Sound& s, int fromMs) {
  const auto start = static_cast<size_t>(fromMs * kRate / 1000);
  // 12000 frames, a quarter of a second. Transforms of that length resolve about 4 Hz, so the 1 Hz
  // steps only place the top of a peak more finely.
  const auto n = static_cast<size_t>(kRate / 4);
  double best = 0;
  double bestHz = 0;
  for (int hz = 50; hz <= 2000; ++hz) {
    double re = 0;
    double im = 0;
    const double w = 2 * std::numbers::pi * hz / kRate;
    // A sound that ends inside the window counts as silent from there on.
    for (size_t i = 0; i < n && start + i < s.left.size(); ++i) {
      // A Hann window keeps the neighbours of a strong partial low.
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / n);
      re += hann * s.left[start + i] * std::cos(w * static_cast<double>(i));
      im += hann * s.left[start + i] * std::sin(w * static_cast<double>(i));
    }
    // Silence never beats the initial 0, so it returns 0 Hz, which no expected pitch comes near.
    if (re * re + im * im > best) {
      best = re * re + im * im;
      bestHz = hz;
    }
  }
  return bestHz;
}

// Gives each test a folder of its own, named after the process and the test, so that parallel runs
// do not overwrite each other and listing() sees one test's files alone.
class ExportTest : public testing::Test {
 protected:
  void SetUp() override {
    soundFont_ = tembro::support::TestSoundFont();
    if (!std::filesystem::exists(soundFont_))
      TEMBRO_SKIP_OR_FAIL("no General MIDI SoundFont is installed");
    dir_ =
        fs::temp_directory_path() / ("tembro-export-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left, since leftovers would show up
    // in listing().
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a folder that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Dry: without reverb and chorus, so that notes end cleanly.
  Job job(load::PlaybackList events, bool dry = true) const {
    Job j;
    j.events = std::move(events);
    j.synth.soundFont = soundFont_;
    j.synth.sampleRate = static_cast<int>(kRate);
    j.synth.reverb = !dry;
    j.synth.chorus = !dry;
    return j;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The names in the folder.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory iteration has no set order, and the tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Exports as float, so the samples read back are not rounded to 16 bits. The default stop token
  // has no stop state, so this export cannot be cancelled. A failed export is reported but does
  // not end the test.
  Sound exported(const Job& j, const std::string& name) const {
    const platform::Error err = Export(j, path(name), Format::WavFloat, {}, std::stop_token{});
    EXPECT_FALSE(err) << err.Text();
    return readSound(path(name));
  }

  std::string soundFont_;
  fs::path dir_;
};

TEST_F(ExportTest, NotesStartAtTheirTimesWithinOneBlock) {
  const std::vector<int> starts = {250, 1250, 2001, 3333};
  std::vector<Note> notes;
  for (int ms : starts) notes.push_back({0, 60, ms, 150});
  for (const int percent : {100, 50}) {
    Job j = job(pieceOf(notes));
    j.tempo = percent;
    const Sound s = exported(j, "onsets.wav");
    ASSERT_EQ(s.rate, static_cast<int>(kRate));
    for (int ms : starts) {
      // Wall time in frames: 2001 ms at 50 % is 4002 ms, or frame 192096. The integer division is
      // exact for both tempos used here.
      const auto due = static_cast<long>(ms * 100 / percent * kRate / 1000);
      // The search begins 50 ms early so that a note that comes too soon is caught. The note
      // before ended at least 601 ms before the next start, so its release should be below the
      // level by then. A missing note gives -1 and fails the first check.
      const long onset = onsetAfter(s, due - 2400);
      EXPECT_GE(onset, due) << "note at " << ms << " ms, tempo " << percent << " %";
      // One block of delay plus 48 frames (1 ms) for the attack to rise above the level, 112
      // frames in all.
      EXPECT_LE(onset - due, kBlock + 48) << "note at " << ms << " ms, tempo " << percent << " %";
    }
  }
}

TEST_F(ExportTest, HalfTempoTakesTwiceAsLong) {
  const std::vector<Note> notes = {{0, 60, 0, 500}, {0, 64, 1500, 500}};
  Job j = job(pieceOf(notes));
  const Sound normal = exported(j, "normal.wav");
  j.tempo = 50;
  const Sound half = exported(j, "half.wav");
  // The music (to its last event, 2 s) doubles; the tails after it match
  // within one tail block.
  const double extra =
      static_cast<double>(half.left.size()) - static_cast<double>(normal.left.size());
  EXPECT_NEAR(extra / kRate, 2.0, std::chrono::duration<double>(kTailBlock).count() + 0.001);
  // The difference alone would also pass if both files lost the same stretch at their end, so the
  // normal one must outlast its 2 s of music.
  EXPECT_GT(static_cast<double>(normal.left.size()) / kRate, 2.0);
}

TEST_F(ExportTest, MutedAndSoloedChannelsAreSilent) {
  // Channel 0 plays in the first second, channel 1 in the second.
  const std::vector<Note> notes = {{0, 60, 100, 300}, {1, 67, 1100, 300}};
  // `shaping` is written as mute mask, solo mask, transposition. The names count channels from 1
  // and the bits from 0, so "channel 2" is bit 1, the channel that plays in the second second.
  struct Case {
    const char* name;
    play::Shaping shaping;
    bool first, second;
  };
  const Case cases[] = {
      {"nothing muted", {}, true, true},
      {"channel 2 muted", {1 << 1, 0, 0}, true, false},
      {"channel 1 muted", {1 << 0, 0, 0}, false, true},
      {"channel 2 soloed", {0, 1 << 1, 0}, false, true},
  };
  for (const Case& c : cases) {
    Job j = job(pieceOf(notes));
    j.shaping = c.shaping;
    const Sound s = exported(j, "muted.wav");
    // Comparing two booleans checks both directions: a muted channel must be quiet and the other
    // must still sound. Each note ends 600 ms before its window does, which leaves room for its
    // release.
    EXPECT_EQ(peakIn(s, 0, 1000) > 0.01F, c.first) << c.name << ": " << peakIn(s, 0, 1000);
    EXPECT_EQ(peakIn(s, 1000, 2000) > 0.01F, c.second) << c.name << ": " << peakIn(s, 1000, 2000);
  }
}

TEST_F(ExportTest, TransposedNotesHaveTheMovedPitch) {
  // A4 (440 Hz) on an ocarina, whose strongest partial is its fundamental.
  const std::vector<Note> notes = {{0, 69, 0, 1000}};
  struct Case {
    int transpose;
    double hz;
  };
  // Each semitone multiplies the frequency by the twelfth root of 2, so 7 up from 440 Hz is 659.26
  // Hz and 12 down is 220 Hz.
  for (const Case c :
       {Case{0, 440.0}, Case{12, 880.0}, Case{-5, 329.63}, Case{7, 659.26}, Case{-12, 220.0}}) {
    Job j = job(pieceOf(notes, 79));
    j.shaping.Transpose = c.transpose;
    const Sound s = exported(j, "pitch.wav");
    // The window from 300 to 550 ms lies past the attack and inside the 1 s note. The 1.5 %
    // tolerance is well below a semitone (about 6 %), so a shift wrong by one step fails.
    EXPECT_NEAR(peakFrequency(s, 300), c.hz, c.hz * 0.015) << "transposed by " << c.transpose;
  }
}

TEST_F(ExportTest, TwoRunsGiveTheSameSamples) {
  std::vector<Note> notes;
  for (int i = 0; i < 24; ++i) {
    // A note starts every 90 ms and lasts 400 ms, so up to five overlap, alternating between the
    // two channels. The last one ends at 2470 ms.
    notes.push_back({static_cast<uint8_t>(i % 2), static_cast<uint8_t>(48 + i), i * 90, 400});
  }
  const Job j = job(pieceOf(notes), false);  // with reverb and chorus
  ASSERT_FALSE(Export(j, path("a.wav"), Format::Wav16, {}, std::stop_token{}));
  ASSERT_FALSE(Export(j, path("b.wav"), Format::Wav16, {}, std::stop_token{}));
  const std::vector<char> a = bytesOf(path("a.wav"));
  // More than a 44-byte header and 2 s of 16-bit stereo (384044 bytes), so that two empty or
  // truncated files cannot pass as equal.
  EXPECT_GT(a.size(), 44U + 4U * static_cast<size_t>(kRate) * 2U);
  EXPECT_TRUE(a == bytesOf(path("b.wav")));
}

TEST_F(ExportTest, TheTailEndsOnceTheSoundHasDiedAway) {
  const std::vector<Note> notes = {{0, 60, 0, 300}};
  for (const bool dry : {true, false}) {
    const Sound s = exported(job(pieceOf(notes), dry), "tail.wav");
    // The Note Off falls at 0.3 s, so whatever lies beyond that is tail: there must be some, and
    // no more than kMaxTail.
    const double seconds = static_cast<double>(s.left.size()) / kRate;
    EXPECT_GT(seconds, 0.3) << "dry " << dry;
    EXPECT_LE(seconds, 0.3 + std::chrono::duration<double>(kMaxTail).count()) << "dry " << dry;
    // The last tail block written still sounds above -90 dB.
    EXPECT_GE(
        peakIn(s, static_cast<int>(seconds * 1000) - 100, static_cast<int>(seconds * 1000) + 1),
        kSilence)
        << "dry " << dry;
  }
}

TEST_F(ExportTest, EveryFormatReadsBack) {
  struct Case {
    Format format;
    const char* name;
    int sfFormat;
  };
  const Case cases[] = {
      {Format::Wav16, "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {Format::WavFloat, "b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {Format::Flac, "c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {Format::Ogg, "d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  const std::vector<Note> notes = {{0, 60, 0, 500}};
  for (const Case& c : cases) {
    ASSERT_FALSE(Export(job(pieceOf(notes)), path(c.name), c.format, {}, std::stop_token{}))
        << c.name;
    const Sound s = readSound(path(c.name));
    // The format word holds both container and encoding, so this also tells the two WAV variants
    // apart.
    EXPECT_EQ(s.format, c.sfFormat) << c.name;
    EXPECT_EQ(s.channels, 2) << c.name;
    EXPECT_EQ(s.rate, static_cast<int>(kRate)) << c.name;
    EXPECT_GT(peakIn(s, 0, 500), 0.01F) << c.name;
  }
  // The exact list also shows that no temporary file stays beside the finished ones.
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.wav", "b.wav", "c.flac", "d.ogg"}));
}

TEST_F(ExportTest, ProgressCountsUpToTheMusicsLength) {
  const std::vector<Note> notes = {{0, 60, 0, 3000}};
  std::vector<Progress> seen;
  Job j = job(pieceOf(notes));
  // Progress is measured in playing time, not file time: 3000 ms at double tempo gives a total of
  // 1500 ms.
  j.tempo = 200;
  ASSERT_FALSE(Export(
      j, path("p.wav"), Format::Wav16, [&](Progress p) { seen.push_back(p); }, std::stop_token{}));
  // Guarantees that the loop below has neighbours to compare and that back() exists.
  ASSERT_GT(seen.size(), 2U);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].done, seen[i - 1].done);
  EXPECT_EQ(seen.back().total, milliseconds(1500));
  EXPECT_EQ(seen.back().done, seen.back().total);
}

// A failed or cancelled export leaves the destination as it was and nothing
// else behind.
TEST_F(ExportTest, FailuresLeaveNothingBehind) {
  const std::vector<Note> notes = {{0, 60, 0, 2000}};
  // Plain text rather than sound, so any write to the destination would show. The temporary stream
  // closes at the end of the statement, before the export starts.
  std::ofstream(path("old.wav")) << "what was there";

  std::stop_source cancel;
  const platform::Error cancelled = Export(
      job(pieceOf(notes)), path("old.wav"), Format::Wav16,
      [&](Progress p) {
        // Stops a quarter of the way through the 2 s piece, when rendering is already under way.
        if (p.done > milliseconds(500)) cancel.request_stop();
      },
      cancel.get_token());
  EXPECT_TRUE(platform::Is(cancelled, ErrCancelled())) << cancelled.Text();

  // A disk that fills up: the file size limit makes writes fail as a full
  // disk does (EFBIG instead of ENOSPC).
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; only when it is ignored does the write return EFBIG.
  auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the old value can be put back without privileges. The music
  // alone needs 384000 bytes, far above these 65536.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const platform::Error full =
      Export(job(pieceOf(notes)), path("old.wav"), Format::Wav16, {}, std::stop_token{});
  // The limit covers the whole process, so it is lifted before any check that could write output
  // or leave the test early.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(full.Text(), "cannot write \"" + path("old.wav") + "\": File too large");

  const platform::Error noFolder =
      Export(job(pieceOf(notes)), path("none/x.wav"), Format::Wav16, {}, std::stop_token{});
  EXPECT_EQ(noFolder.Text(),
            "cannot write \"" + path("none/x.wav") + "\": No such file or directory");

  // Neither a partial file nor the missing folder "none" may have appeared after the three
  // failures.
  EXPECT_EQ(listing(), std::vector<std::string>{"old.wav"});
  const std::vector<char> kept = bytesOf(path("old.wav"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "what was there");
}

// Only the ending of the last path component counts, in any case: "/x/B.WAV" is accepted, while
// "dir.wav/f" and a bare "wav" are not. For rejected paths the `format` column is a filler and is
// not compared.
TEST(FormatOfPath, ByExtension) {
  struct Case {
    const char* path;
    bool ok;
    Format format;
  };
  const Case cases[] = {
      {"a.wav", true, Format::Wav16},      {"/x/B.WAV", true, Format::Wav16},
      {"c.flac", true, Format::Flac},      {"d.Ogg", true, Format::Ogg},
      {"e.mp3", false, Format::Wav16},     {"wav", false, Format::Wav16},
      {"dir.wav/f", false, Format::Wav16}, {"", false, Format::Wav16},
  };
  for (const Case& c : cases) {
    const platform::Result<Format> got = FormatOfPath(c.path);
    EXPECT_EQ(got.has_value(), c.ok) << c.path;
    // The check above does not end the test, so the value is read only when there is one.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.format) << c.path;
    }
    if (!got) {
      EXPECT_NE(got.error().Text().find("must end in .wav, .flac or .ogg"), std::string::npos)
          << got.error().Text();
    }
  }
}

}  // namespace
}  // namespace tembro::render
