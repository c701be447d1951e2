#pragma once

#include <algorithm>
#include <cmath>

namespace tembro::synth {

// A peak limiter without look-ahead: every sample leaves within ±ceiling. The
// gain falls at once to what the loudest channel of a frame needs and comes
// back towards 1 with the release time constant. One caller at a time.
class Limiter {
 public:
  // `ceiling` (linear, above 0), `releaseSeconds`: the time constant of the
  // recovery, at `sampleRate` frames per second.
  Limiter(float ceiling, double sampleRate, double releaseSeconds)
      : ceiling_(ceiling),
        recover_(static_cast<float>(std::exp(-1.0 / (releaseSeconds * sampleRate)))) {}

  // Limits `frames` frames of the `n` buffers in `channels` in place, all with
  // the same gain.
  void Process(int frames, int n, float* const* channels) {
    for (int i = 0; i < frames; ++i) {
      float peak = 0;
      for (int c = 0; c < n; ++c) peak = std::fmax(peak, std::fabs(channels[c][i]));
      gain_ = 1.0F - (1.0F - gain_) * recover_;
      if (peak * gain_ > ceiling_) gain_ = ceiling_ / peak;
      if (gain_ < 1.0F) {
        // The clamp only takes off what rounding of the product may add.
        for (int c = 0; c < n; ++c) {
          channels[c][i] = std::clamp(channels[c][i] * gain_, -ceiling_, ceiling_);
        }
      }
    }
  }

 private:
  float ceiling_;
  float recover_;
  float gain_ = 1.0F;
};

}  // namespace tembro::synth
