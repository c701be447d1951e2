// Where the music goes besides the port: the built-in synthesizer (rendered
// offline) and the choice between it and the port alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/recording_port.h"
#include "deliver/output.h"
#include "deliver/route.h"
#include "deliver/routing.h"
#include "deliver/synth/synth.h"
#include "support/note_off_burst.h"

namespace {

using namespace std::chrono_literals;
using midilib::Message;
using tembro::deliver::Choice;
using tembro::deliver::Output;
using tembro::deliver::Routing;
using tembro::testing::Journal;
using tembro::testing::RecordingLayer;
using tembro::testing::RecordingPort;
using tembro::testing::SentMessages;
namespace synth = tembro::synth;

// Choices reported by a Routing, in order.
class Choices {
 public:
  // Called by the Routing's callback while the test may be blocked in Wait, hence the lock and the
  // notify.
  void Add(Choice c, std::string error) {
    std::lock_guard lock(mu_);
    seen_.emplace_back(std::move(c), std::move(error));
    cv_.notify_all();
  }
  // Waits for the n-th report (from 1); fails the test when it does not come.
  std::pair<Choice, std::string> Wait(size_t n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return seen_.size() >= n; })) {
      ADD_FAILURE() << "report " << n << " did not come; " << seen_.size() << " came";
      return {};
    }
    // Reports are kept, not consumed: Wait(1) gives the same answer however often it is called,
    // and a report that came before the call is found at once.
    return seen_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<Choice, std::string>> seen_;
};

// Wires an Output over a recording port to a Routing whose synthesizer renders offline, so a test
// can compare what the port got with what would be heard. The callbacks hold a pointer to this
// object, so it has to stay where it was built.
struct Rig {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>(journal, "Tembro");
  std::shared_ptr<RecordingLayer> drv =
      std::make_shared<RecordingLayer>(std::vector<std::shared_ptr<tembro::layers::Out>>{port});
  std::unique_ptr<Output> out;
  std::unique_ptr<Routing> routing;
  Choices choices;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<synth::Status> statuses;

  explicit Rig(std::string soundFont = "") {
    auto made = Output::NewOn(drv, port);
    EXPECT_TRUE(made) << made.error().Text();
    out = std::move(*made);
    synth::Options opt;
    // Offline, sound is produced only when a test calls Render, which makes the peaks below
    // independent of an audio device and of timing.
    opt.audio = synth::Audio::Offline;
    opt.soundFont = std::move(soundFont);
    routing = std::make_unique<Routing>(*out, opt);
    // Both callbacks are set before Start, so the first report cannot be missed.
    routing->OnChoice = [this](Choice c, std::string e) {
      choices.Add(std::move(c), std::move(e));
    };
    routing->OnSynthStatus = [this](synth::Status s) {
      std::lock_guard lock(mu);
      statuses.push_back(s);
      cv.notify_all();
    };
    routing->Start();
  }
  synth::Status WaitSynth() {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 30s, [this] { return !statuses.empty(); })) {
      ADD_FAILURE() << "the synthesizer reported nothing";
      return {};
    }
    // The first status reported, even if others have followed.
    return statuses.front();
  }
  // Renders `ms` milliseconds once everything sent has reached the synthesizer.
  float RenderPeak(int ms) {
    // Without the flush a note could still be queued, and the render would measure silence.
    EXPECT_TRUE(out->Flush(10s)) << "the queues did not drain";
    auto s = routing->Synth();
    // At a sample rate of 48000, 100 ms gives 4800 frames for each channel.
    std::vector<float> l(static_cast<size_t>(s->SampleRate() * ms / 1000)), r(l.size());
    s->Render(l, r);
    float peak = 0;
    // The peak is the largest absolute sample of either channel, so exactly 0 means complete
    // silence.
    for (size_t i = 0; i < l.size(); ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    return peak;
  }
};

// What the port received, as bytes.
std::vector<std::vector<uint8_t>> Sent(const Rig& rig) {
  // The journal is complete only once the port's queue has drained.
  EXPECT_TRUE(rig.out->Flush(10s)) << "the port's queue did not drain";
  std::vector<std::vector<uint8_t>> bytes;
  for (const Message& m : SentMessages(rig.journal->Entries())) {
    bytes.emplace_back(m.Bytes().begin(), m.Bytes().end());
  }
  return bytes;
}

TEST(Routing, StartsWithTheSynthesizerWhichPlaysWhatThePortCarries) {
  Rig rig;
  // The choice is the synthesizer from the start, before it has reported that it is ready.
  EXPECT_EQ(rig.routing->Current().kind, Choice::Kind::Synth);
  ASSERT_EQ(rig.WaitSynth().kind, synth::Status::Kind::Ready);

  ASSERT_FALSE(rig.out->Send(Message{0x90, 60, 100}));
  EXPECT_GT(rig.RenderPeak(100), 0.01F);
  EXPECT_GT(rig.routing->Synth()->ActiveVoices(), 0);

  // Pause and Stop: the port gets the 2048 note-offs, the synthesizer falls
  // silent at once.
  rig.out->AllNotesOff();
  // Exactly zero, not merely quiet: a voice fading out would fail here.
  EXPECT_EQ(rig.RenderPeak(50), 0.0F);
  std::vector<std::vector<uint8_t>> want{{0x90, 60, 100}};
  // The burst must follow the note-on directly and in order, as the whole list is compared.
  for (const auto& m : tembro::support::NoteOffBurst()) want.push_back(m);
  EXPECT_EQ(Sent(rig), want);
}

TEST(Routing, TheSynthesizerPlaysNothingThePortDidNotTake) {
  Rig rig;
  ASSERT_EQ(rig.WaitSynth().kind, synth::Status::Kind::Ready);
  rig.out->Close();
  EXPECT_TRUE(platform::Is(rig.out->Send(Message{0x90, 60, 100}), tembro::layers::ErrPortClosed()));
  (void)rig.out->Flush(5s);  // drains the synthesizer's queue; the port's is closed
  auto s = rig.routing->Synth();
  std::vector<float> l(4800), r(4800);
  s->Render(l, r);
  float peak = 0;
  for (size_t i = 0; i < l.size(); ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
  // A small tolerance is enough here, because the voice count below shows separately that no note
  // was started.
  EXPECT_LT(peak, 1e-5F);
  EXPECT_EQ(s->ActiveVoices(), 0);
}

TEST(Routing, ASynthesizerThatCannotPlayLeavesOnlyThePort) {
  // A path with no file behind it makes the synthesizer fail to start.
  Rig rig(::testing::TempDir() + "/tembro-no-such-soundfont.sf2");
  const synth::Status st = rig.WaitSynth();
  EXPECT_EQ(st.kind, synth::Status::Kind::CannotPlay);
  EXPECT_EQ(st.reason, synth::Reason::NoSoundFont);
  // The fallback is reported as a choice with an empty error, since nobody asked for a change that
  // was refused.
  const auto [now, error] = rig.choices.Wait(1);
  EXPECT_EQ(now.kind, Choice::Kind::PortOnly);
  EXPECT_EQ(error, "");
  EXPECT_EQ(rig.routing->Current().kind, Choice::Kind::PortOnly);

  // Asking for it again is refused with the reason, the choice stays.
  rig.routing->Choose(Choice{Choice::Kind::Synth, {}});
  // A refused request is reported too, as the second report: it carries the unchanged choice
  // together with the reason.
  const auto [after, refusal] = rig.choices.Wait(2);
  EXPECT_EQ(after.kind, Choice::Kind::PortOnly);
  EXPECT_EQ(refusal, "the built-in synthesizer cannot play");

  ASSERT_FALSE(rig.out->Send(Message{0x90, 60, 100}));
  // The port still gets its note while the synthesizer is out of use.
  EXPECT_EQ(Sent(rig), (std::vector<std::vector<uint8_t>>{{0x90, 60, 100}}));
}

TEST(Routing, LeavingTheSynthesizerSilencesItAndSendsItNothingMore) {
  Rig rig;
  ASSERT_EQ(rig.WaitSynth().kind, synth::Status::Kind::Ready);
  ASSERT_FALSE(rig.out->Send(Message{0x90, 60, 100}));
  ASSERT_GT(rig.RenderPeak(50), 0.01F);

  rig.routing->Choose(Choice{Choice::Kind::PortOnly, {}});
  // Choose is followed by a report, and waiting for it makes sure the switch has happened before
  // rendering.
  EXPECT_EQ(rig.choices.Wait(1).first.kind, Choice::Kind::PortOnly);
  EXPECT_EQ(rig.RenderPeak(50), 0.0F);
  // A note the synthesizer got would end its silence at once.
  ASSERT_FALSE(rig.out->Send(Message{0x90, 64, 100}));
  EXPECT_EQ(rig.RenderPeak(50), 0.0F);

  // And back: it plays again.
  rig.routing->Choose(Choice{Choice::Kind::Synth, {}});
  // This is the second report, because leaving the synthesizer was the first.
  EXPECT_EQ(rig.choices.Wait(2).first.kind, Choice::Kind::Synth);
  ASSERT_FALSE(rig.out->Send(Message{0x90, 67, 100}));
  EXPECT_GT(rig.RenderPeak(100), 0.01F);
}

}  // namespace
