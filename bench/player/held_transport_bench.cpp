// How long Player::Pause, Stop and Seek (while playing) take to return when
// both the port "Tembro" and the chosen destination hold every send (a MIDI
// layer that blocks), next to the same with ports that take everything at
// once. Prints median, 99th percentile and worst per call; a figure, never
// checked against a limit.
//
//   bench_player_held [calls per operation, default 1000]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deliver/layers/errors.h"
#include "deliver/layers/port.h"
#include "player/player.h"
#include "support/smf_writer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace player = tembro::player;

// An output port whose Send, when it holds, blocks until Release (as a MIDI
// layer whose reader stopped reading does); otherwise it takes every message.
class GatePort : public tembro::layers::Out {
 public:
  explicit GatePort(bool holds) : held_(holds) {}

  platform::Error Send(std::span<const uint8_t> msg) override {
    (void)msg;
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    --waiting_;
    if (!open_) return tembro::layers::ErrPortClosed();
    ++sent_;
    cv_.notify_all();
    return {};
  }
  platform::Error Close() override {
    std::lock_guard lock(mu_);
    open_ = false;
    return {};
  }
  bool IsOpen() const override {
    std::lock_guard lock(mu_);
    return open_;
  }
  platform::Error Open() override {
    std::lock_guard lock(mu_);
    open_ = true;
    return {};
  }
  std::string String() const override { return "gate"; }

  // True once a send is held inside Send, false after 10 s.
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [this] { return waiting_ > 0; });
  }
  // True once `n` messages went through, false after 10 s.
  bool WaitSent(long n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [this, n] { return sent_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  long Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_;
  bool open_ = false;
  int waiting_ = 0;
  long sent_ = 0;
};

// A dense file: notes on all 16 channels, one event per millisecond for
// 20 minutes, so playback never runs out during the measurement.
std::string WriteDenseFile() {
  std::vector<tembro::support::TrackEvent> events;
  constexpr int kEvents = 20 * 60 * 1000;
  events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    const auto channel = static_cast<uint8_t>((i / 2) % 16);
    const auto key = static_cast<uint8_t>(36 + (i / 32) % 48);
    const bool on = i % 2 == 0;
    events.push_back(
        {i == 0 ? 0u : 1u,
         {static_cast<uint8_t>((on ? 0x90 : 0x80) | channel), key, uint8_t(on ? 100 : 0)}});
  }
  const std::string path = "/tmp/tembro-bench-player-dense.mid";
  tembro::support::WriteFile(path, tembro::support::SmfOf(events));
  return path;
}

struct Figures {
  double median = 0;
  double p99 = 0;
  double worst = 0;
};

Figures Summarize(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  Figures f;
  f.median = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  f.worst = us.back();
  return f;
}

template <typename F>
double MicrosOf(F call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs `calls` Pauses, Stops and Seeks on a player whose port and chosen
// destination hold (or not), printing one line per operation.
bool Run(const std::string& file, bool held, int calls) {
  auto port = std::make_shared<GatePort>(held);
  auto dest = std::make_shared<GatePort>(held);
  const tembro::layers::Destination to{"gate", "BENCH", "gate-address"};

  // The port "Tembro" comes to the player open; a destination is opened by it.
  (void)port->Open();
  player::Layers layers;
  layers.port = port;
  layers.list = [to] { return std::vector<tembro::layers::Destination>{to}; };
  layers.open = [dest,
                 to](const tembro::layers::Destination& d) -> std::shared_ptr<tembro::layers::Out> {
    return d == to ? dest : nullptr;
  };
  layers.close = [] {};
  player::PlayerOptions options;
  options.synth.audio = tembro::synth::Audio::Offline;
  options.synth.soundFont = "/tmp/tembro-bench-no-such-soundfont.sf2";
  options.port = {.capacity = 16384, .stallAfter = 24h, .retryEvery = 50ms};
  options.destination = options.port;
  player::Player p(std::move(layers), options);

  player::Choice choice;
  choice.kind = player::Choice::Kind::Destination;
  choice.destination = to;
  p.Choose(choice);
  const auto until = Clock::now() + 10s;
  while (!(p.Current() == choice) && Clock::now() < until) std::this_thread::sleep_for(1ms);
  if (!(p.Current() == choice)) {
    std::fprintf(stderr, "the destination was not chosen\n");
    return false;
  }
  if (auto loaded = p.OpenFile(file); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().Text().c_str());
    return false;
  }
  p.Play();
  const bool ready =
      held ? port->WaitHeld() && dest->WaitHeld() : port->WaitSent(100) && dest->WaitSent(100);
  if (!ready) {
    std::fprintf(stderr, "the ports did not %s\n", held ? "become held" : "take messages");
    return false;
  }

  // Each call is made while playing; `playing` counts the calls that found
  // the player playing, as a check that the figures are of the intended case.
  std::vector<double> pause, stop, seek;
  int playing = 0;
  const auto whilePlaying = [&](std::vector<double>& into, auto call) {
    p.Play();
    std::this_thread::sleep_for(200us);
    playing += p.GetState() == tembro::play::State::Playing ? 1 : 0;
    into.push_back(MicrosOf(call));
  };
  for (int i = 0; i < calls; ++i) whilePlaying(pause, [&] { p.Pause(); });
  for (int i = 0; i < calls; ++i) whilePlaying(stop, [&] { p.Stop(); });
  for (int i = 0; i < calls; ++i) {
    const auto place = std::chrono::milliseconds(1000 + (i * 7919) % 600000);
    whilePlaying(seek, [&] { p.Seek(place); });
  }
  const bool stillHeld = held && port->Sent() == 0 && dest->Sent() == 0;

  const char* label = held ? "held ports " : "free ports ";
  for (const auto& [name, us] : {std::pair{"Pause", &pause}, {"Stop", &stop}, {"Seek", &seek}}) {
    const Figures f = Summarize(*us);
    std::printf("%s %-5s  calls %5d  median %8.1f us  p99 %8.1f us  worst %9.1f us\n", label, name,
                calls, f.median, f.p99, f.worst);
  }
  std::printf("%s (%d of %d calls found it playing", label, playing, 3 * calls);
  if (held) std::printf("; the ports %s held throughout", stillHeld ? "were" : "were NOT");
  std::printf(")\n");
  port->Release();
  dest->Release();
  p.Close();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::string file = WriteDenseFile();
  const bool ok = Run(file, true, calls) && Run(file, false, calls);
  return ok ? 0 : 1;
}
