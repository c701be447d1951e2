#pragma once

// What a recorder program (parec, arecord) writes to its standard output:
// raw interleaved signed 16-bit little-endian samples, kChannels to a frame,
// kRate frames a second, kept whole in memory while it runs.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace tembro::apptest {

class SoundRecording {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;

  SoundRecording() = default;
  ~SoundRecording() { Stop(); }
  SoundRecording(const SoundRecording&) = delete;
  SoundRecording& operator=(const SoundRecording&) = delete;

  // Starts the recorder (see ChildProcess::Start; its standard error goes to
  // `log`); returns 0 or the errno value of the failed start.
  int Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log) {
    const int err = recorder_.Start(argv, env, log, /*pipeOut=*/true);
    if (err != 0) return err;
    stop_ = false;
    ended_ = false;
    reader_ = std::thread([this] { read(); });
    return 0;
  }

  // Ends the recorder; what it recorded stays.
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    recorder_.Stop();
  }

  // True once the recorder closed its output (it ended, or its server went).
  bool Ended() const { return ended_.load(); }

  // Frames recorded so far.
  std::size_t Frames() const {
    std::lock_guard lock(mu_);
    return samples_.size() / kChannels;
  }

  // Waits until `n` frames are there; false when the recorder ended or
  // `timeout` passed first.
  bool WaitFrames(std::size_t n, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Frames() < n) {
      if (ended_ || std::chrono::steady_clock::now() >= end) return Frames() >= n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static constexpr std::size_t FramesOf(std::chrono::milliseconds d) {
    return static_cast<std::size_t>(d.count()) * kRate / 1000;
  }

  // Root mean square of every sample of frames [from, to), in steps of one
  // 16-bit step (full scale is 32768); 0 for an empty range.
  double Rms(std::size_t from, std::size_t to) const {
    std::lock_guard lock(mu_);
    to = std::min(to, samples_.size() / kChannels);
    if (from >= to) return 0;
    double sum = 0;
    for (std::size_t i = from * kChannels; i < to * kChannels; ++i) {
      const double s = samples_[i];
      sum += s * s;
    }
    return std::sqrt(sum / static_cast<double>((to - from) * kChannels));
  }

  // The largest Rms of the consecutive windows of `window` frames that fill
  // [from, to) (a shorter rest at the end is left out).
  double LoudestWindow(std::size_t from, std::size_t to, std::size_t window) const {
    double loudest = 0;
    for (std::size_t w = from; w + window <= to; w += window) {
      loudest = std::max(loudest, Rms(w, w + window));
    }
    return loudest;
  }

 private:
  void read() {
    const int fd = recorder_.Out();
    std::vector<uint8_t> pending;
    uint8_t buf[1 << 14];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.insert(pending.end(), buf, buf + n);
      const std::size_t whole = pending.size() / 2 * 2;
      std::lock_guard lock(mu_);
      for (std::size_t i = 0; i < whole; i += 2) {
        samples_.push_back(static_cast<int16_t>(pending[i] | (pending[i + 1] << 8)));
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole));
    }
    ended_ = true;
  }

  ChildProcess recorder_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  mutable std::mutex mu_;
  std::vector<int16_t> samples_;
};

}  // namespace tembro::apptest
