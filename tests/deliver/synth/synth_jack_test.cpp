// The built-in synthesizer on a JACK server of the test's own: it plays
// through a client whose name begins with "Tembro", connected to the system's
// playback ports, and when the server goes away it falls silent and says so.
#include <gtest/gtest.h>
#include <filesystem>

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deliver/synth/synth.h"
#include "deliver/synth/thread_names.h"
#include "platform/left_behind.h"
#include "support/jack_server.h"
#include "support/require.h"
#include "support/statuses.h"
#include "support/test_paths.h"

namespace tembro::synth {
namespace {

using namespace std::chrono_literals;

using Statuses = support::Statuses<Status>;

std::vector<std::string> connectionsOf(jack_client_t* c, const std::string& port) {
  std::vector<std::string> out;
  if (jack_port_t* p = jack_port_by_name(c, port.c_str())) {
    if (const char** names = jack_port_get_all_connections(c, p)) {
      for (const char** n = names; *n; ++n) out.emplace_back(*n);
      jack_free(names);
    }
  }
  return out;
}

TEST(SynthJack, PlaysThroughJackAndSaysSoWhenTheServerGoesAway) {
  support::JackServer server("tembro-synth-test");
  // JACK keeps at most eight servers registered on a machine; when they are
  // taken (by other test runs), this test cannot have one of its own.
  if (!server.Start()) TEMBRO_SKIP_OR_FAIL("no JACK server of the test's own could be started");
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  const std::string saved = old ? old : "";
  setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);

  Statuses statuses;
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  opt.audio = Audio::Jack;
  opt.jackClientName = "Tembro synthesizer test";
  auto synth = Synth::Start(opt, statuses.Callback());
  const Status ready = statuses.Wait(1, 30s);
  ASSERT_EQ(ready.kind, Status::Kind::Ready) << ready.detail;

  jack_status_t st{};
  jack_client_t* probe = jack_client_open("tembro-look", JackNoStartServer, &st);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(connectionsOf(probe, "Tembro synthesizer test:left"),
            std::vector<std::string>{"system:playback_1"});
  EXPECT_EQ(connectionsOf(probe, "Tembro synthesizer test:right"),
            std::vector<std::string>{"system:playback_2"});
  jack_client_close(probe);
  // The synthesizer's own thread is named (the threads JACK starts from it
  // inherit that name); JACK's process thread is not renamed after a desktop
  // driver's.
  EXPECT_GE(CountThreadsNamed("tembro-synth"), 1) << ::testing::PrintToString(ThreadNames());
  EXPECT_EQ(CountThreadsNamed("tembro-audio"), 0) << ::testing::PrintToString(ThreadNames());

  const size_t leftBefore = platform::LeftBehind().size();
  const auto killedAt = std::chrono::steady_clock::now();
  server.Stop();
  const Status lost = statuses.Wait(2, 10s);
  const auto took = std::chrono::steady_clock::now() - killedAt;
  EXPECT_EQ(lost.kind, Status::Kind::CannotPlay);
  EXPECT_EQ(lost.reason, Reason::AudioDeviceLost) << lost.detail;
  std::printf(
      "the loss was reported %lld ms after the server was stopped\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // The JACK client whose server went away is left behind, not closed.
  const std::vector<std::string> left = platform::LeftBehind();
  ASSERT_EQ(left.size(), leftBefore + 1);
  EXPECT_NE(left.back().find("jack"), std::string::npos) << left.back();
  // Still usable, silently.
  const std::vector<uint8_t> note{0x90, 60, 100};
  synth->Send(note);
  synth->Silence();
  synth.reset();

  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
}

// A JACK client of the test's own with one audio input: counts its cycles
// and keeps the peak of what it receives.
class Listener {
 public:
  Listener() {
    jack_status_t st{};
    client_ = jack_client_open("tembro-listen", JackNoStartServer, &st);
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Listener::process, this);
    jack_activate(client_);
  }
  ~Listener() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Ok() const { return client_ != nullptr && in_ != nullptr; }
  bool ConnectFrom(const std::string& port) {
    return jack_connect(client_, port.c_str(), jack_port_name(in_)) == 0;
  }
  std::vector<std::string> Connections() const {
    return connectionsOf(client_, jack_port_name(in_));
  }
  int Cycles() const { return cycles_.load(); }
  float Peak() const { return peak_.load(); }
  // From now on, the peak of each cycle is kept (up to kKept cycles).
  void Record() {
    kept_.store(0);
    recording_.store(true);
  }
  std::vector<float> Recorded() {
    recording_.store(false);
    return {peaks_.begin(), peaks_.begin() + std::min<int>(kept_.load(), kKept)};
  }
  static constexpr int kKept = 8192;
  void ResetPeak() { peak_.store(0); }
  // Waits until `pred` holds, at most `bound`.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<Listener*>(arg);
    const auto* buf = static_cast<const float*>(jack_port_get_buffer(self->in_, n));
    float peak = self->peak_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(buf[i]));
    self->peak_.store(peak, std::memory_order_relaxed);
    self->cycles_.fetch_add(1);
    if (self->recording_.load(std::memory_order_acquire)) {
      float cycle = 0;
      for (jack_nframes_t i = 0; i < n; ++i) cycle = std::max(cycle, std::fabs(buf[i]));
      const int at = self->kept_.load(std::memory_order_relaxed);
      if (at < kKept) {
        self->peaks_[static_cast<size_t>(at)] = cycle;
        self->kept_.store(at + 1, std::memory_order_release);
      }
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::atomic<int> cycles_{0};
  std::atomic<float> peak_{0};
  std::atomic<bool> recording_{false};
  std::atomic<int> kept_{0};
  std::array<float, kKept> peaks_{};
};

// A SoundFont chosen while a note is held: the new one takes over with the
// note sounding on, and the sound never stops for more than one period.
TEST(SynthJack, ASoundFontChangeWhilePlayingLeavesNoGap) {
  support::JackServer server("tembro-synth-test");
  if (!server.Start()) TEMBRO_SKIP_OR_FAIL("no JACK server of the test's own could be started");
  if (!std::filesystem::exists(tembro::support::TestSoundFont()))
    TEMBRO_SKIP_OR_FAIL("no General MIDI SoundFont");
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  const std::string saved = old ? old : "";
  setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);

  Statuses statuses;
  std::atomic<bool> changed{false};
  std::string error = "none came";
  std::mutex mu;
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  opt.audio = Audio::Jack;
  opt.jackClientName = "Tembro synthesizer change";
  opt.onSoundFont = [&](const std::string&, const std::string& e) {
    std::lock_guard lock(mu);
    error = e;
    changed.store(true);
  };
  auto synth = Synth::Start(opt, statuses.Callback());
  const Status ready = statuses.Wait(1, 30s);
  ASSERT_EQ(ready.kind, Status::Kind::Ready) << ready.detail;
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  ASSERT_TRUE(listener.ConnectFrom("Tembro synthesizer change:left"));
  // An organ: it holds its level for as long as the key is down.
  synth->Send(std::vector<uint8_t>{0xC0, 19});
  synth->Send(std::vector<uint8_t>{0x90, 60, 100});
  ASSERT_TRUE(listener.WaitFor([&] { return listener.Peak() > 0.01F; }, 10s));
  const int at = listener.Cycles();
  ASSERT_TRUE(listener.WaitFor([&] { return listener.Cycles() > at + 20; }, 10s));

  listener.Record();
  synth->ChangeSoundFont(tembro::support::OtherTestSoundFont());
  ASSERT_TRUE(listener.WaitFor([&] { return changed.load(); }, 30s));
  const int after = listener.Cycles();
  ASSERT_TRUE(listener.WaitFor([&] { return listener.Cycles() > after + 50; }, 10s));
  const std::vector<float> peaks = listener.Recorded();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(error, "");
  }
  ASSERT_GT(peaks.size(), 50u);
  // A gap is silence over more than one period (128 frames): two silent
  // periods in a row. The new voice's attack may leave one period quiet.
  int run = 0;
  int longest = 0;
  int silent = 0;
  for (float p : peaks) {
    run = p < 1e-3F ? run + 1 : 0;
    silent += run > 0;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 1) << silent << " quiet periods of " << peaks.size() << " around the change";
  std::printf("around the change: %d quiet periods of %zu, the longest run %d\n", silent,
              peaks.size(), longest);

  synth.reset();
  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
}

// A server that freezes: the synthesizer's client is no longer called, the
// synthesizer says its device is lost and leaves the client behind. The
// Synth is destroyed; then the server goes on and calls the kept client
// again, which gets silence from what was left behind (under
// AddressSanitizer: without touching freed memory).
TEST(SynthJack, AFrozenServerThatGoesOnAfterTheSynthIsGoneGetsSilence) {
  support::JackServer server("tembro-synth-test");
  if (!server.Start()) TEMBRO_SKIP_OR_FAIL("no JACK server of the test's own could be started");
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  const std::string saved = old ? old : "";
  setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);

  Statuses statuses;
  Options opt;
  opt.soundFont = tembro::support::TestSoundFont();
  opt.audio = Audio::Jack;
  opt.jackClientName = "Tembro synthesizer frozen";
  opt.stallLimit = 300ms;
  auto synth = Synth::Start(opt, statuses.Callback());
  const Status ready = statuses.Wait(1, 30s);
  ASSERT_EQ(ready.kind, Status::Kind::Ready) << ready.detail;

  Listener listener;
  ASSERT_TRUE(listener.Ok());
  ASSERT_TRUE(listener.ConnectFrom("Tembro synthesizer frozen:left"));
  synth->Send(std::vector<uint8_t>{0xC0, 0});
  synth->Send(std::vector<uint8_t>{0x90, 60, 100});
  EXPECT_TRUE(listener.WaitFor([&] { return listener.Peak() > 0.01F; }, 10s))
      << "no sound through JACK; peak " << listener.Peak();

  const size_t leftBefore = platform::LeftBehind().size();
  server.Freeze();
  const Status lost = statuses.Wait(2, 10s);
  EXPECT_EQ(lost.kind, Status::Kind::CannotPlay);
  EXPECT_EQ(lost.reason, Reason::AudioDeviceLost) << lost.detail;
  const std::vector<std::string> left = platform::LeftBehind();
  ASSERT_EQ(left.size(), leftBefore + 1);
  EXPECT_NE(left.back().find("jack"), std::string::npos) << left.back();

  synth.reset();
  const int before = listener.Cycles();
  listener.ResetPeak();
  server.Thaw();
  // In the server's synchronous graph the kept client runs before the
  // listener it feeds, in each of these cycles.
  EXPECT_TRUE(listener.WaitFor([&] { return listener.Cycles() > before + 100; }, 10s))
      << "the server did not go on";
  EXPECT_EQ(listener.Connections(), std::vector<std::string>{"Tembro synthesizer frozen:left"})
      << "the kept client is no longer in the server's graph";
  EXPECT_EQ(listener.Peak(), 0.0F) << "sound after the Synth was destroyed";

  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
}

}  // namespace
}  // namespace tembro::synth
