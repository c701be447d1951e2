// Where the built-in synthesizer's notes start in the sound it gives a JACK
// server: the sequencer plays a click track (short wood-block hits 137 ms
// apart, on the drum channel) into the synthesizer, whose JACK output a
// recording client of the benchmark's own keeps whole, frame by frame. Each
// hit's onset is the first frame above a third of the loudest after a quiet
// 60 ms. The onsets are fitted to the hits' times with a straight line (the
// start and the constant latency drop out); the residuals are each hit's
// error. Prints their median, 99th percentile and worst in milliseconds, per
// run, and the medians over the runs. Figures only, nothing asserted. Needs a
// JACK server (JACK_DEFAULT_SERVER); the error is measured against its period.
//
//   bench_synth_onsets [runs] [hits]
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deliver/synth/synth.h"
#include "frame_fit.h"
#include "play/outlet.h"
#include "play/sequencer.h"

namespace {

using namespace tembro;  // NOLINT(google-build-using-namespace)
using Clock = std::chrono::steady_clock;

// Keeps what reaches its audio input, with the frame of the first sample.
class Recorder {
 public:
  explicit Recorder(size_t frames) : samples_(frames) {
    client_ = jack_client_open("tembro-bench-ears", JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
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
  bool ConnectFrom(const std::string& port) {
    for (int i = 0; i < 100; ++i) {
      if (jack_port_by_name(client_, port.c_str()) != nullptr) {
        return jack_connect(client_, port.c_str(),
                            (std::string(jack_get_client_name(client_)) + ":in").c_str()) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  double Rate() const { return jack_get_sample_rate(client_); }
  jack_nframes_t Period() const { return jack_get_buffer_size(client_); }
  void Start() {
    count_.store(0, std::memory_order_release);
    on_.store(true, std::memory_order_release);
  }
  void Stop() { on_.store(false, std::memory_order_release); }
  size_t Count() const { return count_.load(std::memory_order_acquire); }
  float At(size_t i) const { return samples_[i]; }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    if (!self->on_.load(std::memory_order_acquire)) return 0;
    const auto* buf = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
    size_t k = self->count_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames && k < self->samples_.size(); ++i) {
      self->samples_[k++] = buf[i];
    }
    self->count_.store(k, std::memory_order_release);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::vector<float> samples_;
  std::atomic<size_t> count_{0};
  std::atomic<bool> on_{false};
};

class SynthOutlet final : public play::Outlet {
 public:
  explicit SynthOutlet(synth::Synth& s) : s_(s) {}
  void Send(std::span<const midilib::Message> block) override {
    for (const auto& m : block) s_.Send(m.Bytes());
  }
  void SendAt(std::span<const midilib::Message> block, Clock::time_point due) override {
    for (const auto& m : block) s_.SendAt(m.Bytes(), due);
  }
  // The synthesizer plays each message from the block of its time.
  bool KeepsTime() const override { return true; }
  void Silence() override { s_.Silence(); }

 private:
  synth::Synth& s_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const int hits = argc > 2 ? std::atoi(argv[2]) : 40;
  constexpr auto kGap = std::chrono::milliseconds(137);
  // The hits, then a second for the last one's tail.
  const double seconds = hits * 0.137 + 1.5;

  synth::Options opt;
  opt.audio = synth::Audio::Jack;
  opt.onlyDriver = "jack";
  opt.jackClientName = "tembro-bench-synth";
  std::atomic<int> ready{0};
  auto synth = synth::Synth::Start(opt, [&ready](synth::Status s) {
    ready.store(s.kind == synth::Status::Kind::Ready ? 1 : -1, std::memory_order_release);
  });
  for (int i = 0; i < 300 && ready.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ready.load() != 1) {
    std::fprintf(stderr, "the synthesizer did not start on JACK (JACK_DEFAULT_SERVER)\n");
    return 1;
  }
  Recorder recorder(static_cast<size_t>(seconds * 192000));
  if (!recorder.Ok() || !recorder.ConnectFrom("tembro-bench-synth:left")) {
    std::fprintf(stderr, "cannot record the synthesizer\n");
    return 1;
  }
  const double rate = recorder.Rate();

  // Hi Wood Block (key 76) on the drum channel, short and sharp.
  std::vector<load::PlaybackEvent> events;
  for (int i = 0; i < hits; ++i) {
    events.push_back(
        {i == 0 ? std::chrono::nanoseconds(0) : kGap, midilib::Message{0x99, 76, 120}});
    events.push_back({std::chrono::nanoseconds(0), midilib::Message{0x89, 76, 0}});
  }
  SynthOutlet outlet(*synth);
  play::Sequencer seq(outlet);
  seq.SetEvents(std::make_shared<const std::vector<load::PlaybackEvent>>(events));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("period %u frames (%.1f ms), %d hits %lld ms apart\n", recorder.Period(),
              1000.0 * recorder.Period() / rate, hits, static_cast<long long>(kGap.count()));

  bench::FrameFits fits;
  for (int run = 0; run < runs; ++run) {
    recorder.Start();
    seq.Play();
    while (seq.GetState() == play::State::Playing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    recorder.Stop();
    const size_t n = recorder.Count();
    float peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(recorder.At(i)));
    const float threshold = peak / 3;
    const auto quiet = static_cast<size_t>(0.060 * rate);
    std::vector<double> onsets;  // frames
    size_t lastLoud = 0;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(recorder.At(i)) < threshold) continue;
      if (!any || i - lastLoud > quiet) onsets.push_back(static_cast<double>(i));
      lastLoud = i;
      any = true;
    }
    if (peak == 0 || onsets.size() != static_cast<size_t>(hits)) {
      std::printf("run %d: %zu onsets found for %d hits (peak %.3f)\n", run, onsets.size(), hits,
                  peak);
      continue;
    }
    std::vector<double> hitTimes;
    for (int i = 0; i < hits; ++i) hitTimes.push_back(i * 0.137);
    fits.Add(run, "onset error", hitTimes, onsets);
  }
  fits.PrintMedians();
  seq.Stop();
  (void)synth->Close(Clock::now() + std::chrono::seconds(2));
  return 0;
}
