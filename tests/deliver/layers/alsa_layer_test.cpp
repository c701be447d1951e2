// The ALSA layer's parts that need no sequencer (the rest runs with the ALSA
// tests, on a real one): which addresses it takes, and the errors of a
// sequencer that is not there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "deliver/layers/alsa/alsa_layer.h"
#include "deliver/layers/errors.h"

namespace {

TEST(AlsaLayer, NameAndKind) {
  auto layer = tembro::layers::alsa::MakeLayer();
  EXPECT_EQ(layer->Name(), "ALSA");
  EXPECT_EQ(layer->Kind(), tembro::layers::LayerKind::Alsa);
}

// An address is taken when it is two unsigned numbers with exactly one colon between them: "20:31"
// passes, while "12:" lacks the port, "1x:0" has a stray character after its digits and "1:2:3"
// has a colon too many.
TEST(AlsaLayer, DestinationAddressesAreClientColonPort) {
  struct Case {
    const char* address;
    bool taken;
  };
  const Case cases[] = {
      {"129:0", true}, {"14:0", true},  {"20:31", true}, {"", false},
      {"129", false},  {"12:", false},  {":3", false},   {"1:2:3", false},
      {"-1:0", false}, {"1x:0", false}, {"a:b", false},  {"Midi Through:0", false},
  };
  auto layer = tembro::layers::alsa::MakeLayer();
  for (const Case& c : cases) {
    auto port = layer->DestinationOut(c.address);
    EXPECT_EQ(static_cast<bool>(port), c.taken) << c.address;
    // Making the port needs no sequencer and leaves it closed; connecting waits for Open.
    if (port) {
      EXPECT_FALSE((*port)->IsOpen()) << c.address << ": opened before Open";
    } else {
      EXPECT_EQ(port.error().Text(),
                std::string("not an ALSA port address: \"") + c.address + "\"");
    }
  }
}

TEST(AlsaLayer, WithoutASequencerNothingOpensOrIsListed) {
  struct stat st {};
  // The expected text ends in the system's message for a missing file, so it holds only where the
  // sequencer's device node is absent.
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const std::string want =
      "can't open default MIDI out: cannot open the ALSA sequencer: No such file or directory";
  auto layer = tembro::layers::alsa::MakeLayer();
  auto port = layer->OpenVirtualOut("Tembro");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Text(), want);
  auto listed = layer->Destinations();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Text(), want);
  // An error converts to true, so false means Close succeeded, though no port was ever opened.
  EXPECT_FALSE(layer->Close());
  // The address is well formed, so the port is made; the missing sequencer shows only at Open, and
  // after that failure Send reports a closed port.
  auto connected = layer->DestinationOut("129:0");
  ASSERT_TRUE(connected);
  const auto err = (*connected)->Open();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), want);
  EXPECT_FALSE((*connected)->IsOpen());
  EXPECT_TRUE(platform::Is((*connected)->Send(std::vector<uint8_t>{0x90, 1, 1}),
                           tembro::layers::ErrPortClosed()));
}

}  // namespace
