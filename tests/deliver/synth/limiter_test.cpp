// The output limiter on its own, and the loudness of the synthesizer's
// output rendered offline.
#include <gtest/gtest.h>
#include <filesystem>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#include "deliver/synth/limiter.h"
#include "deliver/synth/offline.h"
#include "deliver/synth/synth.h"
#include "support/require.h"
#include "support/test_paths.h"

namespace tembro::synth {
namespace {

constexpr double kRate = 48000;

float Peak(const std::vector<float>& v, size_t from = 0) {
  float p = 0;
  for (size_t i = from; i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

// A sine of `amplitude` for `seconds`.
std::vector<float> Sine(float amplitude, double seconds, double hz = 440) {
  std::vector<float> v(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / kRate));
  }
  return v;
}

// Whatever comes in, nothing leaves above the ceiling; what is under it all
// along leaves untouched; after a loud stretch the gain comes back.
TEST(Limiter, KeepsEverySampleUnderTheCeilingAndLeavesQuietSoundAlone) {
  const struct {
    const char* name;
    float amplitude;
  } cases[] = {{"quiet", 0.5F}, {"just under", 0.87F}, {"4 dB over", 1.4F}, {"24 dB over", 14.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Limiter lim(kCeiling, kRate, kLimiterRelease);
    std::vector<float> left = Sine(c.amplitude, 0.5);
    std::vector<float> right = Sine(c.amplitude * 0.5F, 0.5, 660);
    const std::vector<float> inLeft = left;
    float* ch[2] = {left.data(), right.data()};
    // In driver-sized pieces, as the audio callback calls it.
    for (size_t at = 0; at < left.size(); at += 256) {
      float* piece[2] = {ch[0] + at, ch[1] + at};
      lim.Process(static_cast<int>(std::min<size_t>(256, left.size() - at)), 2, piece);
    }
    EXPECT_LE(std::max(Peak(left), Peak(right)), kCeiling);
    if (c.amplitude <= kCeiling) {
      EXPECT_EQ(left, inLeft) << "sound under the ceiling was changed";
    } else {
      // It limits, not mutes: the loud stretch still leaves near the ceiling.
      EXPECT_GT(Peak(left, left.size() / 2), kCeiling * 0.9F);
    }
  }
  // An impulse, then quiet sound: the gain is back within a few release
  // times.
  Limiter lim(kCeiling, kRate, kLimiterRelease);
  std::vector<float> s(static_cast<size_t>(kRate), 0.1F);
  s[0] = 10.0F;
  float* ch[1] = {s.data()};
  lim.Process(static_cast<int>(s.size()), 1, ch);
  EXPECT_LE(s[0], kCeiling);
  EXPECT_LT(s[1], 0.1F) << "the gain came back at once";
  EXPECT_NEAR(s.back(), 0.1F, 0.001F) << "the gain did not come back";
}

// A dense fortissimo (every key of two octaves on sixteen channels) at a
// gain far above the default stays under the ceiling through the
// synthesizer's own output path.
TEST(Limiter, TheSynthesizersOutputNeverClips) {
  if (!std::filesystem::exists(tembro::support::TestSoundFont()))
    TEMBRO_SKIP_OR_FAIL("no General MIDI SoundFont");
  for (bool limit : {false, true}) {
    SCOPED_TRACE(limit ? "limited" : "not limited");
    Options opt;
    opt.soundFont = tembro::support::TestSoundFont();
    opt.audio = Audio::Offline;
    opt.gain = 2.0;
    opt.limit = limit;
    std::mutex mu;
    std::condition_variable cv;
    bool settled = false;
    Status status;
    auto s = Synth::Start(opt, [&](Status st) {
      std::lock_guard lock(mu);
      status = st;
      settled = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return settled; }));
    }
    ASSERT_EQ(status.kind, Status::Kind::Ready) << status.detail;
    std::vector<load::PlaybackEvent> events;
    for (uint8_t ch = 0; ch < 16; ++ch) {
      for (uint8_t key = 48; key < 72; ++key) {
        events.push_back({std::chrono::nanoseconds(0),
                          midilib::Message{static_cast<uint8_t>(0x90 | ch), key, 127}});
      }
    }
    float peak = 0;
    RenderOffline(*s, events, std::chrono::milliseconds(500),
                  [&](std::span<const float> l, std::span<const float> r) {
                    for (size_t i = 0; i < l.size(); ++i) {
                      peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
                    }
                    return true;
                  });
    if (limit) {
      EXPECT_LE(peak, kCeiling);
      EXPECT_GT(peak, kCeiling * 0.9F);
    } else {
      EXPECT_GT(peak, 1.0F) << "the chord is not loud enough to show the limiter's work";
    }
  }
}

// An offline synthesizer, ready.
std::unique_ptr<Synth> ReadyOffline() {
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  opt.audio = Audio::Offline;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> status;
  auto s = Synth::Start(opt, [&](Status st) {
    std::lock_guard lock(mu);
    status = st;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return status.has_value(); }) ||
      status->kind != Status::Kind::Ready) {
    return nullptr;
  }
  return s;
}

// The volume scales the sound; without reverb and chorus the sound ends with
// its note instead of ringing on. Changed on a running synthesizer, as the
// window's controls do.
TEST(Limiter, TheVolumeAndTheEffectsChangeTheSound) {
  if (!std::filesystem::exists(tembro::support::TestSoundFont()))
    TEMBRO_SKIP_OR_FAIL("no General MIDI SoundFont");
  // Energy of a piano note of 0.3 s, in its first second and from 1 s after
  // it ended to 2 s.
  struct Energy {
    double note = 0, after = 0;
  };
  const auto play = [](const std::function<void(Synth&)>& set) {
    Energy e;
    std::unique_ptr<Synth> s = ReadyOffline();
    if (s == nullptr) return e;
    set(*s);
    const std::vector<load::PlaybackEvent> events = {
        {std::chrono::nanoseconds(0), midilib::Message{0x90, 60, 80}},
        {std::chrono::milliseconds(300), midilib::Message{0x80, 60, 0}}};
    size_t at = 0;
    RenderOffline(*s, events, std::chrono::milliseconds(2000),
                  [&](std::span<const float> l, std::span<const float> r) {
                    for (size_t i = 0; i < l.size(); ++i, ++at) {
                      const double v = double{l[i]} * l[i] + double{r[i]} * r[i];
                      if (at < static_cast<size_t>(kRate)) e.note += v;
                      if (at >= static_cast<size_t>(1.3 * kRate)) e.after += v;
                    }
                    return true;
                  });
    return e;
  };
  const Energy normal = play([](Synth&) {});
  ASSERT_GT(normal.note, 0) << "the synthesizer did not start or made no sound";
  const Energy half = play([](Synth& s) { s.SetGain(kDefaultGain / 2); });
  // Half the amplitude is a quarter of the energy.
  EXPECT_NEAR(half.note / normal.note, 0.25, 0.02);
  const Energy dry = play([](Synth& s) {
    s.SetReverb(false);
    s.SetChorus(false);
  });
  EXPECT_LT(dry.after, normal.after / 10) << "the effects still ring after the note";
  EXPECT_GT(normal.after, 0);
}

}  // namespace
}  // namespace tembro::synth
