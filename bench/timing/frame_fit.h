#pragma once

// What the frame benchmarks share: frames at which events landed, fitted to
// the events' times with a straight line (the server's rate and the start,
// so the latency drops out); the residuals are the events' errors. Each run
// prints their median, 99th percentile and worst, and the medians over the
// runs close the report.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tembro::bench {

inline double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

class FrameFits {
 public:
  // `seconds[i]`: event i's time; `frames[i]`: the frame it landed at. Prints
  // the run's line, naming the errors `what`.
  void Add(int run, const char* what, const std::vector<double>& seconds,
           const std::vector<double>& frames) {
    const auto n = static_cast<double>(seconds.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < seconds.size(); ++i) {
      sx += seconds[i];
      sy += frames[i];
      sxx += seconds[i] * seconds[i];
      sxy += seconds[i] * frames[i];
    }
    const double rate = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double start = (sy - rate * sx) / n;
    std::vector<double> ms;
    for (size_t i = 0; i < seconds.size(); ++i) {
      ms.push_back(std::fabs(frames[i] - (start + rate * seconds[i])) / rate * 1000);
    }
    const double p50 = Quantile(ms, 0.5), p99 = Quantile(ms, 0.99);
    const double worst = *std::max_element(ms.begin(), ms.end());
    std::printf("run %d: %s p50 %.3f ms, p99 %.3f ms, worst %.3f ms (rate fitted %.1f)\n", run,
                what, p50, p99, worst, rate);
    p50s_.push_back(p50);
    p99s_.push_back(p99);
    worsts_.push_back(worst);
  }

  void PrintMedians() const {
    std::printf("median over runs: p50 %.3f ms, p99 %.3f ms, worst %.3f ms\n", Quantile(p50s_, 0.5),
                Quantile(p99s_, 0.5), Quantile(worsts_, 0.5));
  }

 private:
  std::vector<double> p50s_, p99s_, worsts_;
};

}  // namespace tembro::bench
