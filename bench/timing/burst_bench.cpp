// The all-notes-off burst: the time from Pause to its return, to the last of
// its 2048 Note Off messages at a recording port, and (with a JACK server
// named in JACK_DEFAULT_SERVER) to the last of them at a connected JACK input.
//
//   bench_burst [--reps=N]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <RtMidi.h>

#include "bench/timing/no_layer.h"
#include "deliver/layers/layer.h"
#include "deliver/layers/port.h"
#include "deliver/output.h"
#include "load/event.h"
#include "play/sequencer.h"

namespace {

using Clock = std::chrono::steady_clock;
using tembro::play::State;

// Keeps the time of the latest Note Off it was sent.
class LastNoteOffPort : public tembro::layers::Out {
 public:
  platform::Error Send(std::span<const uint8_t> m) override {
    if (!m.empty() && (m[0] & 0xF0) == 0x80) {
      last_ = Clock::now();
      ++count_;
    }
    return {};
  }
  platform::Error Close() override { return {}; }
  bool IsOpen() const override { return true; }
  platform::Error Open() override { return {}; }
  std::string String() const override { return "recorder"; }
  Clock::time_point Last() const { return last_.load(); }
  int Count() const { return count_.load(); }

 private:
  std::atomic<Clock::time_point> last_{};
  std::atomic<int> count_{0};
};

// A JACK input that notes when each Note Off arrives.
class JackNoteOffs {
 public:
  explicit JackNoteOffs(const std::string& source)
      : in_(RtMidi::UNIX_JACK, "bench-burst-in-" + std::to_string(getpid()), 100000) {
    in_.setCallback(&JackNoteOffs::onMessage, this);
    for (int tries = 0; tries < 1000 && !connected_; ++tries) {
      for (unsigned i = 0; i < in_.getPortCount(); ++i) {
        if (in_.getPortName(i) == source) {
          in_.openPort(i, "in");
          connected_ = true;
        }
      }
      if (!connected_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~JackNoteOffs() {
    in_.cancelCallback();
    in_.closePort();
  }
  bool Connected() const { return connected_; }
  // Waits until `total` Note Offs have arrived; the time of the last one.
  bool WaitCount(int total, Clock::time_point* last) {
    std::unique_lock lock(mu_);
    const bool ok = cv_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= total; });
    *last = last_;
    return ok;
  }
  int Count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* m, void* self) {
    auto* r = static_cast<JackNoteOffs*>(self);
    if (m->empty() || ((*m)[0] & 0xF0) != 0x80) return;
    std::lock_guard lock(r->mu_);
    ++r->count_;
    r->last_ = Clock::now();
    r->cv_.notify_all();
  }

  RtMidiIn in_;
  bool connected_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  Clock::time_point last_;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s median %.3f ms  min %.3f ms  max %.3f ms  (%zu runs)\n", what,
              ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
}

// Plays a list whose second event is far away, waits for the first, pauses;
// `after` measures what follows the Pause call.
void Measure(
    tembro::deliver::Output& out, int reps,
    const std::function<void(Clock::time_point start, Clock::time_point returned)>& after) {
  tembro::play::Sequencer seq(out);
  std::mutex mu;
  std::condition_variable cv;
  int64_t progress = -1;
  seq.OnProgress = [&](int64_t i, int64_t) {
    std::lock_guard lock(mu);
    progress = i;
    cv.notify_all();
  };
  seq.SetEvents(std::make_shared<const std::vector<tembro::load::PlaybackEvent>>(
      std::vector<tembro::load::PlaybackEvent>{{std::chrono::nanoseconds(0), {0x90, 0x3C, 0x40}},
                                               {std::chrono::seconds(60), {0x90, 0x3E, 0x40}}}));
  for (int r = 0; r < reps; ++r) {
    {
      std::lock_guard lock(mu);
      progress = -1;
    }
    seq.Play();
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return progress == 0; });
    }
    const auto start = Clock::now();
    seq.Pause();
    const auto returned = Clock::now();
    after(start, returned);
    seq.Stop();  // back to the first event (a second burst, not measured)
    after(Clock::time_point(), Clock::time_point());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--reps=", 0) == 0) reps = std::stoi(a.substr(7));
  }

  {
    auto port = std::make_shared<LastNoteOffPort>();
    auto out = tembro::deliver::Output::NewOn(std::make_shared<NoLayer>(), port);
    if (!out) return 1;
    std::vector<double> toReturn, toPort;
    Measure(**out, reps, [&](Clock::time_point start, Clock::time_point returned) {
      // The burst reaches the port from the output's own thread: wait for it.
      (void)(*out)->Flush(std::chrono::seconds(5));
      if (start == Clock::time_point()) return;
      toReturn.push_back(Ms(returned - start));
      toPort.push_back(Ms(port->Last() - start));
    });
    Report("recording port: Pause until it returns", toReturn);
    Report("recording port: Pause until the last Note Off", toPort);
  }

  if (!std::getenv("JACK_DEFAULT_SERVER")) {
    std::printf("JACK: JACK_DEFAULT_SERVER is not set, skipped\n");
    return 0;
  }
  const std::string name = "Tembro-bench-" + std::to_string(getpid());
  auto out = tembro::deliver::NewOutput(name);
  if (!out) {
    std::printf("JACK: %s\n", out.error().Text().c_str());
    return 1;
  }
  JackNoteOffs receiver(name + ":" + name);
  if (!receiver.Connected()) {
    std::printf("JACK: the port %s:%s did not appear\n", name.c_str(), name.c_str());
    return 1;
  }
  // Let the connection take effect before measuring.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> toReturn, toJack;
  int expected = receiver.Count();
  bool lost = false;
  Measure(**out, reps, [&](Clock::time_point start, Clock::time_point returned) {
    expected += 2048;
    Clock::time_point last;
    if (!receiver.WaitCount(expected, &last)) lost = true;
    if (start == Clock::time_point()) return;
    toReturn.push_back(Ms(returned - start));
    toJack.push_back(Ms(last - start));
  });
  Report("JACK port: Pause until it returns", toReturn);
  Report("JACK port: Pause until the last Note Off arrives", toJack);
  if (lost)
    std::printf("JACK: some Note Offs did not arrive (%d of %d)\n", receiver.Count(), expected);
  (*out)->Close();
  return 0;
}
