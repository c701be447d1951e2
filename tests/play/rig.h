#pragma once

// A Sequencer over an Outlet that records every block and silence, with the
// state notices in the same journal.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "load/event.h"
#include "midilib/message.h"
#include "play/outlet.h"
#include "play/sequencer.h"
#include "support/thread_state.h"

namespace tembro::testing {

using play::State;
using std::chrono::milliseconds;

// One thing that happened: a message of a block the outlet was sent, a
// silence, or a state notice. `time` is steady_clock (CLOCK_MONOTONIC).
struct Entry {
  enum class Kind { Send, Silence, State };
  Kind kind = Kind::Send;
  midilib::Message msg;  // Send
  int64_t block = 0;     // Send: the number of its block, from 1 on
  int64_t a = 0;         // State: the State as a number
  std::thread::id thread;
  std::chrono::steady_clock::time_point time;
};
using Kind = Entry::Kind;

class Journal {
 public:
  void AddBlock(std::span<const midilib::Message> block) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    ++blocks_;
    for (const auto& m : block) {
      entries_.push_back(Entry{Kind::Send, m, blocks_, 0, std::this_thread::get_id(), now});
    }
    cv_.notify_all();
  }
  void AddSilence() { add(Entry{Kind::Silence, {}, 0, 0, std::this_thread::get_id(), {}}); }
  void AddState(int64_t s) { add(Entry{Kind::State, {}, 0, s, std::this_thread::get_id(), {}}); }
  std::vector<Entry> Entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }
  // Waits until pred(entries) holds; false after `limit` (only to catch hangs).
  bool WaitFor(const std::function<bool(const std::vector<Entry>&)>& pred,
               milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(entries_); });
  }

 private:
  void add(Entry e) {
    e.time = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(e));
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
  int64_t blocks_ = 0;
};

// Records every call in the journal as it begins, then runs `hook` (a test
// may hold the caller there). Counts calls that overlap.
class RecordingOutlet : public play::Outlet {
 public:
  explicit RecordingOutlet(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  void Send(std::span<const midilib::Message> block) override {
    sender.store(support::CurrentTid());
    enter();
    journal_->AddBlock(block);
    if (hook) hook(block);
    inside_.fetch_sub(1);
  }
  void SendAt(std::span<const midilib::Message> block,
              std::chrono::steady_clock::time_point due) override {
    {
      std::lock_guard lock(duesMu_);
      dues_.push_back(due);
    }
    Send(block);
  }
  void Silence() override {
    enter();
    journal_->AddSilence();
    inside_.fetch_sub(1);
  }
  // The times SendAt was given, in order.
  std::vector<std::chrono::steady_clock::time_point> Dues() const {
    std::lock_guard lock(duesMu_);
    return dues_;
  }
  // The most calls that were under way at once.
  int MaxConcurrentCalls() const { return maxInside_.load(); }

  // The thread id of the last Send's caller.
  std::atomic<pid_t> sender{0};
  // Set before the sequencer plays.
  std::function<void(std::span<const midilib::Message>)> hook;

 private:
  void enter() {
    const int now = inside_.fetch_add(1) + 1;
    int seen = maxInside_.load();
    while (now > seen && !maxInside_.compare_exchange_weak(seen, now)) {
    }
  }

  std::shared_ptr<Journal> journal_;
  mutable std::mutex duesMu_;
  std::vector<std::chrono::steady_clock::time_point> dues_;
  std::atomic<int> inside_{0};
  std::atomic<int> maxInside_{0};
};

inline load::PlaybackList List(std::initializer_list<load::PlaybackEvent> events) {
  return std::make_shared<const std::vector<load::PlaybackEvent>>(events);
}

// Event i of a test list: a Note On whose key is i.
inline midilib::Message Ev(int i) {
  return midilib::Message{0x90, static_cast<uint8_t>(i & 0x7F), 0x40};
}
inline load::PlaybackEvent At(milliseconds delta, int i) {
  return load::PlaybackEvent{delta, Ev(i)};
}

// Holds a thread at a chosen point until the test lets it go, or for at most
// `limit`, so that a test that fails while a thread is held still ends. Its
// end opens it and waits (as long) for a held thread to leave, so a failed
// assertion that leaves the scope lets the thread go at once.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() {
    std::unique_lock lock(mu_);
    open_ = true;
    cv_.notify_all();
    (void)cv_.wait_for(lock, std::chrono::seconds(20), [this] { return inside_ == 0; });
  }

  // Called by the thread to hold; false when the limit ended the hold.
  bool Hold(milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    held_ = true;
    ++inside_;
    holder_ = std::this_thread::get_id();
    cv_.notify_all();
    const bool opened = cv_.wait_for(lock, limit, [this] { return open_; });
    --inside_;
    cv_.notify_all();
    return opened;
  }
  bool WaitHeld(milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return held_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  std::thread::id Holder() {
    std::lock_guard lock(mu_);
    return holder_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;  // threads in Hold
  bool held_ = false;
  bool open_ = false;
  std::thread::id holder_;
};

struct Rig {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::unique_ptr<RecordingOutlet> outlet = std::make_unique<RecordingOutlet>(journal);
  std::unique_ptr<play::Sequencer> seq;

  Rig() {
    seq = std::make_unique<play::Sequencer>(*outlet);
    seq->OnStateChanged = [j = journal](State s) { j->AddState(static_cast<int64_t>(s)); };
  }
  ~Rig() { seq.reset(); }

  bool WaitState(State s, int occurrences = 1) {
    return journal->WaitFor([s, occurrences](const std::vector<Entry>& es) {
      int n = 0;
      for (const auto& e : es) n += e.kind == Kind::State && e.a == static_cast<int64_t>(s);
      return n >= occurrences;
    });
  }
  // Waits until `m` has been sent `occurrences` times.
  bool WaitSentOnly(const midilib::Message& m, int occurrences = 1) {
    return journal->WaitFor([&m, occurrences](const std::vector<Entry>& es) {
      int n = 0;
      for (const auto& e : es) n += e.kind == Kind::Send && e.msg == m;
      return n >= occurrences;
    });
  }
  // WaitSentOnly, then (for at most a few seconds) until the playback thread
  // sleeps, so that a Pause, Stop or seek that follows does not meet that
  // send still under way (which would defer its silence).
  bool WaitSent(const midilib::Message& m, int occurrences = 1) {
    const bool sent = WaitSentOnly(m, occurrences);
    if (sent) (void)support::WaitAsleep(outlet->sender, std::chrono::seconds(3));
    return sent;
  }
  bool WaitSent(int event, int occurrences = 1) { return WaitSent(Ev(event), occurrences); }
  bool WaitSilences(int occurrences) {
    return journal->WaitFor([occurrences](const std::vector<Entry>& es) {
      return std::count_if(es.begin(), es.end(),
                           [](const Entry& e) { return e.kind == Kind::Silence; }) >= occurrences;
    });
  }
};

inline bool IsNoteOff(const Entry& e) {
  return e.kind == Kind::Send && e.msg.size() == 3 && (e.msg[0] & 0xF0) == 0x80;
}

// A readable script of what happened: "Playing", "ev3" (event 3 sent),
// "silence", "reset" (Reset All Controllers on channel 0: the chase of a list
// that uses only channel 0 and sets nothing), "Paused", ...
inline std::vector<std::string> Script(const std::vector<Entry>& es) {
  static const char* const kStates[] = {"Stopped", "Playing", "Paused"};
  std::vector<std::string> out;
  for (const Entry& e : es) {
    if (e.kind == Kind::Silence) {
      out.push_back("silence");
    } else if (e.kind == Kind::State) {
      out.push_back(e.a >= 0 && e.a <= 2 ? kStates[e.a] : "state?");
    } else if (e.msg == midilib::Message{0xB0, 121, 0}) {
      out.push_back("reset");
    } else if (e.msg.size() == 3 && e.msg[0] == 0x90) {
      out.push_back("ev" + std::to_string(e.msg[1]));
    } else {
      out.push_back("send?");
    }
  }
  return out;
}

}  // namespace tembro::testing
