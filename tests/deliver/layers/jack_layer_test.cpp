// The JACK layer on a private JACK server: the destinations it lists (other
// programs' MIDI inputs, never Tembro's own) and the ports it opens by their
// address.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/jack/jack_layer.h"
#include "deliver/layers/jack_receiver.h"
#include "deliver/layers/layer.h"
#include "deliver/layers/system/available.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tembro::layers::Destination;
using tembro::testing::JackReceiver;
using tembro::testing::UniqueName;

// The layer's destinations; fails the test when it cannot list.
std::vector<Destination> Listed(tembro::layers::Layer& layer) {
  auto listed = layer.Destinations();
  EXPECT_TRUE(listed) << listed.error().Text();
  return listed ? *listed : std::vector<Destination>{};
}

// Runs `fn` with JACK_DEFAULT_SERVER naming a server that is not there.
template <typename Fn>
void WithoutServer(Fn fn) {
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tembro-no-such-server", 1), 0);
  fn();
  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
}

TEST(IsOwnClient, TembroAndItsOwnClientsOnly) {
  struct Case {
    const char* client;
    bool own;
  };
  const Case cases[] = {
      {"Tembro", true},
      {"Tembro destination", true},
      {"Tembro synthesizer", true},
      {"Tembro-01", true},  // how JACK renames a second "Tembro"
      {"Tembrooo", false},
      {"tembro", false},
      {"My Tembro", false},
      {"Tembr", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tembro::layers::IsOwnClient(c.client), c.own) << c.client;
}

class JackLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { TEMBRO_SKIP_WITHOUT_JACK(); }
  std::shared_ptr<tembro::layers::jack::JackLayer> layer_ = tembro::layers::jack::NewLayer();
};

TEST_F(JackLayerTest, ListsOtherProgramsInputsByFullNameButNeverTembrosOwn) {
  EXPECT_EQ(layer_->Name(), "JACK");
  EXPECT_EQ(layer_->Kind(), tembro::layers::LayerKind::Jack);
  struct Case {
    std::string client;
    bool listed;
  };
  const std::vector<Case> cases = {
      {UniqueName("tembro-test-in"), true},
      {UniqueName("Tembrooo"), true},
      {UniqueName("Tembro"), false},
      {UniqueName("Tembro synthesizer"), false},
      {UniqueName("Tembro destination"), false},
  };
  std::vector<std::unique_ptr<JackReceiver>> inputs;
  for (const Case& c : cases) {
    inputs.push_back(std::make_unique<JackReceiver>(c.client));
    inputs.back()->OpenUnconnected();
  }
  // Tembro's own virtual port is an output: it is not a destination either.
  const std::string own = UniqueName("Tembro");
  auto port = layer_->OpenVirtualOut(own);
  ASSERT_TRUE(port) << port.error().Text();

  const auto listed = Listed(*layer_);
  for (const Case& c : cases) {
    const std::string full = c.client + ":in";
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&full](const Destination& d) { return d.name == full; });
    EXPECT_EQ(it != listed.end(), c.listed) << full;
    if (it != listed.end()) {
      EXPECT_EQ(*it, (Destination{full, "JACK", full}));
    }
  }
  for (const Destination& d : listed) {
    EXPECT_NE(d.name.rfind(own + ":", 0), 0u) << d.name;
    EXPECT_FALSE(tembro::layers::IsOwnClient(d.name.substr(0, d.name.find(':')))) << d.name;
  }
  EXPECT_FALSE(layer_->Close());
  EXPECT_FALSE((*port)->IsOpen()) << "Close leaves the virtual port open";
}

TEST_F(JackLayerTest, ADestinationOpenedByItsAddressGetsTheBytes) {
  JackReceiver destination;
  destination.OpenUnconnected();
  const auto listed = Listed(*layer_);
  const auto it = std::find_if(listed.begin(), listed.end(), [&destination](const Destination& d) {
    return d.name == destination.Name() + ":in";
  });
  ASSERT_NE(it, listed.end()) << "the receiver's input is not listed";

  auto made = layer_->DestinationOut(it->address);
  ASSERT_TRUE(made) << made.error().Text();
  auto port = *made;
  EXPECT_FALSE(port->IsOpen()) << "opened before Open";
  ASSERT_FALSE(port->Open());
  EXPECT_TRUE(port->IsOpen());
  ASSERT_TRUE(destination.Sync([&port](const Bytes& m) { (void)port->Send(m); }));

  const std::vector<Bytes> msgs = {
      {0x90, 0x3C, 0x64}, {0xC3, 0x05}, {0xE0, 0x00, 0x40}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}};
  for (const auto& m : msgs) EXPECT_FALSE(port->Send(m));
  ASSERT_TRUE(destination.WaitForCount(msgs.size()));
  EXPECT_TRUE(destination.WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(destination.Received(), msgs);

  // The layer does not keep it: its owner closes it.
  EXPECT_FALSE(layer_->Close());
  EXPECT_TRUE(port->IsOpen());
  EXPECT_FALSE(port->Close());
  EXPECT_TRUE(platform::Is(port->Send(msgs[0]), tembro::layers::ErrPortClosed()));
}

TEST_F(JackLayerTest, AnAddressThatIsNotThereDoesNotOpen) {
  const std::string gone = UniqueName("tembro-gone") + ":in";
  auto made = layer_->DestinationOut(gone);
  ASSERT_TRUE(made) << made.error().Text();
  const auto err = (*made)->Open();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "can't connect to JACK port \"" + gone + "\": there is no such port");
  EXPECT_FALSE((*made)->IsOpen());
  EXPECT_TRUE(platform::Is((*made)->Send(Bytes{0x90, 1, 1}), tembro::layers::ErrPortClosed()));
}

TEST_F(JackLayerTest, WithoutAServerNothingIsListedOrOpened) {
  WithoutServer([this] {
    const std::string want = "no JACK server is running under the name \"tembro-no-such-server\"";
    auto listed = layer_->Destinations();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().Text(), want);
    auto port = layer_->OpenVirtualOut("Tembro");
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().Text(), want);
    auto dest = layer_->DestinationOut("fluidsynth-midi:midi_00");
    ASSERT_TRUE(dest);
    const auto err = (*dest)->Open();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), want);
  });
}

// Without an ALSA sequencer the program's port lands on JACK, and the JACK
// layer is among those whose destinations are listed.
TEST_F(JackLayerTest, WithoutAnAlsaSequencerThePortOpensOnJack) {
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const std::string name = UniqueName("Tembro");
  auto opened = tembro::layers::OpenOnFirstLayer(name);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->layer->Kind(), tembro::layers::LayerKind::Jack);
  EXPECT_EQ(opened->layer->Name(), "JACK");
  JackReceiver receiver;
  ASSERT_TRUE(receiver.Connect(name + ":" + name));
  auto port = opened->port;
  ASSERT_TRUE(receiver.Sync([&port](const Bytes& m) { (void)port->Send(m); }));
  EXPECT_FALSE(opened->layer->Close());
  EXPECT_FALSE(port->IsOpen());

  std::vector<std::string> names;
  for (const auto& layer : tembro::layers::DestinationLayers()) names.push_back(layer->Name());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "JACK");
}

}  // namespace
