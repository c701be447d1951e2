// How loud the built-in synthesizer plays files: each file is rendered offline
// (every message at its own sample) and the loudest 10 ms is reported, its
// RMS over both channels and the peak of the whole file, in dBFS, and how
// much of the file the limiter touched. Figures only, nothing asserted.
//   bench_loudness [--gain G] [--no-limit] FILE...
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "deliver/synth/offline.h"
#include "deliver/synth/synth.h"
#include "load/reader.h"

namespace {

using namespace tembro;  // NOLINT(google-build-using-namespace)

double dB(double x) {
  return x > 0 ? 20 * std::log10(x) : -200;
}

struct Figures {
  double loudestRms = 0;
  double peak = 0;
  double seconds = 0;
  double overCeiling = 0;  // share of 10 ms windows whose peak reached the ceiling
};

// Measures the sound in consecutive 10 ms windows.
class Meter {
 public:
  explicit Meter(double rate) : window_(static_cast<std::size_t>(rate / 100)) {}
  void Take(std::span<const float> l, std::span<const float> r) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      const double a = l[i];
      const double b = r[i];
      sum_ += a * a + b * b;
      windowPeak_ = std::max({windowPeak_, std::fabs(a), std::fabs(b)});
      if (++n_ == window_) close();
    }
  }
  Figures Result(double rate) {
    if (n_ > 0) close();
    Figures f = f_;
    f.seconds = static_cast<double>(frames_) / rate;
    f.overCeiling = windows_ > 0 ? static_cast<double>(hot_) / windows_ : 0;
    return f;
  }

 private:
  void close() {
    f_.loudestRms = std::max(f_.loudestRms, std::sqrt(sum_ / (2.0 * n_)));
    f_.peak = std::max(f_.peak, windowPeak_);
    hot_ += windowPeak_ >= synth::kCeiling * 0.999 ? 1 : 0;
    ++windows_;
    frames_ += n_;
    sum_ = 0;
    windowPeak_ = 0;
    n_ = 0;
  }
  std::size_t window_;
  std::size_t n_ = 0;
  std::size_t frames_ = 0;
  std::size_t windows_ = 0;
  std::size_t hot_ = 0;
  double sum_ = 0;
  double windowPeak_ = 0;
  Figures f_;
};

}  // namespace

int main(int argc, char** argv) {
  synth::Options opt;
  opt.audio = synth::Audio::Offline;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gain") == 0 && i + 1 < argc) {
      opt.gain = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-limit") == 0) {
      opt.limit = false;
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_loudness [--gain G] [--no-limit] FILE...\n");
    return 2;
  }
  std::printf("gain %.3f, limiter %s\n", opt.gain, opt.limit ? "on" : "off");
  std::printf("%-60s %8s %8s %8s %8s\n", "file", "seconds", "rms10ms", "peak", "limited");
  for (const std::string& file : files) {
    auto loaded = load::LoadFile(file);
    if (!loaded || !loaded->Events) {
      std::printf("%-60s refused\n", file.c_str());
      continue;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool settled = false;
    synth::Status status;
    auto s = synth::Synth::Start(opt, [&](synth::Status st) {
      std::lock_guard lock(mu);
      status = st;
      settled = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return settled; });
    }
    if (status.kind != synth::Status::Kind::Ready) {
      std::fprintf(stderr, "the synthesizer cannot play: %s\n", status.detail.c_str());
      return 1;
    }
    Meter meter(s->SampleRate());
    synth::RenderOffline(*s, *loaded->Events, std::chrono::seconds(2),
                         [&](std::span<const float> l, std::span<const float> r) {
                           meter.Take(l, r);
                           return true;
                         });
    const Figures f = meter.Result(s->SampleRate());
    const std::string name = file.substr(file.rfind('/') + 1);
    std::printf("%-60.60s %8.1f %8.1f %8.1f %7.2f%%\n", name.c_str(), f.seconds, dB(f.loudestRms),
                dB(f.peak), 100 * f.overCeiling);
    std::fflush(stdout);
  }
  return 0;
}
