#include "deliver/route.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "deliver/layers/port.h"
#include "deliver/sink.h"
#include "deliver/synth/synth.h"
#include "midilib/builders.h"

namespace tembro::deliver {

const std::vector<midilib::Message>& NoteOffBurst() {
  static const std::vector<midilib::Message> burst = [] {
    std::vector<midilib::Message> b;
    b.reserve(16 * 128);
    for (uint8_t channel = 0; channel < 16; ++channel) {
      for (uint8_t key = 0; key < 128; ++key) b.push_back(midilib::NoteOff(channel, key));
    }
    return b;
  }();
  return burst;
}

namespace {

constexpr std::chrono::milliseconds kLeaveLimit{1500};

// Applying a message costs the synthesizer a few microseconds (a note starts
// its voices), too much for the playback thread's timing: messages and
// silences go through a queue to a thread of the route's own, in order.
class SynthRouteImpl final : public Route {
 public:
  explicit SynthRouteImpl(std::shared_ptr<synth::Synth> s) : synth_(std::move(s)) {
    thread_ = std::thread([this] { run(); });
  }
  ~SynthRouteImpl() override {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  SynthRouteImpl(const SynthRouteImpl&) = delete;
  SynthRouteImpl& operator=(const SynthRouteImpl&) = delete;

  void Send(const midilib::Message& msg) override { push(Item{msg, false}); }
  // Cuts the sound at once (note-offs alone would leave notes held by the
  // sustain pedal and release tails sounding), after what came before.
  void AllNotesOff() override { push(Item{{}, true}); }
  void Leave() override { AllNotesOff(); }
  bool Flush(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return queue_.empty() && !applying_; });
  }

 private:
  struct Item {
    midilib::Message msg;
    bool silence;
  };

  void push(Item item) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      // The synthesizer never blocks for long, so the queue only fills if
      // its thread cannot run; then messages are dropped, never waited for.
      if (queue_.size() >= kCapacity && !item.silence) return;
      wake = queue_.empty();
      queue_.push_back(std::move(item));
    }
    if (wake) cv_.notify_all();
  }

  void run() {
    std::deque<Item> batch;
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and everything applied
      batch.swap(queue_);
      applying_ = true;
      lock.unlock();
      for (const Item& item : batch) {
        if (item.silence) {
          synth_->Silence();
        } else {
          synth_->Send(item.msg.Bytes());
        }
      }
      batch.clear();
      lock.lock();
      applying_ = false;
      cv_.notify_all();
    }
  }

  static constexpr size_t kCapacity = 1 << 16;
  std::shared_ptr<synth::Synth> synth_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool closing_ = false;
  bool applying_ = false;  // the thread applies a batch taken from the queue
  std::thread thread_;
};

class PortRouteImpl final : public Route {
 public:
  explicit PortRouteImpl(std::shared_ptr<tembro::layers::Out> port)
      : sink_(std::move(port), SinkOptions{}, nullptr) {}
  void Send(const midilib::Message& msg) override {
    (void)sink_.Push(std::span<const midilib::Message>(&msg, 1));
  }
  void AllNotesOff() override { (void)sink_.Push(NoteOffBurst()); }
  void Leave() override {
    AllNotesOff();
    (void)sink_.Close(std::chrono::steady_clock::now() + kLeaveLimit);
  }
  bool Flush(std::chrono::steady_clock::time_point deadline) override {
    return sink_.Flush(deadline);
  }

 private:
  Sink sink_;
};

}  // namespace

std::shared_ptr<Route> SynthRoute(std::shared_ptr<synth::Synth> synth) {
  return std::make_shared<SynthRouteImpl>(std::move(synth));
}

std::shared_ptr<Route> PortRoute(std::shared_ptr<tembro::layers::Out> port) {
  return std::make_shared<PortRouteImpl>(std::move(port));
}

}  // namespace tembro::deliver
