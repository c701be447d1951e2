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

#include "bench/timing/output_outlet.h"
#include "deliver/layers/jack/jack_layer.h"
#include "deliver/layers/port.h"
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

// Passes everything to a PortOutlet and tells when a Note On has gone out.
class WatchedOutlet : public tembro::play::Outlet {
 public:
  explicit WatchedOutlet(std::shared_ptr<tembro::layers::Out> port) : inner_(std::move(port)) {}
  void Send(std::span<const midilib::Message> block) override {
    inner_.Send(block);
    for (const midilib::Message& m : block) {
      if (!m.GetNoteStart()) continue;
      std::lock_guard lock(mu_);
      noteOn_ = true;
      cv_.notify_all();
    }
  }
  void Silence() override { inner_.Silence(); }
  bool Flush(std::chrono::milliseconds limit) { return inner_.Flush(limit); }
  // Waits for a Note On sent since the last call.
  void WaitNoteOn() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return noteOn_; });
    noteOn_ = false;
  }

 private:
  PortOutlet inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool noteOn_ = false;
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
    WatchedOutlet& outlet, int reps,
    const std::function<void(Clock::time_point start, Clock::time_point returned)>& after) {
  tembro::play::Sequencer seq(outlet);
  seq.SetEvents(std::make_shared<const std::vector<tembro::load::PlaybackEvent>>(
      std::vector<tembro::load::PlaybackEvent>{{std::chrono::nanoseconds(0), {0x90, 0x3C, 0x40}},
                                               {std::chrono::seconds(60), {0x90, 0x3E, 0x40}}}));
  for (int r = 0; r < reps; ++r) {
    seq.Play();
    outlet.WaitNoteOn();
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
    WatchedOutlet outlet(port);
    std::vector<double> toReturn, toPort;
    Measure(outlet, reps, [&](Clock::time_point start, Clock::time_point returned) {
      // The burst reaches the port from the target's own thread: wait for it.
      (void)outlet.Flush(std::chrono::seconds(5));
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
  auto jack = tembro::layers::jack::MakeLayer();
  auto jackPort = jack->OpenVirtualOut(name);
  if (!jackPort) {
    std::printf("JACK: %s\n", jackPort.error().Text().c_str());
    return 1;
  }
  WatchedOutlet jackOutlet(*jackPort);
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
  Measure(jackOutlet, reps, [&](Clock::time_point start, Clock::time_point returned) {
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
  (void)jack->Close();
  return 0;
}
