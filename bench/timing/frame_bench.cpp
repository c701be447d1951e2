// Where the events of a list land in the frames a JACK client receives: the
// sequencer plays a list of notes at irregular times through the port target
// and a JACK port to a recording client of the benchmark's own, which notes
// each event's frame (the cycle's first frame plus the event's offset). The
// frames are fitted to the events' times with a straight line (the server's
// rate and the start); the residuals are each event's error. Prints their
// median, 99th percentile and worst in milliseconds, per run, and the
// medians over the runs. Figures only, nothing asserted. Needs a JACK server
// (JACK_DEFAULT_SERVER); its period is what the error is measured against.
//
//   bench_frames [runs] [seconds]
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deliver/fan_out.h"
#include "deliver/layers/jack/jack_layer.h"
#include "deliver/port_target.h"
#include "frame_fit.h"
#include "play/outlet.h"
#include "play/sequencer.h"

namespace {

using namespace tembro;  // NOLINT(google-build-using-namespace)
using Clock = std::chrono::steady_clock;

class Recorder {
 public:
  Recorder() {
    client_ = jack_client_open("tembro-bench-frames", JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Recorder::process, this);
    if (in_ == nullptr || jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~Recorder() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool Ok() const { return client_ != nullptr; }
  std::string Input() const { return std::string(jack_get_client_name(client_)) + ":in"; }
  double Rate() const { return jack_get_sample_rate(client_); }
  jack_nframes_t Period() const { return jack_get_buffer_size(client_); }
  size_t Count() const { return count_.load(std::memory_order_acquire); }
  void Reset() { count_.store(0, std::memory_order_release); }
  // Frame and key of arrival i.
  std::pair<jack_nframes_t, int> At(size_t i) const { return got_[i]; }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    void* buf = jack_port_get_buffer(self->in_, frames);
    const jack_nframes_t start = jack_last_frame_time(self->client_);
    for (uint32_t i = 0, n = jack_midi_get_event_count(buf); i < n; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buf, i) != 0 || ev.size != 3 || (ev.buffer[0] & 0xF0) != 0x90) {
        continue;
      }
      const size_t k = self->count_.load(std::memory_order_relaxed);
      if (k >= self->got_.size()) break;
      self->got_[k] = {start + ev.time, ev.buffer[1] * 128 + ev.buffer[2]};
      self->count_.store(k + 1, std::memory_order_release);
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::array<std::pair<jack_nframes_t, int>, 1 << 16> got_{};
  std::atomic<size_t> count_{0};
};

class FanOutOutlet final : public play::Outlet {
 public:
  explicit FanOutOutlet(deliver::FanOut& f) : f_(f) {}
  void Send(std::span<const midilib::Message> block) override { f_.Send(block); }
  void SendAt(std::span<const midilib::Message> block, Clock::time_point due) override {
    f_.SendAt(block, due);
  }
  // TEMBRO_BENCH_SPIN=1: as an outlet that needs the exact moment (the
  // playback thread spins before each event), for comparison.
  bool KeepsTime() const override { return !std::getenv("TEMBRO_BENCH_SPIN") && f_.KeepsTime(); }
  void Silence() override { f_.Silence(); }

 private:
  deliver::FanOut& f_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  Recorder recorder;
  if (!recorder.Ok()) {
    std::fprintf(stderr, "no JACK server (JACK_DEFAULT_SERVER)\n");
    return 1;
  }
  auto layer = layers::jack::MakeLayer();
  auto listed = layer->Destinations();
  std::string address;
  if (listed) {
    for (const auto& d : *listed) {
      if (d.name == recorder.Input()) address = d.address;
    }
  }
  auto made = layer->DestinationOut(address);
  if (address.empty() || !made || (*made)->Open()) {
    std::fprintf(stderr, "cannot open a port to the recorder\n");
    return 1;
  }
  auto target = std::make_shared<deliver::PortTarget>("port", "tembro-port", *made,
                                                      deliver::PortTargetOptions{}, nullptr);
  deliver::FanOut fanOut(target);
  FanOutOutlet outlet(fanOut);
  play::Sequencer seq(outlet);

  // Notes 5 to 25 ms apart, a random walk; each says which it is.
  std::mt19937 rng(7);
  std::vector<load::PlaybackEvent> events;
  std::vector<double> times;
  double t = 0;
  while (t < seconds && events.size() < 16000) {
    const auto gap = std::chrono::microseconds(5000 + rng() % 20000);
    t += std::chrono::duration<double>(gap).count();
    const auto n = static_cast<int>(events.size());
    events.push_back({gap, midilib::Message{0x90, uint8_t(n / 128), uint8_t(n % 128)}});
    times.push_back(t);
  }
  seq.SetEvents(std::make_shared<const std::vector<load::PlaybackEvent>>(events));
  // The connection carries from a later cycle on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("period %u frames (%.1f ms), %zu events over %d s\n", recorder.Period(),
              1000.0 * recorder.Period() / recorder.Rate(), events.size(), seconds);
  bench::FrameFits fits;
  for (int run = 0; run < runs; ++run) {
    recorder.Reset();
    seq.Play();
    while (seq.GetState() == play::State::Playing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t n = recorder.Count();
    if (n != events.size()) {
      std::printf("run %d: %zu of %zu events arrived\n", run, n, events.size());
      continue;
    }
    std::vector<double> dueTimes, frames;
    const jack_nframes_t base = recorder.At(0).first;
    for (size_t i = 0; i < n; ++i) {
      dueTimes.push_back(times[static_cast<size_t>(recorder.At(i).second)]);
      frames.push_back(static_cast<int32_t>(recorder.At(i).first - base));
    }
    fits.Add(run, "error", dueTimes, frames);
  }
  fits.PrintMedians();
  seq.Stop();
  (void)fanOut.Close(Clock::now() + std::chrono::seconds(2));
  return 0;
}
