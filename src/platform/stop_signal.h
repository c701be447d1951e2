#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A one-shot stop signal: Fire() once, every waiter wakes, later waits return
// at once. Share it through std::shared_ptr between the thread that fires and
// the thread that waits.
class StopSignal {
 public:
  void Fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }

  bool Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  // Waits until the deadline or until the signal fires; true when it fired.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return fired_; });
  }

  // Waits until the signal fires.
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace platform
