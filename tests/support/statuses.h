#pragma once

// Keeps every status a component reports through a callback, for a test
// that waits for them from another thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tembro::support {

template <typename Status>
class Statuses {
 public:
  // The callback to install; it must not outlive this object.
  std::function<void(Status)> Callback() {
    return [this](Status s) {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(s));
      cv_.notify_all();
    };
  }
  // The n-th status (from 1); fails the test and returns a default status
  // when it does not come within `timeout`.
  Status Wait(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; })) {
      ADD_FAILURE() << "status " << n << " did not come within " << timeout.count() << " ms; "
                    << seen_.size() << " came";
      return {};
    }
    return seen_[n - 1];
  }
  // The first status (the one after loading, for the synthesizer).
  Status WaitSettled(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return Wait(1, timeout);
  }
  std::vector<Status> All() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Status> seen_;
};

}  // namespace tembro::support
