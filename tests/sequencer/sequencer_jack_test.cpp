// The whole playback path on a private JACK server: Sequencer, Output, the
// RtMidi driver, and a JACK MIDI input connected to the port.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/output.h"
#include "midilib/drivers/jack_receiver.h"
#include "sequencer/sequencer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using tembro::sequencer::State;
using tembro::testing::JackReceiver;

// A list of `n` varied messages, mostly a few milliseconds apart; event
// `slow1` and `slow2` come after long gaps (the sequencer is paused or stopped
// there).
std::vector<tembro::midi::Event> MakeList(int n, int slow1, int slow2) {
  std::vector<tembro::midi::Event> events;
  for (int i = 0; i < n; ++i) {
    // Data bytes must stay below 0x80, so the counter wraps every 128 events; the channel wraps
    // every 16.
    const auto k = static_cast<uint8_t>(i & 0x7F);
    const auto ch = static_cast<uint8_t>(i % 16);
    midilib::Message m;
    switch (i % 6) {
      case 0:
        m = {static_cast<uint8_t>(0x90 | ch), k, 0x64};
        break;
      case 1:
        m = {static_cast<uint8_t>(0x80 | ch), k, 0x40};
        break;
      case 2:
        m = {static_cast<uint8_t>(0xB0 | ch), 0x07, k};
        break;
      case 3:
        m = {static_cast<uint8_t>(0xC0 | ch), k};
        break;
      case 4:
        m = {static_cast<uint8_t>(0xE0 | ch), 0x00, k};
        break;
      default:
        // A system exclusive message, so that one longer than three bytes takes the same path.
        m = {0xF0, 0x7D, k, 0x01, 0x02, 0xF7};
        break;
    }
    // Every third event is due together with the one before it, which puts the order of
    // simultaneous messages to the test.
    milliseconds delta(i % 3 == 0 ? 0 : 1);
    // An index of -1 matches no event and leaves that gap out.
    if (i == slow1) delta = milliseconds(800);
    // Longer than the 20 s that Until() waits, so the event after this gap cannot slip out before
    // the test calls Stop.
    if (i == slow2) delta = milliseconds(30000);
    events.push_back({delta, m});
  }
  return events;
}

Bytes BytesOf(const midilib::Message& m) {
  return Bytes(m.data(), m.data() + m.size());
}

// True when a Note Off for every key of every channel stands at `at`, in channel-key order:
// channel 2, key 5 is expected at offset 261. Too few messages left gives false instead of a read
// past the end.
bool BurstAt(const std::vector<Bytes>& got, size_t at) {
  if (at + 2048 > got.size()) return false;
  for (int ch = 0; ch < 16; ++ch) {
    for (int key = 0; key < 128; ++key) {
      const Bytes want = {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(key), 0};
      if (got[at + ch * 128 + key] != want) return false;
    }
  }
  return true;
}

class SequencerJack : public ::testing::Test {
 protected:
  void SetUp() override {
    TEMBRO_SKIP_WITHOUT_JACK();
    struct stat st {};
    if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the driver uses ALSA on this machine";
    receiver_ = std::make_unique<JackReceiver>();
    auto made = tembro::midi::NewOutput(name_);
    ASSERT_TRUE(made) << made.error().Text();
    out_ = std::move(*made);
    seq_ = std::make_unique<tembro::sequencer::Sequencer>(*out_);
    // The callbacks touch nothing but atomics, which the test thread polls through Until(). They
    // are set before any Play, so no report is missed.
    seq_->OnStateChanged = [this](State s) {
      if (s == State::Stopped) ++stopped_;
    };
    seq_->OnProgress = [this](int64_t i, int64_t) { progress_ = i; };
    // The output's client and its port share the one unique name, hence the doubled form.
    ASSERT_TRUE(receiver_->Connect(name_ + ":" + name_));
    // Sync is handed a way to send through the output, so it has to come after the connection is
    // made.
    ASSERT_TRUE(receiver_->Sync([this](const Bytes& m) { (void)out_->Send(midilib::Message(m)); }));
  }
  void TearDown() override {
    // The sequencer plays into `out_`, so it goes first and nothing is left to send when the
    // output closes. `out_` is still null when SetUp skipped or failed early.
    seq_.reset();
    if (out_) out_->Close();
  }

  // Polls once a millisecond and gives up after 20 s, so a sequencer that hangs fails the test
  // instead of blocking it.
  static bool Until(const std::function<bool()>& pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  std::string name_ = tembro::testing::UniqueName("Tembro");
  std::unique_ptr<tembro::midi::Output> out_;
  std::unique_ptr<tembro::sequencer::Sequencer> seq_;
  std::unique_ptr<JackReceiver> receiver_;
  std::atomic<int> stopped_{0};
  // Starts at -1 because 0 is already the index of a real event.
  std::atomic<int64_t> progress_{-1};
};

TEST_F(SequencerJack, EveryEventArrivesByteExactAndInOrder) {
  const auto events = MakeList(300, -1, -1);
  seq_->SetEvents(std::make_shared<const std::vector<tembro::midi::Event>>(events));
  seq_->Play();
  ASSERT_TRUE(Until([this] { return stopped_ == 1; }));
  ASSERT_TRUE(receiver_->WaitForCount(events.size()));
  // Reaching the count is not enough: waiting for quiet lets surplus messages arrive, so that the
  // comparison sees them.
  receiver_->WaitQuiet();
  std::vector<Bytes> want;
  for (const auto& e : events) want.push_back(BytesOf(e.RawData));
  EXPECT_EQ(receiver_->Received(), want);
}

TEST_F(SequencerJack, PauseAndStopEachSendExactly2048NoteOffsAfterTheRunsEvents) {
  constexpr int kSlow1 = 60;
  constexpr int kSlow2 = 160;
  const auto events = MakeList(200, kSlow1, kSlow2);
  seq_->SetEvents(std::make_shared<const std::vector<tembro::midi::Event>>(events));
  seq_->Play();
  // Once event 59 is reported, the 800 ms gap before event 60 has begun, and Pause has to fall
  // within it.
  ASSERT_TRUE(Until([this] { return progress_ == kSlow1 - 1; }));
  seq_->Pause();  // during the long wait before event kSlow1
  seq_->Play();
  ASSERT_TRUE(Until([this] { return progress_ == kSlow2 - 1; }));
  seq_->Stop();  // during the long wait before event kSlow2
  ASSERT_TRUE(receiver_->WaitForCount(kSlow2 + 2 * 2048));
  receiver_->WaitQuiet();

  // Events 0..kSlow1-1, a burst, events kSlow1..kSlow2-1, a burst; nothing else.
  const auto got = receiver_->Received();
  // Must be fatal, because the loops below index `got` without checking its size.
  ASSERT_EQ(got.size(), static_cast<size_t>(kSlow2 + 2 * 2048));
  size_t at = 0;
  for (int i = 0; i < kSlow1; ++i, ++at) ASSERT_EQ(got[at], BytesOf(events[i].RawData)) << at;
  ASSERT_TRUE(BurstAt(got, at)) << "no whole burst at " << at;
  at += 2048;
  // The second run has to resume at the very event whose wait was interrupted, without repeating
  // or skipping one.
  for (int i = kSlow1; i < kSlow2; ++i, ++at) ASSERT_EQ(got[at], BytesOf(events[i].RawData)) << at;
  ASSERT_TRUE(BurstAt(got, at)) << "no whole burst at " << at;
  EXPECT_EQ(stopped_, 1);
}

}  // namespace
