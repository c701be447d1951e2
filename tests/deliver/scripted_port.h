/*
 * Lets a test thread steer a port while the code under test sends to it from another thread. The
 * test sets a mode, each Send answers by it, and counters and accepted messages are kept for the
 * test to check. One mutex guards this state, apart from keepsTime, and one condition variable
 * wakes both held sends and the test's waits.
 */
#pragma once

// A MIDI port for tests whose answers a test scripts.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "deliver/layers/errors.h"
#include "deliver/layers/port.h"
#include "midilib/message.h"

namespace tembro::testing {

using namespace std::chrono_literals;
using midilib::Message;

// A port whose answers a test scripts: it can hold sends (as a blocking MIDI
// layer does), refuse them as full, or lose its layer (OnGone, then
// ErrPortGone until it is opened again).
class ScriptedPort : public tembro::layers::Out {
 public:
  enum class Mode { Accept, Hold, Busy, Gone };

  platform::Error Send(std::span<const uint8_t> bytes) override {
    std::unique_lock lock(mu_);
    // Counted before the hold, so WaitCalls can tell a test that a send is stuck inside. Refused
    // sends count too, so calls_ can exceed the size of got_.
    ++calls_;
    cv_.notify_all();
    // Waiting releases the mutex, so SetMode can get in. The mode is read again afterwards: a send
    // held and then switched to Busy is refused as busy.
    cv_.wait(lock, [this] { return mode_ != Mode::Hold; });
    // Checked before the mode, so a send held while the port was closed reports the closed port.
    if (!open_) return tembro::layers::ErrPortClosed();
    if (mode_ == Mode::Busy) return tembro::layers::ErrPortBusy();
    if (mode_ == Mode::Gone) return tembro::layers::ErrPortGone();
    got_.emplace_back(bytes);
    cv_.notify_all();
    return {};
  }
  platform::Error Close() override {
    std::lock_guard lock(mu_);
    open_ = false;
    ++closes_;
    return {};
  }
  bool IsOpen() const override {
    std::lock_guard lock(mu_);
    return open_;
  }
  platform::Error Open() override {
    std::lock_guard lock(mu_);
    ++opens_;
    // After FailOpens(3), three calls fail and the fourth succeeds, so opens_ reads 4.
    if (opensToFail_ > 0) {
      --opensToFail_;
      return platform::Error("no server");
    }
    open_ = true;
    // Opening ends only Gone; Hold and Busy stay until the test changes them.
    if (mode_ == Mode::Gone) mode_ = Mode::Accept;
    return {};
  }
  std::string String() const override { return "scripted"; }
  bool KeepsTime() const override { return keepsTime; }
  void Rest() override {
    std::lock_guard lock(mu_);
    ++rests_;
  }
  void OnGone(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    onGone_ = std::move(fn);
  }

  void SetMode(Mode m) {
    std::function<void()> gone;
    {
      std::lock_guard lock(mu_);
      mode_ = m;
      if (m == Mode::Gone) gone = onGone_;
      cv_.notify_all();
    }
    // Called after the lock is released, because the callback may call back into this port, and
    // its methods take the same mutex.
    if (gone) gone();
  }
  void FailOpens(int n) {
    std::lock_guard lock(mu_);
    opensToFail_ = n;
  }
  bool WaitCalls(int n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return calls_ >= n; });
  }
  bool WaitGot(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return got_.size() >= n; });
  }
  std::vector<Message> Got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  int Opens() const {
    std::lock_guard lock(mu_);
    return opens_;
  }
  int Closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }
  int Rests() const {
    std::lock_guard lock(mu_);
    return rests_;
  }

  // What KeepsTime answers; set before the port is used.
  bool keepsTime = false;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_ = Mode::Accept;
  bool open_ = true;
  int calls_ = 0;
  int opens_ = 0;
  int closes_ = 0;
  int rests_ = 0;
  int opensToFail_ = 0;
  std::vector<Message> got_;
  std::function<void()> onGone_;
};

}  // namespace tembro::testing
