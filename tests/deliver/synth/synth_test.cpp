// The built-in synthesizer rendered offline (no audio device), and its
// "cannot play" states.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "deliver/synth/synth.h"
#include "deliver/synth/thread_names.h"
#include "platform/left_behind.h"
#include "support/note_off_burst.h"
#include "support/require.h"
#include "support/statuses.h"
#include "support/test_paths.h"

namespace tembro::synth {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

using Statuses = support::Statuses<Status>;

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
  opt.soundFont = tembro::support::TestSoundFont();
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

// Malformed and non-channel messages change nothing; a controller, a system
// exclusive message and the other channel messages are taken.
TEST(Synth, MessagesOfEveryKindAreTakenAndBadOnesIgnored) {
  Statuses statuses;
  auto s = ReadySynth(statuses);
  const std::vector<Bytes> bad{
      {0x90}, {0x90, 60}, {0xF0, 0x7E}, {0x45, 1, 2}, {0xF8}, {}, {0xFF, 0x2F, 0},
  };
  for (const Bytes& m : bad) s->Send(m);
  EXPECT_LT(Max(RenderPeaks(*s, 50, 10)), kSilent) << "a malformed message sounded";
  EXPECT_EQ(s->ActiveVoices(), 0);

  // No reverb or chorus: their tails would outlast Silence.
  s->SetReverb(false);
  s->SetChorus(false);
  // A note after Channel Volume 0 on its channel is all but silent, beside
  // the same note on a channel at its first settings...
  s->Send(Bytes{0xB0, 7, 0});
  s->Send(Bytes{0x90, 60, 100});
  const float quiet = Max(RenderPeaks(*s, 100, 10));
  s->Send(Bytes{0x80, 60, 0});
  s->Send(Bytes{0x91, 60, 100});
  const float loud = Max(RenderPeaks(*s, 100, 10));
  ASSERT_GT(loud, 0.01F) << "no note";
  EXPECT_LT(quiet, loud * 0.01F) << "Channel Volume was not taken";
  s->Send(Bytes{0x81, 60, 0});
  s->Silence();
  // ...until a GM System On (system exclusive) resets the channel.
  s->Send(Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  s->Send(Bytes{0x90, 60, 100});
  EXPECT_GT(Max(RenderPeaks(*s, 100, 10)), loud * 0.5F) << "GM System On was not taken";
  // The other channel messages go in while the note sounds on.
  for (const Bytes& m : {Bytes{0xE0, 0, 0x40}, Bytes{0xD0, 50}, Bytes{0xA0, 60, 10}}) s->Send(m);
  EXPECT_GT(Max(RenderPeaks(*s, 50, 10)), 0.01F);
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
    opt.soundFont = tembro::support::TestSoundFont();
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
// A new SoundFont takes over with the channels as they were: a note after
// the change sounds as the same note from a synthesizer that started with
// that SoundFont and program. A file that is no SoundFont is reported and
// the old one plays on.
TEST(Synth, ASoundFontChangeKeepsTheChannelsAndABadOneChangesNothing) {
  if (!std::filesystem::exists(tembro::support::TestSoundFont()))
    TEMBRO_SKIP_OR_FAIL("no General MIDI SoundFont");
  const std::string other = tembro::support::OtherTestSoundFont();
  if (!std::filesystem::exists(other)) TEMBRO_SKIP_OR_FAIL("no second SoundFont: " << other);
  struct Outcome {
    std::string path, error;
  };
  std::vector<Outcome> outcomes;
  Statuses statuses;
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  opt.audio = Audio::Offline;
  opt.onSoundFont = [&](const std::string& path, const std::string& error) {
    outcomes.push_back({path, error});
  };
  auto s = Synth::Start(opt, statuses.Callback());
  ASSERT_EQ(statuses.WaitSettled().kind, Status::Kind::Ready);
  const auto note = [](Synth& synth) {
    synth.Send(Bytes{0x91, 64, 100});
    std::vector<float> left(4800), right(4800);
    synth.Render(left, right);
    synth.Send(Bytes{0x81, 64, 0});
    return left;
  };
  // Channel 2: a violin, louder, bent up.
  for (const Bytes& m : {Bytes{0xC1, 40}, Bytes{0xB1, 7, 120}, Bytes{0xE1, 0x00, 0x50}}) s->Send(m);

  const std::string text = ::testing::TempDir() + "/not-a-soundfont.sf2";
  std::ofstream(text) << "hello";
  s->ChangeSoundFont(text);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].path, text);
  EXPECT_FALSE(outcomes[0].error.empty());
  const std::vector<float> before = note(*s);
  EXPECT_GT(*std::max_element(before.begin(), before.end()), kSilent)
      << "no sound after a failed change";

  s->ChangeSoundFont(other);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].error, "");
  EXPECT_EQ(s->GetStatus().detail, other);
  const std::vector<float> after = note(*s);

  Statuses fresh;
  Options freshOpt;
  freshOpt.soundFont = tembro::support::TestSoundFont();
  freshOpt.audio = Audio::Offline;
  freshOpt.soundFont = other;
  auto t = Synth::Start(freshOpt, fresh.Callback());
  ASSERT_EQ(fresh.WaitSettled().kind, Status::Kind::Ready);
  for (const Bytes& m : {Bytes{0xC1, 40}, Bytes{0xB1, 7, 120}, Bytes{0xE1, 0x00, 0x50}}) t->Send(m);
  EXPECT_EQ(after, note(*t)) << "the channel lost its settings in the change";
  auto u = Synth::Start(freshOpt, fresh.Callback());
  ASSERT_EQ(fresh.Wait(2).kind, Status::Kind::Ready);
  EXPECT_NE(after, note(*u)) << "a plain piano would sound the same: the check shows nothing";
}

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
    opt.soundFont = tembro::support::TestSoundFont();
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

// An audio driver of the test's own in place of FluidSynth's: it accepts one
// driver name, keeps the render callback the synthesizer opened it with, and
// the test (or a thread of the driver's own, see StartPulling) calls it.
class HeldDriver {
 public:
  explicit HeldDriver(std::string accept) : accept_(std::move(accept)) {}
  ~HeldDriver() { StopPulling(); }
  HeldDriver(const HeldDriver&) = delete;
  HeldDriver& operator=(const HeldDriver&) = delete;

  AudioDrivers Drivers() {
    AudioDrivers d;
    d.open = [this](std::string_view name, RenderCallback render, void* data,
                    std::string* error) -> void* {
      std::lock_guard lock(mu_);
      tried_.emplace_back(name);
      if (name != accept_) {
        *error = "refused by the test";
        return nullptr;
      }
      render_ = render;
      data_ = data;
      return this;
    };
    d.close = [this](void* driver) {
      EXPECT_EQ(driver, this);
      StopPulling();
      closed_.fetch_add(1);
    };
    return d;
  }

  // Calls the render callback as a driver does, for `frames` frames of two
  // outputs and no effect buffers, both filled with `fill` first (a driver
  // hands over zeros). Returns the peak it got, and the callback's result in *rc.
  float Pull(size_t frames, float fill = 0.0F, int* rc = nullptr) {
    RenderCallback render = nullptr;
    void* data = nullptr;
    {
      std::lock_guard lock(mu_);
      render = render_;
      data = data_;
    }
    if (render == nullptr) {
      ADD_FAILURE() << "the driver was never opened";
      return -1;
    }
    std::vector<float> left(frames, fill), right(frames, fill);
    float* out[2] = {left.data(), right.data()};
    const int result = render(data, static_cast<int>(frames), 0, nullptr, 2, out);
    if (rc != nullptr) *rc = result;
    float peak = 0;
    for (size_t i = 0; i < frames; ++i) {
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    return peak;
  }

  // A thread of the driver's own calls the callback every millisecond until
  // StopPulling (or close), each with buffers filled with 0.25; it keeps the
  // largest peak and the number of calls.
  void StartPulling() {
    pulling_.store(true);
    puller_ = std::thread([this] {
      while (pulling_.load()) {
        int rc = 0;
        const float peak = Pull(256, 0.25F, &rc);
        float seen = maxPeak_.load();
        while (peak > seen && !maxPeak_.compare_exchange_weak(seen, peak)) {
        }
        if (rc != 0) badResults_.fetch_add(1);
        pulls_.fetch_add(1);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  void StopPulling() {
    pulling_.store(false);
    if (puller_.joinable() && puller_.get_id() != std::this_thread::get_id()) puller_.join();
  }
  // Waits until the pulling thread has made `n` more calls than `since`.
  bool WaitPulls(int since, int n, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pulls_.load() < since + n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void ResetPeak() { maxPeak_.store(0); }

  std::vector<std::string> Tried() {
    std::lock_guard lock(mu_);
    return tried_;
  }
  int Closed() const { return closed_.load(); }
  int Pulls() const { return pulls_.load(); }
  float MaxPeak() const { return maxPeak_.load(); }
  int BadResults() const { return badResults_.load(); }

 private:
  const std::string accept_;
  std::mutex mu_;
  std::vector<std::string> tried_;
  RenderCallback render_ = nullptr;
  void* data_ = nullptr;
  std::atomic<int> closed_{0};
  std::atomic<bool> pulling_{false};
  std::thread puller_;
  std::atomic<int> pulls_{0};
  std::atomic<float> maxPeak_{0};
  std::atomic<int> badResults_{0};
};

// Frames in `ms` milliseconds at the synthesizer's rate.
size_t Frames(const Synth& s, int ms) {
  return static_cast<size_t>(s.SampleRate() * ms / 1000.0);
}

// Which drivers are tried in which order, and that an opened driver is closed
// exactly once (when loading fails after it opened, or with the Synth) and
// never left behind.
TEST(Synth, DriversAreTriedInOrderAndClosedOnce) {
  const std::string missing = ::testing::TempDir() + "/tembro-no-such-file.sf2";
  const struct {
    const char* label;
    Audio audio;
    std::string accept;
    std::string soundFont;
    std::vector<std::string> tried;
    Status::Kind kind;
    Reason reason;
  } cases[] = {
      {"desktop, PulseAudio",
       Audio::Desktop,
       "pulseaudio",
       "",
       {"pulseaudio"},
       Status::Kind::Ready,
       Reason::None},
      {"desktop, ALSA",
       Audio::Desktop,
       "alsa",
       "",
       {"pulseaudio", "alsa"},
       Status::Kind::Ready,
       Reason::None},
      {"JACK", Audio::Jack, "jack", "", {"jack"}, Status::Kind::Ready, Reason::None},
      {"JACK, else ALSA",
       Audio::Jack,
       "alsa",
       "",
       {"jack", "pulseaudio", "alsa"},
       Status::Kind::Ready,
       Reason::None},
      {"no driver",
       Audio::Jack,
       "none",
       "",
       {"jack", "pulseaudio", "alsa"},
       Status::Kind::CannotPlay,
       Reason::NoAudioDevice},
      {"a driver, no SoundFont",
       Audio::Desktop,
       "pulseaudio",
       missing,
       {"pulseaudio"},
       Status::Kind::CannotPlay,
       Reason::NoSoundFont},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t leftBefore = platform::LeftBehind().size();
    HeldDriver driver(c.accept);
    Statuses statuses;
    Options opt;
    opt.soundFont = tembro::support::TestSoundFont();
    opt.audio = c.audio;
    opt.soundFont = c.soundFont;
    opt.drivers = driver.Drivers();
    opt.stallLimit = std::chrono::minutes(10);  // no pulls here: never lost
    auto s = Synth::Start(opt, statuses.Callback());
    const Status st = statuses.WaitSettled();
    EXPECT_EQ(st.kind, c.kind) << st.detail;
    EXPECT_EQ(st.reason, c.reason) << st.detail;
    EXPECT_EQ(driver.Tried(), c.tried);
    if (c.reason == Reason::NoAudioDevice) {
      EXPECT_NE(st.detail.find("jack: refused by the test"), std::string::npos) << st.detail;
      EXPECT_NE(st.detail.find("alsa: refused by the test"), std::string::npos) << st.detail;
    }
    const bool opened = c.reason != Reason::NoAudioDevice;
    if (c.kind == Status::Kind::CannotPlay) {
      EXPECT_EQ(driver.Closed(), opened ? 1 : 0) << "closed when it cannot play";
    } else {
      EXPECT_EQ(driver.Closed(), 0) << "closed while playing";
    }
    s.reset();
    EXPECT_EQ(driver.Closed(), opened ? 1 : 0);
    EXPECT_EQ(platform::LeftBehind().size(), leftBefore);
  }
}

// A driver whose device went away is kept open, with what its callback
// reaches, in the registry of what is left behind; it may call again at any
// time, also while and after the Synth is destroyed, and then gets silence
// (under AddressSanitizer: without touching freed memory).
TEST(Synth, ADriverWhoseDeviceWentAwayOutlivesTheSynth) {
  const size_t leftBefore = platform::LeftBehind().size();
  HeldDriver driver("pulseaudio");
  Statuses statuses;
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  opt.drivers = driver.Drivers();
  opt.stallLimit = 50ms;
  auto s = Synth::Start(opt, statuses.Callback());
  const Status ready = statuses.Wait(1);
  ASSERT_EQ(ready.kind, Status::Kind::Ready) << ready.detail;

  // Sound comes through the driver's callback.
  s->Send(Bytes{0xC0, 0});
  s->Send(Bytes{0x90, 60, 100});
  float peak = 0;
  // On a thread of the driver's own, as the first call names it.
  std::thread([&] {
    for (int i = 0; i < 10; ++i) peak = std::max(peak, driver.Pull(Frames(*s, 10)));
  }).join();
  EXPECT_GT(peak, 0.01F);

  // The driver stops asking for sound: its device is lost, and it is left
  // behind instead of closed.
  const Status lost = statuses.Wait(2);
  EXPECT_EQ(lost.kind, Status::Kind::CannotPlay);
  EXPECT_EQ(lost.reason, Reason::AudioDeviceLost) << lost.detail;
  const std::vector<std::string> left = platform::LeftBehind();
  ASSERT_EQ(left.size(), leftBefore + 1);
  EXPECT_NE(left.back().find("synthesizer"), std::string::npos) << left.back();
  EXPECT_NE(left.back().find("pulseaudio"), std::string::npos) << left.back();

  // It calls again (a device that comes back), while the Synth is destroyed
  // and after.
  driver.StartPulling();
  ASSERT_TRUE(driver.WaitPulls(0, 5));
  s.reset();
  driver.ResetPeak();
  ASSERT_TRUE(driver.WaitPulls(driver.Pulls(), 20)) << "the driver stopped calling";
  driver.StopPulling();
  EXPECT_EQ(driver.MaxPeak(), 0.0F) << "sound after the Synth was destroyed";
  EXPECT_EQ(driver.BadResults(), 0);
  EXPECT_EQ(driver.Pull(64, 0.5F), 0.0F);
  EXPECT_EQ(driver.Closed(), 0) << "a driver whose device went away was closed";
  EXPECT_EQ(platform::LeftBehind().size(), leftBefore + 1);
}

// Opening an audio device can wait for good (a JACK server that froze): Close
// then returns by its deadline, leaves the thread behind, and no status
// reaches the caller afterwards, also when the open returns later.
TEST(Synth, AThreadStuckOpeningTheDeviceIsLeftBehindAtClose) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    std::vector<std::string> tried;
  };
  auto gate = std::make_shared<Gate>();
  const size_t leftBefore = platform::LeftBehind().size();
  Statuses statuses;
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  opt.drivers.open = [gate](std::string_view name, RenderCallback, void*,
                            std::string* error) -> void* {
    std::unique_lock lock(gate->mu);
    gate->tried.emplace_back(name);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    *error = "refused by the test";
    return nullptr;
  };
  opt.drivers.close = [](void*) { ADD_FAILURE() << "no driver was opened"; };
  auto s = Synth::Start(opt, statuses.Callback());
  {
    std::unique_lock lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, 30s, [&] { return gate->entered; }));
  }
  EXPECT_FALSE(s->Close(std::chrono::steady_clock::now() + 100ms));
  const std::vector<std::string> left = platform::LeftBehind();
  ASSERT_EQ(left.size(), leftBefore + 1);
  EXPECT_NE(left.back().find("synthesizer"), std::string::npos) << left.back();
  s.reset();

  // The open returns: the thread tries the other drivers and ends, silently.
  {
    std::unique_lock lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
    ASSERT_TRUE(
        gate->cv.wait_for(lock, 30s,
                          [&] {
                            return gate->tried == std::vector<std::string>{"pulseaudio", "alsa"};
                          }))
        << gate->tried.size() << " drivers tried";
  }
  // Once the thread is gone nothing more can come from it; and the next test
  // must not find it still there.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (CountThreadsNamed("tembro-synth") > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(CountThreadsNamed("tembro-synth"), 0) << "the left thread did not end";
  EXPECT_TRUE(statuses.All().empty()) << statuses.All().size() << " statuses after Close";
}

// With an audio driver, a message sounds from the 64-frame block of its own
// time, one buffer later, instead of at the start of whichever buffer comes
// next: a short percussive note sent with times 20 to 70 ms before the
// driver asks for an 85 ms buffer starts that many milliseconds before the
// buffer's end, and one older than the buffer starts at its start.
TEST(Synth, AMessageSoundsFromTheBlockOfItsTime) {
  struct Driver {
    std::mutex mu;
    RenderCallback render = nullptr;
    void* data = nullptr;
  };
  auto d = std::make_shared<Driver>();
  Statuses statuses;
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  // JACK: its callback leaves the name of the thread that calls it (this
  // test's own) alone.
  opt.audio = Audio::Jack;
  opt.stallLimit = std::chrono::minutes(10);
  opt.drivers.open = [d](std::string_view name, RenderCallback render, void* data,
                         std::string* error) -> void* {
    if (name != "jack") {
      *error = "refused by the test";
      return nullptr;
    }
    std::lock_guard lock(d->mu);
    d->render = render;
    d->data = data;
    return d.get();
  };
  opt.drivers.close = [](void*) {};
  auto s = Synth::Start(opt, statuses.Callback());
  ASSERT_EQ(statuses.WaitSettled().kind, Status::Kind::Ready);
  const double rate = s->SampleRate();
  constexpr int kFrames = 4096;
  // The first frame louder than -40 dBFS (-1: none).
  const auto onsetOf = [](const std::vector<float>& l, const std::vector<float>& r) {
    for (size_t i = 0; i < l.size(); ++i) {
      if (std::fabs(l[i]) > 0.01F || std::fabs(r[i]) > 0.01F) return static_cast<int>(i);
    }
    return -1;
  };
  // Renders one buffer as the driver would; returns its onset and when the
  // call began.
  const auto pull = [&](Clock::time_point* began) {
    std::vector<float> l(kFrames), r(kFrames);
    float* out[2] = {l.data(), r.data()};
    *began = Clock::now();
    d->render(d->data, kFrames, 0, nullptr, 2, out);
    return onsetOf(l, r);
  };
  // The note's own attack in this SoundFont: where it crosses the threshold
  // when it starts at the first frame (offline, same SoundFont and rate).
  // The cases below place its start; the attack comes on top.
  int attack = -1;
  {
    Statuses offlineStatuses;
    Options offline;
    offline.soundFont = opt.soundFont;
    offline.audio = Audio::Offline;
    auto reference = Synth::Start(offline, offlineStatuses.Callback());
    ASSERT_EQ(offlineStatuses.WaitSettled().kind, Status::Kind::Ready);
    ASSERT_EQ(reference->SampleRate(), rate);
    reference->Send(Bytes{0x99, 75, 127});
    std::vector<float> l(kFrames), r(kFrames);
    reference->Render(l, r);
    attack = onsetOf(l, r);
    ASSERT_GE(attack, 0) << "the note does not sound within a buffer in this SoundFont";
    ASSERT_LT(attack, kFrames / 4) << "the note starts too slowly to place it";
  }
  const auto buffer = std::chrono::duration<double>(kFrames / rate);
  Clock::time_point began;
  const struct {
    double msBefore;  // the message's time before the driver's call
    int low;          // where its onset may fall (frames)
    int high;
  } cases[] = {
      {20, 0, 0}, {45, 0, 0}, {70, 0, 0}, {200, 0, 64},  // the last: too late, at the start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msBefore);
    s->Silence();
    for (int i = 0; i < 20; ++i) (void)pull(&began);  // the last note's tail dies away
    ASSERT_EQ(pull(&began), -1) << "no silence before the note";
    const Clock::time_point at = Clock::now();
    s->SendAt(Bytes{0x99, 75, 127}, at - std::chrono::microseconds(int(c.msBefore * 1000)));
    const int onset = pull(&began);
    ASSERT_GE(onset, 0) << "the note did not sound in the next buffer";
    int low = c.low;
    int high = c.high;
    if (c.msBefore < buffer.count() * 1000) {
      // Frame of its time in this buffer, which stands for [began - buffer,
      // began); the call began a little after `at`.
      const double late = std::chrono::duration<double>(began - at).count();
      const double frame = (buffer.count() - c.msBefore / 1000 - late) * rate;
      low = static_cast<int>(frame) / 64 * 64 - 64;
      high = static_cast<int>(frame) / 64 * 64 + 2 * 64;
    }
    // A few frames either way: the reference does not render the same
    // frames in the same state, but a block off is 64 frames off.
    constexpr int kSlack = 8;
    EXPECT_GE(onset - attack, low - kSlack) << "attack " << attack;
    EXPECT_LE(onset - attack, high + kSlack) << "attack " << attack;
  }
}

// Every thread the synthesizer starts carries a name while it plays: its own
// thread, and a desktop driver's thread from its first call. FluidSynth's
// OpenMP workers, started on the synthesizer's thread while the SoundFont
// loads, are named after it. All are gone with the Synth.
TEST(Synth, ItsThreadsCarryTheirNames) {
  const auto unnamed = [] {
    int n = 0;
    for (const std::string& t : ThreadNames()) n += t.rfind("tembro-", 0) == 0 ? 0 : 1;
    return n;
  };
  ASSERT_EQ(CountThreadsNamed("tembro-synth"), 0);
  ASSERT_EQ(CountThreadsNamed("tembro-audio"), 0);
  const int unnamedBefore = unnamed();  // this test's own thread
  HeldDriver driver("alsa");
  Statuses statuses;
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  opt.drivers = driver.Drivers();
  opt.stallLimit = std::chrono::minutes(10);
  auto s = Synth::Start(opt, statuses.Callback());
  const Status ready = statuses.Wait(1);
  ASSERT_EQ(ready.kind, Status::Kind::Ready) << ready.detail;
  driver.StartPulling();
  ASSERT_TRUE(driver.WaitPulls(0, 1));
  EXPECT_GE(CountThreadsNamed("tembro-synth"), 1) << ::testing::PrintToString(ThreadNames());
  EXPECT_EQ(CountThreadsNamed("tembro-audio"), 1) << ::testing::PrintToString(ThreadNames());
  EXPECT_EQ(unnamed(), unnamedBefore) << ::testing::PrintToString(ThreadNames());
  s.reset();  // closes the driver, which ends its thread
  EXPECT_EQ(driver.Closed(), 1);
  // OpenMP's workers are let go when the synthesizer's thread ends, and end
  // shortly after it.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (CountThreadsNamed("tembro-synth") > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(CountThreadsNamed("tembro-synth"), 0) << ::testing::PrintToString(ThreadNames());
  EXPECT_EQ(CountThreadsNamed("tembro-audio"), 0) << ::testing::PrintToString(ThreadNames());
}

}  // namespace
}  // namespace tembro::synth
