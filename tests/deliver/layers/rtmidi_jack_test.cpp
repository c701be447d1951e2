// The RtMidi layer against a private JACK server. Without an ALSA sequencer
// the layer falls back to JACK, where a test input can listen.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/jack_receiver.h"
#include "deliver/layers/rtmidi/rtmidi_layer.h"
#include "deliver/layers/rtmidi/rtmidi_port.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tembro::testing::JackReceiver;
using tembro::testing::UniqueName;

// Polls `done` until it holds; false after `limit`.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The deadline is on the steady clock, so a change to the wall clock neither shortens nor
  // stretches the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The time is looked at only after `done` has failed, so `done` runs at least once and a
    // condition that already holds succeeds even with a limit of zero.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The layer is made with the fixture, before SetUp, while the receiver exists only once both skip
// checks have passed. Members are destroyed in reverse order, so the receiver goes before the
// layer.
class RtMidiJack : public ::testing::Test {
 protected:
  void SetUp() override {
    TEMBRO_SKIP_WITHOUT_JACK();
    struct stat st {};
    // A skip in SetUp keeps the test body from running, so the tests use receiver_ without a null
    // check.
    if (stat("/dev/snd/seq", &st) == 0) {
      GTEST_SKIP() << "this machine has an ALSA sequencer, so the layer uses ALSA, not JACK";
    }
    receiver_ = std::make_unique<JackReceiver>();
  }

  // Opens a virtual port and connects a receiver to it.
  std::shared_ptr<tembro::layers::Out> OpenConnected(const std::string& name) {
    auto port = layer_->OpenVirtualOut(name);
    // EXPECT and a null return stand in for ASSERT, which works only in functions returning void.
    // Callers therefore have to check the returned port themselves.
    EXPECT_TRUE(port) << port.error().Text();
    if (!port) return nullptr;
    // Client and port carry the same name, so a port opened as "X" is looked up as "X:X".
    EXPECT_TRUE(receiver_->Connect(name + ":" + name)) << "no JACK port " << name << ":" << name;
    auto out = *port;
    // The error of each send is dropped here; trouble shows only through what Sync returns.
    EXPECT_TRUE(receiver_->Sync([&out](const Bytes& m) { (void)out->Send(m); }));
    return out;
  }

  std::shared_ptr<tembro::layers::rtmidi::RtMidiLayer> layer_ = tembro::layers::rtmidi::MakeLayer();
  std::unique_ptr<JackReceiver> receiver_;
};

TEST_F(RtMidiJack, VirtualPortIsOpenAndVisibleUnderItsNameForClientAndPort) {
  const std::string name = UniqueName("Tembro");
  auto port = OpenConnected(name);
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->IsOpen());
  EXPECT_EQ(port->String(), name);
  EXPECT_EQ(layer_->Name(), "JACK");
  EXPECT_EQ(layer_->Kind(), tembro::layers::LayerKind::Jack);
  // An Error is true when something failed, so EXPECT_FALSE means the close succeeded. The test
  // still holds the port, which lets it see that the layer closed it.
  EXPECT_FALSE(layer_->Close());
  EXPECT_FALSE(port->IsOpen());
}

TEST_F(RtMidiJack, MessagesArriveByteExactAndInOrder) {
  auto port = OpenConnected(UniqueName("Tembro"));
  ASSERT_TRUE(port);
  // The first and last filler bytes are overwritten with the SysEx start and end, which leaves 298
  // data bytes between them.
  Bytes longSysEx(300, 0x2A);
  longSysEx.front() = 0xF0;
  longSysEx.back() = 0xF7;
  const std::vector<Bytes> msgs = {
      {0x90, 0x3C, 0x64},                    // note on
      {0x80, 0x3C, 0x00},                    // note off
      {0xC3, 0x05},                          // program change
      {0xE0, 0x00, 0x40},                    // pitch bend
      {0xB9, 0x07, 0x7F},                    // control change
      {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // system exclusive
      longSysEx,
  };
  for (const auto& m : msgs) EXPECT_FALSE(port->Send(m)) << "message of " << m.size() << " bytes";
  ASSERT_TRUE(receiver_->WaitForCount(msgs.size()));
  // Reaching the count does not rule out extra messages, so the test waits for silence before it
  // compares the whole list.
  EXPECT_TRUE(receiver_->WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(receiver_->Received(), msgs);
}

TEST_F(RtMidiJack, SendSysExPassesTheMessageAsSendDoes) {
  auto port = OpenConnected(UniqueName("Tembro"));
  ASSERT_TRUE(port);
  // SendSysEx is called through the concrete port type. The raw pointer borrows from `port`, which
  // has to outlive it.
  auto* rt = dynamic_cast<tembro::layers::rtmidi::RtMidiPort*>(port.get());
  ASSERT_NE(rt, nullptr);
  const Bytes sysex = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  EXPECT_FALSE(rt->SendSysEx(sysex));
  ASSERT_TRUE(receiver_->WaitForCount(1));
  EXPECT_TRUE(receiver_->WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(receiver_->Received(), std::vector<Bytes>{sysex});
  EXPECT_FALSE(port->Close());
  EXPECT_TRUE(platform::Is(rt->SendSysEx(sysex), tembro::layers::ErrPortClosed()));
}

// RtMidi's JACK client writes into a single-writer ring buffer: the port must
// serialise sends from two threads, or messages arrive torn.
TEST_F(RtMidiJack, SendsFromTwoThreadsArriveWhole) {
  auto port = OpenConnected(UniqueName("Tembro"));
  ASSERT_TRUE(port);
  constexpr int kEach = 1000;  // both fit in one JACK cycle (about 2700 events)
  // Each message carries its sequence number in two 7-bit halves, so the data bytes stay below
  // 0x80. For i = 300 they are 44 and 2, and 44 | (2 << 7) gives 300 again. The channel tells the
  // threads apart.
  auto sendAll = [&port](uint8_t channel) {
    for (int i = 0; i < kEach; ++i) {
      const Bytes m = {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(i & 0x7F),
                       static_cast<uint8_t>(i >> 7)};
      (void)port->Send(m);
    }
  };
  std::thread a(sendAll, 1);
  std::thread b(sendAll, 2);
  a.join();
  b.join();
  ASSERT_TRUE(receiver_->WaitForCount(2 * kEach));
  EXPECT_TRUE(receiver_->WaitQuiet()) << "messages kept arriving";
  const auto got = receiver_->Received();
  ASSERT_EQ(got.size(), 2u * kEach);
  // Indexed by channel, so slot 0 stays unused. The two threads may interleave in any way; only
  // the order within a channel is checked.
  int next[3] = {0, 0, 0};
  for (const auto& m : got) {
    ASSERT_EQ(m.size(), 3u);
    const int channel = m[0] & 0x0F;
    ASSERT_TRUE((m[0] & 0xF0) == 0xB0 && (channel == 1 || channel == 2));
    EXPECT_EQ(m[1] | (m[2] << 7), next[channel]) << "channel " << channel;
    // Continues from the number received instead of counting up, so one gap gives one failure: if
    // 7 follows 5, that message fails and 8 is expected next.
    next[channel] = (m[1] | (m[2] << 7)) + 1;
  }
}

TEST_F(RtMidiJack, ClosedPortRefusesSendsAndClosingAgainDoesNothing) {
  const std::string name = UniqueName("Tembro");
  auto port = OpenConnected(name);
  ASSERT_TRUE(port);
  EXPECT_FALSE(port->Close());
  EXPECT_FALSE(port->IsOpen());
  const Bytes m = {0x90, 1, 1};
  EXPECT_TRUE(platform::Is(port->Send(m), tembro::layers::ErrPortClosed()));
  EXPECT_FALSE(port->Close());
  // The layer closes its ports again: already closed, so nothing fails.
  EXPECT_FALSE(layer_->Close());
  // A virtual port is not reopened.
  auto reopened = port->Open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened.Text(),
            "can't open MIDI out port -1 (" + name + "): a virtual port cannot be reopened");
  EXPECT_FALSE(port->IsOpen());
}

// Close waits for a send in flight; afterwards every send reports the closed
// port and nothing uses the released client.
TEST_F(RtMidiJack, CloseDuringSendsFromAnotherThread) {
  auto port = OpenConnected(UniqueName("Tembro"));
  ASSERT_TRUE(port);
  // The test thread reads the counters while the sender is still running, hence the atomics.
  std::atomic<bool> go{true};
  std::atomic<int> ok{0};
  std::atomic<int> closed{0};
  std::atomic<int> other{0};
  std::thread sender([&] {
    const Bytes m = {0x90, 0x40, 0x40};
    while (go) {
      platform::Error err = port->Send(m);
      if (!err) {
        ++ok;
      } else if (platform::Is(err, tembro::layers::ErrPortClosed())) {
        ++closed;
      } else {
        ++other;
      }
    }
  });
  auto seen = [&] {
    return "sent " + std::to_string(ok) + ", refused as closed " + std::to_string(closed) +
           ", other failures " + std::to_string(other);
  };
  // Closing only after 100 good sends makes sure the sender is already busy when Close is called.
  const bool sending = WaitUntil([&] { return ok >= 100; });
  // These checks must not return early: destroying a std::thread that has not been joined ends the
  // program. Fatal assertions are therefore avoided until after the join.
  EXPECT_TRUE(sending) << "the sends did not get going: " << seen();
  EXPECT_FALSE(port->Close());
  // The sender keeps going until one send has been refused; stopping it right after Close could
  // end the loop before it tried the closed port.
  const bool refused = WaitUntil([&] { return closed > 0; });
  go = false;
  sender.join();
  EXPECT_TRUE(refused) << "no send saw the closed port: " << seen();
  // A send that overlaps the close has to either succeed or report the closed port; any other
  // error counts here.
  EXPECT_EQ(other, 0) << seen();
  EXPECT_GT(closed, 0) << seen();
}

TEST_F(RtMidiJack, ListsJackInputsAndOpensOneByItsAddress) {
  // The receiver's input is left unconnected because the destination port has to make the
  // connection itself when it opens.
  receiver_->OpenUnconnected();
  auto listed = layer_->Destinations();
  ASSERT_TRUE(listed) << listed.error().Text();
  const std::string full = receiver_->Name() + ":in";
  const auto it = std::find_if(listed->begin(), listed->end(),
                               [&full](const auto& d) { return d.name == full; });
  ASSERT_NE(it, listed->end()) << "the receiver's input is not listed";
  // On JACK the full port name serves as both the display name and the address.
  EXPECT_EQ(*it, (tembro::layers::Destination{full, "JACK", full}));
  auto made = layer_->DestinationOut(it->address);
  ASSERT_TRUE(made) << made.error().Text();
  auto target = *made;
  EXPECT_FALSE(target->IsOpen());
  // DestinationOut only hands out a closed port, so Open has to come before the first send.
  EXPECT_FALSE(target->Open());
  EXPECT_TRUE(target->IsOpen());
  const Bytes m = {0x91, 0x30, 0x31};
  ASSERT_TRUE(receiver_->Sync([&target](const Bytes& b) { (void)target->Send(b); }));
  EXPECT_FALSE(target->Send(m));
  ASSERT_TRUE(receiver_->WaitForCount(1));
  EXPECT_EQ(receiver_->Received().front(), m);
  EXPECT_FALSE(target->Close());
  EXPECT_FALSE(target->IsOpen());
}

}  // namespace
