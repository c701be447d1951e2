/*
 * Checks what an Output hands to its MIDI port and what it reports to its callers, using a
 * recording port and layer that share one journal. By default sends are queued and reach the port
 * on the output's own thread, so the tests call Flush before they read the journal. Without the
 * queue, a port's error comes straight back to the caller. The later tests cover closing, a port
 * that fails to open, and a machine that offers no MIDI layer.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/recording_port.h"
#include "deliver/output.h"

namespace {

using midilib::Message;
using tembro::deliver::Output;
using tembro::testing::Journal;
using tembro::testing::RecordingLayer;
using tembro::testing::RecordingPort;
using tembro::testing::SentMessages;

using namespace std::chrono_literals;

// Holds its own references to the journal, port and layer, so a test can still inspect them after
// the output has been closed or destroyed.
struct Fixture {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>(journal, "Tembro");
  std::shared_ptr<RecordingLayer> drv =
      std::make_shared<RecordingLayer>(std::vector<std::shared_ptr<tembro::layers::Out>>{port});
  std::unique_ptr<Output> out;

  explicit Fixture(tembro::deliver::OutputOptions options = {}) {
    auto made = Output::NewOn(drv, port, options);
    EXPECT_TRUE(made) << made.error().Text();
    // A constructor cannot use ASSERT, so a failure leaves `out` null and each test asserts on it
    // before use.
    if (made) out = std::move(*made);
  }
};

TEST(Output, NoteOffAndNoteOnClampChannelKeyAndVelocity) {
  struct Case {
    uint8_t channel, key, velocity;
    Message off, on;
  };
  // Values out of range are clamped, not masked. In the third row channel 16 becomes 15 (0x8F,
  // 0x9F) and key 200 becomes 127; masking would give channel 0 and key 72. The last row shows
  // that a note-on with velocity 0 keeps its 0x9n status and is not rewritten as a note-off.
  const std::vector<Case> cases = {
      {0, 60, 100, {0x80, 0x3C, 0x00}, {0x90, 0x3C, 0x64}},
      {15, 127, 127, {0x8F, 0x7F, 0x00}, {0x9F, 0x7F, 0x7F}},
      {16, 200, 128, {0x8F, 0x7F, 0x00}, {0x9F, 0x7F, 0x7F}},
      {255, 128, 255, {0x8F, 0x7F, 0x00}, {0x9F, 0x7F, 0x7F}},
      {9, 0, 0, {0x89, 0x00, 0x00}, {0x99, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.out);
    EXPECT_FALSE(f.out->NoteOff(c.channel, c.key));
    EXPECT_FALSE(f.out->NoteOn(c.channel, c.key, c.velocity));
    // Both messages may still be in the queue here; reading the journal without the flush would
    // race with the output's thread.
    ASSERT_TRUE(f.out->Flush(10s));
    EXPECT_EQ(SentMessages(f.journal->Entries()), (std::vector<Message>{c.off, c.on}))
        << "channel " << int(c.channel) << " key " << int(c.key);
  }
}

TEST(Output, SendPassesMessagesUnchanged) {
  Fixture f;
  ASSERT_TRUE(f.out);
  // 64 bytes in all, with the 0xF0 and 0xF7 that frame a system exclusive message written over the
  // first and last filler bytes.
  std::vector<uint8_t> sysex(64, 0x33);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  const std::vector<Message> msgs = {
      {0x92, 0x40, 0x7F},                    // note on
      {0xC1, 0x13},                          // program change
      {0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7},  // short system exclusive
      Message(sysex),                        // long system exclusive
  };
  for (const auto& m : msgs) EXPECT_FALSE(f.out->Send(m));
  ASSERT_TRUE(f.out->Flush(10s));
  EXPECT_EQ(SentMessages(f.journal->Entries()), msgs);
}

TEST(Output, UnqueuedPortErrorsComeBackFromSendAndNoteOff) {
  Fixture f(tembro::deliver::OutputOptions{.queued = false, .sink = {}});
  ASSERT_TRUE(f.out);
  f.port->sendErr = platform::Error::New("device gone");
  // SameAs asks for the port's own error, not one wrapped around it or with equal text.
  EXPECT_TRUE(f.out->Send(Message{0x90, 1, 1}).SameAs(f.port->sendErr));
  EXPECT_TRUE(f.out->NoteOff(0, 1).SameAs(f.port->sendErr));
}

// Queued, a failing port is no reason to hold anything back: each message is
// offered to it once, in order, and the callers hear nothing of it.
TEST(Output, QueuedPortErrorsAreIgnoredAndLaterMessagesStillGo) {
  Fixture f;
  ASSERT_TRUE(f.out);
  f.port->sendErr = platform::Error::New("device gone");
  EXPECT_FALSE(f.out->Send(Message{0x90, 1, 1}));
  EXPECT_FALSE(f.out->NoteOff(0, 1));
  ASSERT_TRUE(f.out->Flush(10s));
  // The journal holds the messages although the port refused them, so this list shows what was
  // offered and that nothing was sent twice.
  EXPECT_EQ(SentMessages(f.journal->Entries()), (std::vector<Message>{{0x90, 1, 1}, {0x80, 1, 0}}));
}

// The sends come from one thread of the output's own, never the caller's.
TEST(Output, QueuedSendsReachThePortOnTheOutputsThread) {
  Fixture f;
  ASSERT_TRUE(f.out);
  EXPECT_FALSE(f.out->Send(Message{0x90, 1, 1}));
  EXPECT_FALSE(f.out->NoteOff(0, 1));
  ASSERT_TRUE(f.out->Flush(10s));
  const auto es = f.journal->Entries();
  ASSERT_EQ(es.size(), 2u);
  EXPECT_NE(es[0].thread, std::this_thread::get_id());
  EXPECT_EQ(es[0].thread, es[1].thread);
}

TEST(Output, CloseClosesPortThenLayerOnceAndLaterSendsReportTheClosedPort) {
  Fixture f;
  ASSERT_TRUE(f.out);
  f.out->Close();
  EXPECT_FALSE(f.port->IsOpen());
  EXPECT_EQ(f.drv->closes, 1);
  EXPECT_TRUE(platform::Is(f.out->Send(Message{0x90, 1, 1}), tembro::layers::ErrPortClosed()));
  EXPECT_TRUE(platform::Is(f.out->NoteOff(0, 1), tembro::layers::ErrPortClosed()));
  f.out->Close();
  // The destructor runs on an output that is already closed and must not close the layer again, so
  // the count stays at 1.
  f.out.reset();
  EXPECT_EQ(f.drv->closes, 1);
  EXPECT_TRUE(SentMessages(f.journal->Entries()).empty());
}

TEST(Output, DestroyingAnOpenOutputClosesIt) {
  Fixture f;
  ASSERT_TRUE(f.out);
  f.out.reset();
  EXPECT_FALSE(f.port->IsOpen());
  EXPECT_EQ(f.drv->closes, 1);
}

TEST(Output, PortThatCannotOpenFailsAndClosesTheLayer) {
  auto journal = std::make_shared<Journal>();
  auto port = std::make_shared<RecordingPort>(journal, "dev", /*open=*/false);
  port->openErr = platform::Error::New("device busy");
  // The layer lists no ports, as NewOn is given the port directly.
  auto drv = std::make_shared<RecordingLayer>();
  auto made = Output::NewOn(drv, port);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), "cannot open MIDI out port: device busy");
  // The cause stays reachable through the added "cannot open" text, so callers can test for it
  // without parsing the message.
  EXPECT_TRUE(platform::Is(made.error(), port->openErr));
  EXPECT_EQ(drv->closes, 1);
}

// With neither an ALSA sequencer nor a JACK server there is no MIDI layer; the
// failure names the port and what each layer answered, so a user knows what
// to start.
TEST(Output, NewOutputWithoutAnyMidiLayer) {
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tembro-no-such-server", 1), 0);
  // The quote inside the name checks that the error text escapes it.
  auto made = tembro::deliver::NewOutput("Tem\"bro");
  // The environment is restored before the assertions, since a failing ASSERT returns early and
  // would leave the made-up server name to later tests.
  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(),
            "cannot create virtual MIDI out port \"Tem\\\"bro\": ALSA: can't open default MIDI "
            "out: cannot open the ALSA sequencer: No such file or directory; JACK: no JACK server "
            "is running under the name \"tembro-no-such-server\"");
}

}  // namespace
