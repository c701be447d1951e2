#pragma once

// A Sequencer over a real Output whose port records everything, with both
// callbacks writing to the same journal as the port.

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/recording_port.h"
#include "deliver/output.h"
#include "load/event.h"
#include "play/sequencer.h"
#include "support/note_off_burst.h"

namespace tembro::testing {

using std::chrono::milliseconds;
using Kind = Entry::Kind;
using play::State;

inline load::PlaybackList List(std::initializer_list<load::PlaybackEvent> events) {
  return std::make_shared<const std::vector<load::PlaybackEvent>>(events);
}

// Event i of a test list: a Note On whose key is i (never a Note Off, so it
// cannot be mistaken for part of a burst).
inline midilib::Message Ev(int i) {
  return midilib::Message{0x90, static_cast<uint8_t>(i & 0x7F), 0x40};
}
inline load::PlaybackEvent At(milliseconds delta, int i) {
  return load::PlaybackEvent{delta, Ev(i)};
}

// Blocks a thread at a chosen point until the test lets it go.
class Gate {
 public:
  // Called by the thread to hold.
  void Hold() {
    std::unique_lock lock(mu_);
    held_ = true;
    holder_ = std::this_thread::get_id();
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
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
  bool held_ = false;
  bool open_ = false;
  std::thread::id holder_;
};

struct Rig {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>(journal, "Tembro");
  std::unique_ptr<deliver::Output> out;
  std::unique_ptr<play::Sequencer> seq;

  Rig() {
    // Unqueued: each send reaches the port on the thread that made it, so the
    // journal shows the order in which the Sequencer called the Output.
    auto made = deliver::Output::NewOn(
        std::make_shared<RecordingLayer>(std::vector<std::shared_ptr<tembro::layers::Out>>{port}),
        port, deliver::OutputOptions{.queued = false, .sink = {}});
    if (!made) {
      // Nothing below can run without the output: end the test here.
      throw std::runtime_error("the rig's Output could not be made: " + made.error().Text());
    }
    out = std::move(*made);
    seq = std::make_unique<play::Sequencer>(*out);
    seq->OnStateChanged = [j = journal](State s) { j->AddState(static_cast<int64_t>(s)); };
    seq->OnProgress = [j = journal](int64_t i, int64_t n) { j->AddProgress(i, n); };
  }
  ~Rig() {
    seq.reset();
    out.reset();
  }

  bool WaitState(State s, int occurrences = 1) {
    return journal->WaitFor([s, occurrences](const std::vector<Entry>& es) {
      int n = 0;
      for (const auto& e : es) n += e.kind == Kind::State && e.a == static_cast<int64_t>(s);
      return n >= occurrences;
    });
  }
  bool WaitProgress(int64_t index, int occurrences = 1) {
    return journal->WaitFor([index, occurrences](const std::vector<Entry>& es) {
      int n = 0;
      for (const auto& e : es) n += e.kind == Kind::Progress && e.a == index;
      return n >= occurrences;
    });
  }
};

// True when entries[i..i+2080) are the silence of Pause, Stop and a seek:
// Note Off for every key of channel 0, then channel 1, and so on, then
// Sustain off and All Sound Off on each channel.
inline bool SilenceAt(const std::vector<Entry>& es, size_t i) {
  static const std::vector<std::vector<uint8_t>> kSilence = support::Silence();
  if (i + kSilence.size() > es.size()) return false;
  for (size_t k = 0; k < kSilence.size(); ++k) {
    const Entry& e = es[i + k];
    if (e.kind != Kind::Send ||
        !(e.msg == midilib::Message(std::span<const uint8_t>(kSilence[k])))) {
      return false;
    }
  }
  return true;
}

inline bool IsNoteOff(const Entry& e) {
  return e.kind == Kind::Send && e.msg.size() == 3 && (e.msg[0] & 0xF0) == 0x80;
}

// The entries without progress notices, which may come late by design.
inline std::vector<Entry> WithoutProgress(const std::vector<Entry>& es) {
  std::vector<Entry> out;
  for (const auto& e : es) {
    if (e.kind != Kind::Progress) out.push_back(e);
  }
  return out;
}

}  // namespace tembro::testing

namespace tembro::testing {

// A readable script of what happened: "Playing", "ev3" (event 3 sent),
// "p3/5" (progress), "silence" (the whole silence of Pause and Stop), "reset"
// (Reset All Controllers on channel 0: the chase of a list that uses only
// channel 0 and sets nothing), "Paused", ...
inline std::vector<std::string> Script(const std::vector<Entry>& es) {
  static const char* const kStates[] = {"Stopped", "Playing", "Paused"};
  std::vector<std::string> out;
  for (size_t i = 0; i < es.size(); ++i) {
    const Entry& e = es[i];
    if (SilenceAt(es, i)) {
      out.push_back("silence");
      i += support::Silence().size() - 1;
    } else if (e.kind == Kind::State) {
      out.push_back(e.a >= 0 && e.a <= 2 ? kStates[e.a] : "state?");
    } else if (e.kind == Kind::Progress) {
      out.push_back("p" + std::to_string(e.a) + "/" + std::to_string(e.b));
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
