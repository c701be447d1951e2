// The ALSA driver's parts that need no sequencer (the rest runs with the ALSA
// tests, on a real one): reading a port's address off its listed name, and
// the error of a sequencer that is not there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "deliver/layers/alsa/driver.h"

namespace {

TEST(AlsaDriverAddress, IsReadOffTheEndOfTheListedName) {
  struct Case {
    const char* name;
    bool found;
    int client;
    int port;
  };
  const Case cases[] = {
      {"FLUID Synth (1234):Synth input port (1234:0) 129:0", true, 129, 0},
      {"Midi Through:Midi Through Port-0 14:0", true, 14, 0},
      {"a:b 20:31", true, 20, 31},
      {"no address", false, 0, 0},
      {"a:b", false, 0, 0},
      {"a:b 12:", false, 0, 0},
      {"a:b :3", false, 0, 0},
      {"a:b 1:2:3", false, 0, 0},
      {"a:b -1:0", false, 0, 0},
      {"a:b 1x:0", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int client = -7;
    int port = -7;
    EXPECT_EQ(tembro::layers::alsa::AddressOf(c.name, &client, &port), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(client, c.client) << c.name;
      EXPECT_EQ(port, c.port) << c.name;
    }
  }
}

TEST(AlsaDriver, WithoutASequencerOpeningSaysSoAndKeepsNothing) {
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  auto drv = tembro::layers::alsa::New();
  auto port = drv->OpenVirtualOut("Tembro");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Text(),
            "can't open default MIDI out: cannot open the ALSA sequencer: No such file or "
            "directory");
  EXPECT_FALSE(drv->Close());
  auto connected = tembro::layers::alsa::ConnectedOut("Tembro destination", "out", 129, 0);
  EXPECT_TRUE(connected->Open());
  EXPECT_FALSE(connected->IsOpen());
}

}  // namespace
