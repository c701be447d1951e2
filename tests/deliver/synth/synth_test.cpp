// The built-in synthesizer rendered offline (no audio device), and its
// "cannot play" states.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "deliver/synth/synth.h"
#include "support/note_off_burst.h"

namespace tembro::synth {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Keeps every status the synthesizer reports; waits for the end of loading.
class Statuses {
 public:
  std::function<void(Status)> Callback() {
    return [this](Status s) {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(s));
      cv_.notify_all();
    };
  }
  // The first status after Loading; fails the test when none comes in time.
  Status WaitSettled(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return !seen_.empty(); })) {
      ADD_FAILURE() << "no status within " << timeout.count() << " ms";
      return {};
    }
    return seen_.front();
  }
  std::vector<Status> All() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Status> seen_;
};

// Renders `ms` milliseconds and returns the peak of each consecutive block of
// `blockMs` milliseconds (both channels).
std::vector<float> RenderPeaks(Synth& s, int ms, int blockMs) {
  const auto frames = static_cast<size_t>(s.SampleRate() * blockMs / 1000.0);
  std::vector<float> left(frames), right(frames), peaks;
  for (int done = 0; done < ms; done += blockMs) {
    s.Render(left, right);
    float peak = 0;
    for (size_t i = 0; i < frames; ++i) {
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    peaks.push_back(peak);
  }
  return peaks;
}

// Below about -100 dB: what the reverb's anti-denormal offset leaves when
// nothing plays.
constexpr float kSilent = 1e-5F;

float Max(const std::vector<float>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

std::unique_ptr<Synth> ReadySynth(Statuses& statuses) {
  Options opt;
  opt.audio = Audio::Offline;
  auto s = Synth::Start(opt, statuses.Callback());
  const Status st = statuses.WaitSettled();
  EXPECT_EQ(st.kind, Status::Kind::Ready) << st.detail;
  return s;
}

TEST(FindSoundFont, FindsTheSystemsGeneralMidiSoundFont) {
  const std::string path = FindSoundFont();
  ASSERT_FALSE(path.empty()) << "no default-GM SoundFont installed (scripts/lib.sh installs one)";
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_NE(path.find("default-GM.sf"), std::string::npos) << path;
}

TEST(Synth, ANoteGivesSoundAndNothingSoundsBeforeIt) {
  Statuses statuses;
  auto s = ReadySynth(statuses);
  ASSERT_EQ(s->GetStatus().kind, Status::Kind::Ready);

  EXPECT_LT(Max(RenderPeaks(*s, 100, 10)), kSilent) << "sound before any note";
  const Bytes programChange{0xC0, 0};  // Acoustic Grand Piano
  const Bytes noteOn{0x90, 60, 100};
  s->Send(programChange);
  s->Send(noteOn);
  const auto peaks = RenderPeaks(*s, 200, 10);
  EXPECT_GT(Max(peaks), 0.01F);
  EXPECT_EQ(s->ActiveVoices() > 0, true);
}

// Pause and Stop send the 2048 note-offs and silence the synthesizer. With the
// sustain pedal down, the note-offs alone leave the note sounding; the
// silence ends it within one block of 10 ms, and the next note sounds again.
TEST(Synth, PauseGivesSilenceWithin50Milliseconds) {
  Statuses statuses;
  auto s = ReadySynth(statuses);
  for (const Bytes& m : {Bytes{0xC0, 48}, Bytes{0xB0, 64, 127}, Bytes{0x90, 60, 110},
                         Bytes{0x90, 64, 110}, Bytes{0x90, 67, 110}}) {
    s->Send(m);
  }
  ASSERT_GT(Max(RenderPeaks(*s, 100, 10)), 0.01F);

  for (const auto& off : support::NoteOffBurst()) s->Send(off);
  EXPECT_GT(Max(RenderPeaks(*s, 100, 10)), 0.01F) << "the pedal holds the notes after note-offs";

  s->Silence();
  const auto after = RenderPeaks(*s, 500, 10);
  // Exact zeros from the first block on, so well within 50 ms, and after.
  EXPECT_EQ(Max(after), 0.0F);
  EXPECT_EQ(s->ActiveVoices(), 0);

  s->Send(Bytes{0xB0, 64, 0});
  s->Send(Bytes{0x90, 72, 100});
  EXPECT_GT(Max(RenderPeaks(*s, 100, 10)), 0.01F) << "the next note after a pause";
}

TEST(Synth, MessagesOfEveryKindAreTakenAndBadOnesIgnored) {
  Statuses statuses;
  auto s = ReadySynth(statuses);
  const std::vector<Bytes> messages{
      {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // GM System On
      {0xB0, 7, 100},
      {0xE0, 0, 0x40},
      {0xD0, 50},
      {0xA0, 60, 10},
      {0x90},
      {0x90, 60},
      {0xF0, 0x7E},
      {0x45, 1, 2},
      {0xF8},
      {},
      {0xFF, 0x2F, 0},
  };
  for (const Bytes& m : messages) s->Send(m);
  EXPECT_LT(Max(RenderPeaks(*s, 50, 10)), kSilent) << "no note was played";
  EXPECT_EQ(s->ActiveVoices(), 0);
}

// A SoundFont that is missing or is not a SoundFont: the quiet "cannot play"
// state with its reason, and nothing sounds.
TEST(Synth, AMissingOrUnknownSoundFontCannotPlay) {
  const std::string dir = ::testing::TempDir();
  const std::string notSoundFont = dir + "/tembro-not-a-soundfont.sf2";
  {
    std::ofstream f(notSoundFont, std::ios::binary);
    f << "RIFF\x04\x00\x00\x00WAVE";
  }
  const std::string emptyFile = dir + "/tembro-empty.sf2";
  std::ofstream(emptyFile, std::ios::binary).close();

  const struct {
    const char* label;
    std::string path;
  } cases[] = {
      {"missing", dir + "/tembro-no-such-file.sf2"},
      {"not a SoundFont", notSoundFont},
      {"empty", emptyFile},
      {"a directory", dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Statuses statuses;
    Options opt;
    opt.audio = Audio::Offline;
    opt.soundFont = c.path;
    auto s = Synth::Start(opt, statuses.Callback());
    const Status st = statuses.WaitSettled();
    EXPECT_EQ(st.kind, Status::Kind::CannotPlay);
    EXPECT_EQ(st.reason, Reason::NoSoundFont);
    EXPECT_NE(st.detail.find(c.path), std::string::npos) << st.detail;
    EXPECT_EQ(s->GetStatus().kind, Status::Kind::CannotPlay);
    s->Send(Bytes{0x90, 60, 100});
    EXPECT_LT(Max(RenderPeaks(*s, 50, 10)), kSilent);
    EXPECT_EQ(statuses.All().size(), 1U) << "one status only";
  }
  std::filesystem::remove(notSoundFont);
  std::filesystem::remove(emptyFile);
}

// With no sound server, no ALSA device and no JACK server, the synthesizer
// cannot play and says so without waiting for the SoundFont.
TEST(Synth, NoAudioDeviceCannotPlay) {
  const auto set = [](const char* name, const char* value) {
    const char* old = std::getenv(name);
    std::string saved = old ? old : "";
    setenv(name, value, 1);
    return std::pair<std::string, std::string>(name, old ? saved : std::string("\x01"));
  };
  const std::string emptyConf = ::testing::TempDir() + "/tembro-empty-asound.conf";
  std::ofstream(emptyConf).close();
  const std::vector<std::pair<std::string, std::string>> saved{
      set("PULSE_SERVER", "unix:/nonexistent/tembro-test"),
      set("ALSA_CONFIG_PATH", emptyConf.c_str()),
      set("JACK_DEFAULT_SERVER", "tembro-no-such-server"),
      set("JACK_NO_START_SERVER", "1"),
  };
  for (Audio audio : {Audio::Desktop, Audio::Jack}) {
    SCOPED_TRACE(audio == Audio::Jack ? "jack" : "desktop");
    Statuses statuses;
    Options opt;
    opt.audio = audio;
    auto s = Synth::Start(opt, statuses.Callback());
    const Status st = statuses.WaitSettled();
    EXPECT_EQ(st.kind, Status::Kind::CannotPlay);
    EXPECT_EQ(st.reason, Reason::NoAudioDevice) << st.detail;
    EXPECT_NE(st.detail.find("alsa"), std::string::npos) << st.detail;
  }
  for (const auto& [name, value] : saved) {
    if (value == "\x01") {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  std::filesystem::remove(emptyConf);
}

}  // namespace
}  // namespace tembro::synth
