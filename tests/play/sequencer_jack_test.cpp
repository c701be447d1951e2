// The whole playback path on a private JACK server: the Sequencer, the port
// target, the JACK driver, and a JACK MIDI input connected to the port.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/fan_out.h"
#include "deliver/layers/jack/jack_layer.h"
#include "deliver/layers/jack_receiver.h"
#include "deliver/port_target.h"
#include "midilib/builders.h"
#include "play/outlet.h"
#include "play/sequencer.h"
#include "support/note_off_burst.h"

namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using tembro::play::State;
using tembro::testing::JackReceiver;

// A list of `n` varied messages, mostly a few milliseconds apart; event
// `slow1` and `slow2` come after long gaps (the sequencer is paused or stopped
// there).
std::vector<tembro::load::PlaybackEvent> MakeList(int n, int slow1, int slow2) {
  std::vector<tembro::load::PlaybackEvent> events;
  for (int i = 0; i < n; ++i) {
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
        m = {0xF0, 0x7D, k, 0x01, 0x02, 0xF7};
        break;
    }
    milliseconds delta(i % 3 == 0 ? 0 : 1);
    if (i == slow1) delta = milliseconds(800);
    if (i == slow2) delta = milliseconds(30000);
    events.push_back({delta, m});
  }
  return events;
}

Bytes BytesOf(const midilib::Message& m) {
  return Bytes(m.data(), m.data() + m.size());
}

// The silence of Pause and Stop at got[at...].
bool SilenceAt(const std::vector<Bytes>& got, size_t at) {
  const auto silence = tembro::support::Silence();
  if (at + silence.size() > got.size()) return false;
  for (size_t i = 0; i < silence.size(); ++i) {
    if (got[at + i] != Bytes(silence[i].begin(), silence[i].end())) return false;
  }
  return true;
}

// The channel state of a MakeList list before `place`: the lists set only
// program, volume (controller 7) and pitch bend, and use all 16 channels, so
// each channel gets Reset All Controllers, then its last program, volume and
// pitch bend.
std::vector<Bytes> ChaseOfMakeList(const std::vector<tembro::load::PlaybackEvent>& events,
                                   int place) {
  struct Last {
    Bytes program, volume, bend;
  };
  Last last[16];
  for (int i = 0; i < place; ++i) {
    const Bytes m = BytesOf(events[i].RawData);
    const int ch = m[0] & 0x0F;
    if ((m[0] & 0xF0) == 0xC0) last[ch].program = m;
    if ((m[0] & 0xF0) == 0xB0) last[ch].volume = m;
    if ((m[0] & 0xF0) == 0xE0) last[ch].bend = m;
  }
  std::vector<Bytes> out;
  for (int ch = 0; ch < 16; ++ch) {
    out.push_back({static_cast<uint8_t>(0xB0 | ch), 0x79, 0x00});
    for (const Bytes* m : {&last[ch].program, &last[ch].volume, &last[ch].bend}) {
      if (!m->empty()) out.push_back(*m);
    }
  }
  return out;
}

// The sequencer's way out as the player has it: the port behind its target
// and the fan-out.
class PortOutlet : public tembro::play::Outlet {
 public:
  explicit PortOutlet(std::shared_ptr<tembro::layers::Out> port)
      : fanOut_(std::make_shared<tembro::deliver::PortTarget>(
            "port", "tembro-port", std::move(port), tembro::deliver::PortTargetOptions{},
            nullptr)) {}
  void Send(std::span<const midilib::Message> block) override { fanOut_.Send(block); }
  void Silence() override { fanOut_.Silence(); }

 private:
  tembro::deliver::FanOut fanOut_;
};

class SequencerJack : public ::testing::Test {
 protected:
  void SetUp() override {
    TEMBRO_SKIP_WITHOUT_JACK();
    struct stat st {};
    if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the driver uses ALSA on this machine";
    receiver_ = std::make_unique<JackReceiver>();
    auto made = jack_->OpenVirtualOut(name_);
    ASSERT_TRUE(made) << made.error().Text();
    outlet_ = std::make_unique<PortOutlet>(*made);
    seq_ = std::make_unique<tembro::play::Sequencer>(*outlet_);
    seq_->OnStateChanged = [this](State s) {
      if (s == State::Stopped) ++stopped_;
    };
    ASSERT_TRUE(receiver_->Connect(name_ + ":" + name_));
    ASSERT_TRUE(receiver_->Sync([this](const Bytes& m) {
      const midilib::Message msg(m);
      outlet_->Send(std::span<const midilib::Message>(&msg, 1));
    }));
  }
  void TearDown() override {
    seq_.reset();
    outlet_.reset();
    (void)jack_->Close();
  }

  static bool Until(const std::function<bool()>& pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  std::string name_ = tembro::testing::UniqueName("Tembro");
  std::shared_ptr<tembro::layers::jack::JackLayer> jack_ = tembro::layers::jack::MakeLayer();
  std::unique_ptr<PortOutlet> outlet_;
  std::unique_ptr<tembro::play::Sequencer> seq_;
  std::unique_ptr<JackReceiver> receiver_;
  std::atomic<int> stopped_{0};
};

TEST_F(SequencerJack, EveryEventArrivesByteExactAndInOrder) {
  const auto events = MakeList(300, -1, -1);
  seq_->SetEvents(std::make_shared<const std::vector<tembro::load::PlaybackEvent>>(events));
  seq_->Play();
  ASSERT_TRUE(Until([this] { return stopped_ == 1; }));
  // The chase from the start: Reset All Controllers on each of the 16
  // channels the list uses, then the list.
  std::vector<Bytes> want = ChaseOfMakeList(events, 0);
  for (const auto& e : events) want.push_back(BytesOf(e.RawData));
  ASSERT_TRUE(receiver_->WaitForCount(want.size()));
  EXPECT_TRUE(receiver_->WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(receiver_->Received(), want);
}

TEST_F(SequencerJack, PauseAndStopEachSendTheWholeSilenceAfterTheRunsEvents) {
  constexpr int kSlow1 = 60;
  constexpr int kSlow2 = 160;
  const auto events = MakeList(200, kSlow1, kSlow2);
  const auto list = std::make_shared<const std::vector<tembro::load::PlaybackEvent>>(events);
  const size_t silence = tembro::support::Silence().size();
  const auto chaseStart = ChaseOfMakeList(events, 0);
  const auto chaseResume = ChaseOfMakeList(events, kSlow1);
  seq_->SetEvents(list);
  seq_->Play();
  // Everything up to the long wait before event kSlow1 has arrived.
  ASSERT_TRUE(receiver_->WaitForCount(chaseStart.size() + kSlow1));
  seq_->Pause();
  seq_->Play();
  const size_t beforeStop =
      chaseStart.size() + kSlow1 + silence + chaseResume.size() + (kSlow2 - kSlow1);
  ASSERT_TRUE(receiver_->WaitForCount(beforeStop));
  seq_->Stop();  // during the long wait before event kSlow2
  const size_t total = beforeStop + silence;
  ASSERT_TRUE(receiver_->WaitForCount(total));
  EXPECT_TRUE(receiver_->WaitQuiet()) << "messages kept arriving";

  // The chase, events 0..kSlow1-1, the silence, the chase at kSlow1, events
  // kSlow1..kSlow2-1, the silence; nothing else.
  const auto got = receiver_->Received();
  ASSERT_EQ(got.size(), total);
  size_t at = 0;
  for (const auto& m : chaseStart) ASSERT_EQ(got[at++], m) << at;
  for (int i = 0; i < kSlow1; ++i, ++at) ASSERT_EQ(got[at], BytesOf(events[i].RawData)) << at;
  ASSERT_TRUE(SilenceAt(got, at)) << "no whole silence at " << at;
  at += silence;
  for (const auto& m : chaseResume) ASSERT_EQ(got[at++], m) << at;
  for (int i = kSlow1; i < kSlow2; ++i, ++at) ASSERT_EQ(got[at], BytesOf(events[i].RawData)) << at;
  ASSERT_TRUE(SilenceAt(got, at)) << "no whole silence at " << at;
  EXPECT_EQ(stopped_, 1);
}

}  // namespace
