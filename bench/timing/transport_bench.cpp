// How long Pause, Stop and a seek while playing take to return, with an
// outlet that only records: the time from the call to its return, median,
// 99th percentile and worst over many calls. The playback thread meanwhile
// plays a list whose events follow each other every `gap` microseconds, so
// the calls meet it waiting, sending or in between.
//
//   bench_transport [--reps=N] [--gap-us=U] [--chords=C]
//
// A seek while playing also wakes the playback thread for the new run, which
// then sends the chase (its work grows with the place); a seek while paused
// wakes nothing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "load/event.h"
#include "play/outlet.h"
#include "play/sequencer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts blocks, messages and silences.
class CountingOutlet : public tembro::play::Outlet {
 public:
  void Send(std::span<const midilib::Message> block) override {
    blocks_.fetch_add(1, std::memory_order_relaxed);
    messages_.fetch_add(block.size(), std::memory_order_relaxed);
  }
  void Silence() override { silences_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t Blocks() const { return blocks_.load(); }
  uint64_t Messages() const { return messages_.load(); }
  uint64_t Silences() const { return silences_.load(); }

 private:
  std::atomic<uint64_t> blocks_{0};
  std::atomic<uint64_t> messages_{0};
  std::atomic<uint64_t> silences_{0};
};

// Waits (bounded) until the outlet has seen more blocks than `than`.
bool WaitBlocks(const CountingOutlet& outlet, uint64_t than) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (outlet.Blocks() <= than) {
    if (Clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

void Report(const char* what, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  const auto at = [&us](double q) {
    return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))];
  };
  std::printf("%-32s median %7.2f us  p99 %8.2f us  worst %9.2f us  (%zu calls)\n", what, at(0.5),
              at(0.99), us.back(), us.size());
}

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 2000;
  int gapUs = 200;
  int chords = 200000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--reps=", 0) == 0) {
      reps = std::stoi(a.substr(7));
    } else if (a.rfind("--gap-us=", 0) == 0) {
      gapUs = std::stoi(a.substr(9));
    } else if (a.rfind("--chords=", 0) == 0) {
      chords = std::stoi(a.substr(9));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (reps < 1 || gapUs < 0 || chords < 100) return 2;

  // Long enough never to end during the measurement; chords of three notes
  // on all 16 channels, so the chase of each new run has work to do.
  std::vector<tembro::load::PlaybackEvent> events;
  for (int i = 0; i < chords; ++i) {
    const auto ch = static_cast<uint8_t>(i % 16);
    const auto key = static_cast<uint8_t>(36 + i % 48);
    events.push_back({std::chrono::microseconds(i % 3 == 0 ? gapUs : 0),
                      midilib::Message{static_cast<uint8_t>(0x90 | ch), key, 0x40}});
    if (i % 7 == 0) {
      events.push_back(
          {std::chrono::nanoseconds(0), midilib::Message{static_cast<uint8_t>(0xB0 | ch), 7, 100}});
    }
  }
  auto list = std::make_shared<const std::vector<tembro::load::PlaybackEvent>>(std::move(events));

  CountingOutlet outlet;
  tembro::play::Sequencer seq(outlet);
  seq.SetEvents(list);
  const auto total = seq.Total();

  std::vector<double> pause, stop, seek, seekPaused;
  pause.reserve(static_cast<size_t>(reps));
  stop.reserve(static_cast<size_t>(reps));
  seek.reserve(static_cast<size_t>(reps));
  seekPaused.reserve(static_cast<size_t>(reps));
  for (int r = 0; r < reps; ++r) {
    // Pause while playing.
    seq.Play();
    if (!WaitBlocks(outlet, outlet.Blocks() + 2)) return 1;
    auto t0 = Clock::now();
    seq.Pause();
    pause.push_back(Us(Clock::now() - t0));
    // A seek while paused (to where it was).
    const auto here = seq.Position();
    t0 = Clock::now();
    seq.Seek(here);
    seekPaused.push_back(Us(Clock::now() - t0));
    // A seek while playing, somewhere in the first half.
    seq.Play();
    if (!WaitBlocks(outlet, outlet.Blocks() + 2)) return 1;
    const auto to = total / 2 * (r % 97) / 97;
    t0 = Clock::now();
    seq.Seek(to);
    seek.push_back(Us(Clock::now() - t0));
    // Stop while playing.
    if (!WaitBlocks(outlet, outlet.Blocks() + 2)) return 1;
    t0 = Clock::now();
    seq.Stop();
    stop.push_back(Us(Clock::now() - t0));
  }
  std::printf(
      "%d chords, gap %d us between them; %llu blocks, %llu messages, %llu silences recorded\n",
      chords, gapUs, static_cast<unsigned long long>(outlet.Blocks()),
      static_cast<unsigned long long>(outlet.Messages()),
      static_cast<unsigned long long>(outlet.Silences()));
  Report("Pause (playing) until it returns", pause);
  Report("Seek (playing) until it returns", seek);
  Report("Seek (paused) until it returns", seekPaused);
  Report("Stop (playing) until it returns", stop);
  return 0;
}
