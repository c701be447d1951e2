#pragma once

// Test doubles of the MIDI layers: an output port that records every message
// it is given (bytes, thread, time, order) and a layer that owns such ports.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "deliver/layers/errors.h"
#include "deliver/layers/layer.h"
#include "deliver/layers/port.h"
#include "midilib/message.h"
#include "platform/error.h"

namespace tembro::testing {

// One thing that happened, in the order it happened across threads.
struct Entry {
  enum class Kind { Send, State, Progress };
  Kind kind = Kind::Send;
  midilib::Message msg;  // Send: the bytes sent
  int64_t a = 0;         // State: the state; Progress: the index
  int64_t b = 0;         // Progress: the total
  std::thread::id thread;
  std::chrono::steady_clock::time_point time;
};

// A log shared by a recording port and a test's callbacks.
class Journal {
 public:
  void Add(Entry e) {
    {
      std::lock_guard lock(mu_);
      entries_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  void AddState(int64_t state) {
    Add(Entry{Entry::Kind::State,
              {},
              state,
              0,
              std::this_thread::get_id(),
              std::chrono::steady_clock::now()});
  }
  void AddProgress(int64_t index, int64_t total) {
    Add(Entry{Entry::Kind::Progress,
              {},
              index,
              total,
              std::this_thread::get_id(),
              std::chrono::steady_clock::now()});
  }
  std::vector<Entry> Entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // Waits until pred(entries) holds; false after `limit` (only to catch hangs).
  bool WaitFor(const std::function<bool(const std::vector<Entry>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(entries_); });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
};

// An output port that records what it is sent. Tracks how many sends were in
// progress at once. `hook` (optional) runs inside Send before the message is
// recorded, on the sending thread; a test can block a send there.
class RecordingPort : public tembro::layers::Out {
 public:
  explicit RecordingPort(std::shared_ptr<Journal> journal, std::string name = "Recorder",
                         bool open = true)
      : journal_(std::move(journal)), name_(std::move(name)), open_(open) {}

  platform::Error Send(std::span<const uint8_t> bytes) override {
    const int inside = ++inside_;
    int seen = maxInside_.load();
    while (inside > seen && !maxInside_.compare_exchange_weak(seen, inside)) {
    }
    midilib::Message msg(bytes);
    if (hook) hook(msg);
    platform::Error result;
    if (!open_.load()) {
      result = tembro::layers::ErrPortClosed();
    } else {
      journal_->Add(Entry{Entry::Kind::Send, msg, 0, 0, std::this_thread::get_id(),
                          std::chrono::steady_clock::now()});
      result = sendErr;
    }
    --inside_;
    return result;
  }
  platform::Error Close() override {
    ++closes;
    open_ = false;
    return closeErr;
  }
  bool IsOpen() const override { return open_.load(); }
  platform::Error Open() override {
    ++opens;
    if (openErr) return openErr;
    open_ = true;
    return {};
  }
  std::string String() const override { return name_; }

  // The most sends that were in progress at the same moment.
  int MaxConcurrentSends() const { return maxInside_.load(); }

  // Set before use.
  std::function<void(const midilib::Message&)> hook;
  platform::Error sendErr;   // returned by every recorded send
  platform::Error openErr;   // returned by Open
  platform::Error closeErr;  // returned by Close
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};

 private:
  std::shared_ptr<Journal> journal_;
  const std::string name_;
  std::atomic<bool> open_;
  std::atomic<int> inside_{0};
  std::atomic<int> maxInside_{0};
};

// A layer over given ports; Close closes each of them. It opens and lists
// nothing.
class RecordingLayer : public tembro::layers::Layer {
 public:
  explicit RecordingLayer(std::vector<std::shared_ptr<tembro::layers::Out>> ports = {})
      : ports_(std::move(ports)) {}
  tembro::layers::LayerKind Kind() const override { return tembro::layers::LayerKind::Other; }
  std::string Name() const override { return "recording"; }
  platform::Result<std::shared_ptr<tembro::layers::Out>> OpenVirtualOut(std::string_view) override {
    return platform::Error("recording: no virtual ports");
  }
  platform::Result<std::vector<tembro::layers::Destination>> Destinations() override {
    return std::vector<tembro::layers::Destination>{};
  }
  platform::Result<std::shared_ptr<tembro::layers::Out>> DestinationOut(std::string_view) override {
    return platform::Error("recording: no destinations");
  }
  platform::Error Close() override {
    ++closes;
    for (auto& p : ports_) (void)p->Close();
    return {};
  }

  std::atomic<int> closes{0};

 private:
  std::vector<std::shared_ptr<tembro::layers::Out>> ports_;
};

// The bytes of the recorded sends, in order.
inline std::vector<midilib::Message> SentMessages(const std::vector<Entry>& entries) {
  std::vector<midilib::Message> out;
  for (const auto& e : entries) {
    if (e.kind == Entry::Kind::Send) out.push_back(e.msg);
  }
  return out;
}

}  // namespace tembro::testing
