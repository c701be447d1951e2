// Playback timing: a list of realistic deltas played to a port that records
// steady_clock at each send. Prints the drift at the last event, the lateness
// per event (median, p99, max) and the CPU time per second of playback.
//
//   bench_timing [--mode=M] [--events=N] [--seconds=S] [--busy]
//     M: seq       the Sequencer itself (default)
//        relative  each wait measured from reaching the event (no reference clock)
//        sleep     absolute deadlines, sleeping to the deadline (no spin)
//        spin200   absolute deadlines, waking 200 us early and spinning
//        adaptive  absolute deadlines with the Sequencer's own timer, without the Sequencer
//     --quantile=Q, --spin-us=U   the adaptive timer's settings (default: the Sequencer's)
//     --busy       a child process keeps one core busy meanwhile
//     --tempo=P    (seq only) play at P % of the list's speed; each event is
//                  then due at its list time scaled by 100 / P

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing/output_outlet.h"
#include "deliver/layers/port.h"
#include "load/event.h"
#include "platform/stop_signal.h"
#include "play/deadline_timer.h"
#include "play/sequencer.h"
#include "play/shaper.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// Records the time of each send of a list event (a Note On; the list has
// nothing else) in a preallocated array. The Sequencer's chase before the
// first event (Reset All Controllers) is not an event of the list.
class TimingPort : public tembro::layers::Out {
 public:
  explicit TimingPort(size_t capacity) : times_(capacity) {}
  platform::Error Send(std::span<const uint8_t> msg) override {
    const auto now = Clock::now();
    if (msg.empty() || msg[0] != 0x90) return {};
    const size_t i = n_.fetch_add(1, std::memory_order_relaxed);
    if (i < times_.size()) times_[i] = now;
    return {};
  }
  platform::Error Close() override { return {}; }
  bool IsOpen() const override { return true; }
  platform::Error Open() override { return {}; }
  std::string String() const override { return "timing"; }

  size_t Count() const { return n_.load(); }
  const std::vector<Clock::time_point>& Times() const { return times_; }

 private:
  std::vector<Clock::time_point> times_;
  std::atomic<size_t> n_{0};
};

// Chords of 1-4 notes at delta 0, gaps of 1-20 ms, now and then 100-500 ms;
// scaled so the whole list lasts `seconds`.
std::vector<tembro::load::PlaybackEvent> MakeList(size_t n, double seconds) {
  std::mt19937 rng(7);
  std::vector<double> gapsMs;
  size_t i = 0;
  while (i < n) {
    const double gap = rng() % 25 == 0 ? 100 + rng() % 401 : 1 + rng() % 20;
    const size_t chord = 1 + rng() % 4;
    for (size_t k = 0; k < chord && i < n; ++k, ++i) gapsMs.push_back(k == 0 ? gap : 0);
  }
  gapsMs[0] = 0;
  double total = 0;
  for (double g : gapsMs) total += g;
  const double scale = seconds * 1000 / total;
  std::vector<tembro::load::PlaybackEvent> events;
  events.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    const auto delta = nanoseconds(static_cast<int64_t>(gapsMs[j] * scale * 1e6));
    events.push_back({delta, midilib::Message{0x90, static_cast<uint8_t>(j & 0x7F), 0x40}});
  }
  return events;
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double gQuantile = tembro::play::DeadlineTimer::kDefaultQuantile;
nanoseconds gSpinLimit = tembro::play::DeadlineTimer::kDefaultSpinLimit;

// Plays the list on a thread of its own with one of the comparison timers.
void RawPlay(const std::string& mode, const std::vector<tembro::load::PlaybackEvent>& events,
             TimingPort& port) {
  std::thread t([&] {
    platform::StopSignal stop;
    if (mode != "relative") tembro::play::DeadlineTimer::TuneThread();
    tembro::play::DeadlineTimer timer(mode == "sleep" ? nanoseconds(0) : gSpinLimit, gQuantile);
    const auto anchor = Clock::now();
    nanoseconds since(0);
    for (const auto& e : events) {
      if (e.Delta.count() > 0) {
        if (mode == "relative") {
          stop.WaitUntil(Clock::now() + e.Delta);
        } else {
          since += e.Delta;
          const auto deadline = anchor + since;
          if (mode == "spin200") {
            stop.WaitUntil(deadline - std::chrono::microseconds(200));
            while (Clock::now() < deadline) {
            }
          } else {
            timer.WaitUntil(deadline, stop);
          }
        }
      }
      (void)port.Send(e.RawData.Bytes());
    }
  });
  t.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "seq";
  size_t n = 10000;
  double seconds = 20;
  bool busy = false;
  int tempo = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--mode=", 0) == 0) {
      mode = a.substr(7);
    } else if (a.rfind("--events=", 0) == 0) {
      n = std::stoul(a.substr(9));
    } else if (a.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(a.substr(10));
    } else if (a.rfind("--quantile=", 0) == 0) {
      gQuantile = std::stod(a.substr(11));
    } else if (a.rfind("--spin-us=", 0) == 0) {
      gSpinLimit = std::chrono::microseconds(std::stol(a.substr(10)));
    } else if (a.rfind("--tempo=", 0) == 0) {
      tempo = std::stoi(a.substr(8));
    } else if (a == "--busy") {
      busy = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (tempo != 100 && mode != "seq") {
    std::fprintf(stderr, "--tempo is for --mode=seq only\n");
    return 2;
  }
  const auto events = MakeList(n, seconds);
  auto port = std::make_shared<TimingPort>(n);

  pid_t child = -1;
  if (busy) {
    child = fork();
    if (child == 0) {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
  }

  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  if (mode == "seq") {
    PortOutlet outlet(port);
    tembro::play::Sequencer seq(outlet);
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    seq.OnStateChanged = [&](tembro::play::State s) {
      if (s != tembro::play::State::Stopped) return;
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    };
    seq.SetEvents(std::make_shared<const std::vector<tembro::load::PlaybackEvent>>(events));
    seq.SetTempo(tempo);
    seq.Play();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  } else if (mode == "relative" || mode == "sleep" || mode == "spin200" || mode == "adaptive") {
    RawPlay(mode, events, *port);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }

  if (port->Count() != n) {
    std::fprintf(stderr, "sent %zu of %zu events\n", port->Count(), n);
    return 1;
  }
  // Event i is due at the run's start plus the deltas up to it. No event goes
  // out before it is due, so the start is at most min(sent - deltas so far);
  // that bound is taken as the start (it can only understate lateness).
  const auto& times = port->Times();
  std::vector<nanoseconds> dueAfter(n);
  nanoseconds since(0);
  for (size_t i = 0; i < n; ++i) {
    since += std::max(events[i].Delta, nanoseconds(0));
    dueAfter[i] = tembro::play::WallTime(since, tempo);
  }
  Clock::time_point start = times[0] - dueAfter[0];
  for (size_t i = 0; i < n; ++i) start = std::min(start, times[i] - dueAfter[i]);
  std::vector<double> lateUs;
  lateUs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    lateUs.push_back(
        std::chrono::duration<double, std::micro>(times[i] - (start + dueAfter[i])).count());
  }
  const double driftMs = lateUs.back() / 1000;
  std::vector<double> sorted = lateUs;
  std::sort(sorted.begin(), sorted.end());
  auto pct = [&sorted](double p) {
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
  };
  std::printf(
      "mode=%-8s tempo=%d%% busy=%d events=%zu playback=%.2fs  drift(last)=%.3f ms  lateness "
      "p50=%.1f us "
      "p99=%.1f us max=%.1f us  cpu=%.2f%% of a core\n",
      mode.c_str(), tempo, busy ? 1 : 0, n, wall, driftMs, pct(0.50), pct(0.99), sorted.back(),
      100 * cpu / wall);
  return 0;
}
