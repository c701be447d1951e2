/*
 * Checks the driver registry, the error that gathers failures from closing, and the RtMidi driver
 * where no port can open. The registry is shared by the whole process: the RtMidi driver is in it
 * before the first test runs, and the drivers registered here are not taken out again. The last
 * test needs a machine without an ALSA sequencer and changes JACK_DEFAULT_SERVER for the length of
 * one open.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/recording_port.h"
#include "deliver/layers/registry.h"
#include "deliver/layers/rtmidi/driver.h"

namespace {

using midilib::Message;
using tembro::testing::Journal;
using tembro::testing::RecordingDriver;
using tembro::testing::RecordingPort;
using tembro::testing::SentMessages;

// A recording driver whose name the test picks, since the registry finds drivers by what String()
// returns.
class NamedDriver : public RecordingDriver {
 public:
  explicit NamedDriver(std::string name) : name_(std::move(name)) {}
  std::string String() const override { return name_; }

 private:
  std::string name_;
};

TEST(Registry, RtMidiDriverRegistersItselfFirstAndLaterDriversReplaceByName) {
  // The RtMidi driver registers when the program starts, so it is the default.
  EXPECT_EQ(tembro::layers::DefaultDriverName(), "rtmididrv");
  auto registered = tembro::layers::Lookup("rtmididrv");
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->String(), "rtmididrv");

  // Two objects under one name, so comparing pointers shows which one the registry holds.
  auto a1 = std::make_shared<NamedDriver>("a");
  auto a2 = std::make_shared<NamedDriver>("a");
  tembro::layers::Register(a1);
  EXPECT_EQ(tembro::layers::Lookup("a"), a1);
  tembro::layers::Register(a2);
  EXPECT_EQ(tembro::layers::Lookup("a"), a2);
  EXPECT_EQ(tembro::layers::DefaultDriverName(), "rtmididrv");
  EXPECT_EQ(tembro::layers::Lookup("b"), nullptr);
}

TEST(CloseErrors, Text) {
  const auto a = platform::Error::New("a");
  const auto b = platform::Error::New("b");
  EXPECT_EQ(tembro::layers::rtmidi::CloseErrors({}).Text(), "no errors");
  // An empty list still has a text but converts to no error, so closing without failures reports
  // none.
  EXPECT_FALSE(tembro::layers::rtmidi::CloseErrors({}).ToError());
  tembro::layers::rtmidi::CloseErrors two({a, b});
  EXPECT_EQ(two.Text(), "the following closing errors occured:\na\nb\n");
  const auto err = two.ToError();
  EXPECT_EQ(err.Text(), two.Text());
  // The combined error keeps its parts, so Is still finds the first one inside it.
  EXPECT_TRUE(platform::Is(err, a));
}

TEST(RtMidiDriver, NameInputsAndCloseWithoutPorts) {
  auto drv = tembro::layers::rtmidi::New();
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
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tembro-no-such-server", 1), 0);
  auto drv = tembro::layers::rtmidi::New();
  auto port = drv->OpenVirtualOut("Tembro");
  // Put back before the result is asserted: a failing ASSERT returns at once and would leave the
  // made-up server name to later tests.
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
