/*
 * These tests cover the driver registry, the sending function that SendTo builds around a port,
 * the combined closing error and the RtMidi driver itself. Recording ports stand in for hardware:
 * what a sender passes on ends up in a shared journal, and SentMessages reads it back for
 * comparison. SendTo and the port-opening calls give either a value or an error, so each result is
 * tested before it is dereferenced.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midilib/drivers/errors.h"
#include "midilib/drivers/recording_port.h"
#include "midilib/drivers/registry.h"
#include "midilib/drivers/rtmididrv/driver.h"
#include "midilib/send_to.h"

namespace {

using midilib::Message;
using tembro::testing::Journal;
using tembro::testing::RecordingDriver;
using tembro::testing::RecordingPort;
using tembro::testing::SentMessages;

// Only the name differs from the base driver. The registry finds drivers by String(), so two
// instances with equal names compete for one entry.
class NamedDriver : public RecordingDriver {
 public:
  explicit NamedDriver(std::string name) : name_(std::move(name)) {}
  std::string String() const override { return name_; }

 private:
  std::string name_;
};

TEST(Registry, RtMidiDriverRegistersItselfFirstAndLaterDriversReplaceByName) {
  // The RtMidi driver registers when the program starts, so it is the default.
  EXPECT_EQ(midilib::drivers::DefaultDriverName(), "rtmididrv");
  auto registered = midilib::drivers::Lookup("rtmididrv");
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->String(), "rtmididrv");

  // Two separate objects share the name "a", so comparing pointers shows which of them the
  // registry holds; comparing names could not.
  auto a1 = std::make_shared<NamedDriver>("a");
  auto a2 = std::make_shared<NamedDriver>("a");
  midilib::drivers::Register(a1);
  EXPECT_EQ(midilib::drivers::Lookup("a"), a1);
  midilib::drivers::Register(a2);
  EXPECT_EQ(midilib::drivers::Lookup("a"), a2);
  // Neither adding nor replacing a driver moves the default away from the one registered first.
  EXPECT_EQ(midilib::drivers::DefaultDriverName(), "rtmididrv");
  // An unknown name gives a null pointer rather than an error.
  EXPECT_EQ(midilib::drivers::Lookup("b"), nullptr);
}

TEST(SendTo, OpenPortIsNotReopenedAndBytesPassUnchanged) {
  auto journal = std::make_shared<Journal>();
  auto port = std::make_shared<RecordingPort>(journal);
  auto sender = midilib::SendTo(port);
  ASSERT_TRUE(sender) << sender.error().Text();
  // The port starts out open, so a count of 0 shows that SendTo checked its state before opening.
  EXPECT_EQ(port->opens, 0);

  const std::vector<Message> msgs = {
      {0x80, 0x3C, 0x00},                       // note off
      {0xC5, 0x10},                             // program change
      {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},     // system exclusive
      Message(std::vector<uint8_t>(40, 0x11)),  // long enough for the heap
  };
  // The sender returns an error object that converts to false on success, hence EXPECT_FALSE for a
  // message that went through.
  for (const auto& m : msgs) EXPECT_FALSE((*sender)(m));
  EXPECT_EQ(SentMessages(journal->Entries()), msgs);
}

TEST(SendTo, ClosedPortIsOpenedFirstAndItsFailureComesBackUnchanged) {
  auto journal = std::make_shared<Journal>();
  auto closed = std::make_shared<RecordingPort>(journal, "dev", 3, /*open=*/false);
  auto sender = midilib::SendTo(closed);
  ASSERT_TRUE(sender);
  EXPECT_EQ(closed->opens, 1);
  EXPECT_TRUE(closed->IsOpen());
  EXPECT_FALSE((*sender)(Message{0x90, 1, 2}));

  auto failing = std::make_shared<RecordingPort>(journal, "dev", 4, /*open=*/false);
  failing->openErr = platform::Error::New("cannot open dev");
  auto none = midilib::SendTo(failing);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().SameAs(failing->openErr));
}

TEST(SendTo, SenderKeepsThePortAndReportsItsErrors) {
  auto journal = std::make_shared<Journal>();
  auto port = std::make_shared<RecordingPort>(journal);
  auto sender = midilib::SendTo(port);
  ASSERT_TRUE(sender);
  // A weak pointer does not keep the port alive. Once the local owner is reset, the port survives
  // only if the sender shares ownership of it.
  std::weak_ptr<RecordingPort> weak = port;
  port.reset();
  ASSERT_FALSE(weak.expired());
  (void)weak.lock()->Close();
  EXPECT_TRUE(platform::Is((*sender)(Message{0x90, 1, 2}), midilib::drivers::ErrPortClosed()));
}

TEST(CloseErrors, Text) {
  const auto a = platform::Error::New("a");
  const auto b = platform::Error::New("b");
  EXPECT_EQ(midilib::rtmididrv::CloseErrors({}).Text(), "no errors");
  // An empty list converts to "no error" even though its text is not empty.
  EXPECT_FALSE(midilib::rtmididrv::CloseErrors({}).ToError());
  midilib::rtmididrv::CloseErrors two({a, b});
  EXPECT_EQ(two.Text(), "the following closing errors occured:\na\nb\n");
  const auto err = two.ToError();
  EXPECT_EQ(err.Text(), two.Text());
  // Joining the errors into one text does not hide them: a single member can still be found with
  // Is().
  EXPECT_TRUE(platform::Is(err, a));
}

TEST(RtMidiDriver, NameInputsAndCloseWithoutPorts) {
  auto drv = midilib::rtmididrv::New();
  EXPECT_EQ(drv->String(), "rtmididrv");
  EXPECT_FALSE(drv->Close());
  EXPECT_FALSE(drv->Close());
  auto ins = drv->Ins();
  ASSERT_FALSE(ins);
  EXPECT_EQ(ins.error().Text(), "rtmididrv: input ports are not supported");
}

// Without an ALSA sequencer and without a JACK server no MIDI layer answers:
// the failure names the default API's reason and nothing stays open.
TEST(RtMidiDriver, NoMidiLayerGivesTheDefaultApiFailure) {
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  // The value is copied because a later setenv may invalidate the pointer getenv returned. From
  // then on `old` only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tembro-no-such-server", 1), 0);
  auto drv = midilib::rtmididrv::New();
  auto port = drv->OpenVirtualOut("Tembro");
  // The environment is restored before any assertion on the result, because a failing ASSERT
  // leaves the test at once and later tests would inherit the changed variable.
  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Text(),
            "can't open default MIDI out: MidiOutAlsa::initialize: error creating ALSA sequencer "
            "client object.");
  EXPECT_FALSE(drv->Close());
}

}  // namespace
