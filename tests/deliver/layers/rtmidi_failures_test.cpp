// The RtMidi layer's failure paths, with stand-in clients that report the
// failures a test scripts, as RtMidi reports them: to the error callback the
// layer installs, or by throwing.

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "deliver/layers/errors.h"
#include "deliver/layers/rtmidi/client.h"
#include "deliver/layers/rtmidi/rtmidi_layer.h"
#include "deliver/layers/rtmidi/rtmidi_port.h"

namespace {

using tembro::layers::rtmidi::ClientMaker;
using tembro::layers::rtmidi::MidiOutApi;
using ::testing::ElementsAre;

using Bytes = std::vector<unsigned char>;

// What the stand-in clients are to do and what was done to them.
struct Script {
  // Failure texts by call ("create", "openVirtualPort", "openPort",
  // "closePort", "sendMessage", "getPortCount", "getPortName 1", ...); a call
  // not listed succeeds. "create" fails every API; "create default" only
  // the API tried first.
  std::map<std::string, std::string> fail;
  bool throws = false;  // throw RtMidiError even with an error callback
  std::vector<std::string> ports = {"synth:in", "sampler:in"};

  std::vector<std::string> calls;
  std::vector<Bytes> sent;
  int alive = 0;  // clients not yet released
};

class FakeOut final : public MidiOutApi {
 public:
  explicit FakeOut(std::shared_ptr<Script> s) : s_(std::move(s)) { ++s_->alive; }
  ~FakeOut() override { --s_->alive; }

  void setErrorCallback(RtMidiErrorCallback callback, void* userData) override {
    callback_ = callback;
    userData_ = userData;
  }
  void openVirtualPort(const std::string& portName) override { call("openVirtualPort", portName); }
  void openPort(unsigned portNumber, const std::string&) override {
    call("openPort", std::to_string(portNumber));
  }
  void closePort() override { call("closePort", ""); }
  void sendMessage(const unsigned char* message, size_t size) override {
    if (call("sendMessage", "")) s_->sent.emplace_back(message, message + size);
  }
  unsigned getPortCount() override {
    return call("getPortCount", "") ? static_cast<unsigned>(s_->ports.size()) : 0;
  }
  std::string getPortName(unsigned portNumber) override {
    return call("getPortName " + std::to_string(portNumber), "") ? s_->ports.at(portNumber) : "";
  }
  void* Handle() override { return this; }

 private:
  // Records the call; reports its scripted failure and returns false, or
  // returns true.
  bool call(const std::string& name, const std::string& arg) {
    s_->calls.push_back(arg.empty() ? name : name + " " + arg);
    const auto it = s_->fail.find(name);
    if (it == s_->fail.end()) return true;
    if (s_->throws || callback_ == nullptr)
      throw RtMidiError(it->second, RtMidiError::DRIVER_ERROR);
    callback_(RtMidiError::DRIVER_ERROR, it->second, userData_);
    return false;
  }

  std::shared_ptr<Script> s_;
  RtMidiErrorCallback callback_ = nullptr;
  void* userData_ = nullptr;
};

std::shared_ptr<tembro::layers::rtmidi::RtMidiLayer> LayerFor(const std::shared_ptr<Script>& s) {
  return tembro::layers::rtmidi::MakeLayerWith(std::make_shared<const ClientMaker>(
      ClientMaker{[s](RtMidi::Api api, const std::string& clientName) {
        s->calls.push_back("create " + clientName);
        // The first compiled API is the one tried first (ALSA on Linux).
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        const bool isDefault = !apis.empty() && api == apis.front();
        for (const char* key : {"create", isDefault ? "create default" : "create other"}) {
          if (s->fail.count(key) != 0)
            throw RtMidiError(s->fail.at(key), RtMidiError::DRIVER_ERROR);
        }
        return std::unique_ptr<MidiOutApi>(std::make_unique<FakeOut>(s));
      }}));
}

TEST(RtMidiLayerFailures, OpeningTheVirtualPort) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> fail;
    bool throws;
    const char* want;
  };
  const Case cases[] = {
      {"no API makes a client",
       {{"create", "no MIDI layer"}},
       false,
       "can't open default MIDI out: no MIDI layer"},
      {"the virtual port is refused",
       {{"openVirtualPort", "no virtual ports"}},
       false,
       "can't open virtual out port: no virtual ports"},
      {"the virtual port is refused by an exception",
       {{"openVirtualPort", "thrown"}},
       true,
       "can't open virtual out port: thrown"},
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<Script>();
    s->fail = c.fail;
    s->throws = c.throws;
    auto layer = LayerFor(s);
    auto port = layer->OpenVirtualOut("Tembro");
    ASSERT_FALSE(port) << c.label;
    EXPECT_EQ(port.error().Text(), c.want) << c.label;
    EXPECT_EQ(s->alive, 0) << c.label << ": the client was not released";
    // Nothing was added to the layer's ports: closing it calls nothing.
    const size_t before = s->calls.size();
    EXPECT_FALSE(layer->Close()) << c.label;
    EXPECT_EQ(s->calls.size(), before) << c.label;
  }
}

TEST(RtMidiLayerFailures, WhereOnlyTheDefaultApiFailsAnotherOneIsUsed) {
  auto s = std::make_shared<Script>();
  s->fail = {{"create default", "no ALSA sequencer"}};
  auto port = LayerFor(s)->OpenVirtualOut("Tembro");
  ASSERT_TRUE(port) << port.error().Text();
  EXPECT_THAT(s->calls, ElementsAre("create Tembro", "create Tembro", "openVirtualPort Tembro"));
  EXPECT_EQ(s->alive, 1);
}

TEST(RtMidiLayerFailures, SendingKeepsThePortOpen) {
  auto s = std::make_shared<Script>();
  auto layer = LayerFor(s);
  auto port = layer->OpenVirtualOut("Tembro");
  ASSERT_TRUE(port) << port.error().Text();
  auto* rt = dynamic_cast<tembro::layers::rtmidi::RtMidiPort*>(port->get());
  ASSERT_NE(rt, nullptr);
  const Bytes note = {0x90, 0x3C, 0x40};
  const Bytes sysex = {0xF0, 0x7D, 0x01, 0xF7};

  EXPECT_FALSE((*port)->Send(note));
  s->fail = {{"sendMessage", "ring buffer full"}};
  auto failed = (*port)->Send(note);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.Text(), "could not send message to MIDI out -1 (Tembro): ring buffer full");
  auto failedSysEx = rt->SendSysEx(sysex);
  ASSERT_TRUE(failedSysEx);
  EXPECT_EQ(failedSysEx.Text(),
            "could not send sysex message to MIDI out -1 (Tembro): ring buffer full");
  s->throws = true;
  auto thrown = (*port)->Send(note);
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown.Text(), "could not send message to MIDI out -1 (Tembro): ring buffer full");

  // A failed send changes nothing: the next one goes out.
  EXPECT_TRUE((*port)->IsOpen());
  s->fail.clear();
  EXPECT_FALSE(rt->SendSysEx(sysex));
  EXPECT_THAT(s->sent, ElementsAre(note, sysex));
}

TEST(RtMidiLayerFailures, AFailedCloseStillClosesAndTheLayerClosesTheOthers) {
  auto s = std::make_shared<Script>();
  auto layer = LayerFor(s);
  auto a = layer->OpenVirtualOut("A");
  auto b = layer->OpenVirtualOut("B");
  ASSERT_TRUE(a && b);
  s->calls.clear();
  s->fail = {{"closePort", "server gone"}};

  const auto err = layer->Close();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "can't close MIDI out -1 (A): server gone");
  EXPECT_THAT(s->calls, ElementsAre("closePort", "closePort"));
  EXPECT_EQ(s->alive, 0) << "a client was kept after its failed close";
  for (const auto& port : {*a, *b}) {
    EXPECT_FALSE(port->IsOpen()) << port->String();
    EXPECT_TRUE(platform::Is(port->Send(Bytes{0x90, 1, 1}), tembro::layers::ErrPortClosed()));
    EXPECT_FALSE(port->Close()) << port->String() << ": closing again does nothing";
  }
  EXPECT_FALSE(layer->Close());
  EXPECT_THAT(s->calls, ElementsAre("closePort", "closePort"));
}

// Every API the layer may use is listed through a client of its own, which is
// released; a name that cannot be read is left out, and so are Tembro's own
// clients' ports.
TEST(RtMidiLayerFailures, ListingTheDestinations) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> fail;
    const char* want;  // the error, or "" for a list
  };
  const Case cases[] = {
      {"no client", {{"create", "no MIDI layer"}}, "can't open default MIDI out: no MIDI layer"},
      {"no count", {{"getPortCount", "no answer"}}, "can't get number of out ports: no answer"},
      {"one name missing", {{"getPortName 1", "gone meanwhile"}}, ""},
  };
  const auto apis = tembro::layers::rtmidi::Client::Apis(true);
  ASSERT_FALSE(apis.empty());
  for (const Case& c : cases) {
    auto s = std::make_shared<Script>();
    s->ports = {"synth:in", "sampler:in", "Tembro:Tembro 128:0", "Tembro destination:out 130:0",
                "Tembrooo:in"};
    s->fail = c.fail;
    auto listed = LayerFor(s)->Destinations();
    EXPECT_EQ(s->alive, 0) << c.label << ": a listing client was not released";
    if (*c.want != '\0') {
      ASSERT_FALSE(listed) << c.label;
      EXPECT_EQ(listed.error().Text(), c.want) << c.label;
      continue;
    }
    ASSERT_TRUE(listed) << c.label << ": " << listed.error().Text();
    std::vector<tembro::layers::Destination> want;
    for (auto api : apis) {
      const std::string layer = tembro::layers::rtmidi::LayerName(api);
      want.push_back({"synth:in", layer, "synth:in"});
      want.push_back({"Tembrooo:in", layer, "Tembrooo:in"});
    }
    EXPECT_EQ(*listed, want) << c.label;
  }
}

TEST(RtMidiLayerFailures, OpeningADestination) {
  struct Case {
    const char* label;
    const char* address;
    std::map<std::string, std::string> fail;
    const char* want;
  };
  const Case cases[] = {
      {"no client",
       "sampler:in",
       {{"create", "no MIDI layer"}},
       "can't open default MIDI out: no MIDI layer"},
      {"the device refuses",
       "sampler:in",
       {{"openPort", "device busy"}},
       "can't open MIDI out port 1 (sampler:in): device busy"},
      {"not there", "gone:in", {}, "can't open MIDI out port (gone:in): it is not there"},
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<Script>();
    auto layer = LayerFor(s);
    auto made = layer->DestinationOut(c.address);
    ASSERT_TRUE(made) << c.label << ": " << made.error().Text();
    const auto port = *made;
    EXPECT_FALSE(port->IsOpen()) << c.label;
    EXPECT_TRUE(s->calls.empty()) << c.label << ": a client was made before Open";
    s->fail = c.fail;
    const auto err = port->Open();
    ASSERT_TRUE(err) << c.label;
    EXPECT_EQ(err.Text(), c.want) << c.label;
    EXPECT_FALSE(port->IsOpen()) << c.label;
    EXPECT_EQ(s->alive, 0) << c.label << ": the client was not released";
  }
  // Once the device answers, the port opens on the index it has now; the
  // layer does not keep it.
  auto s = std::make_shared<Script>();
  auto layer = LayerFor(s);
  auto port = *layer->DestinationOut("sampler:in");
  s->ports = {"new:in", "synth:in", "sampler:in"};
  EXPECT_FALSE(port->Open());
  EXPECT_TRUE(port->IsOpen());
  EXPECT_EQ(s->calls.back(), "openPort 2");
  EXPECT_FALSE(layer->Close());
  EXPECT_TRUE(port->IsOpen());
  EXPECT_FALSE(port->Close());
  EXPECT_EQ(s->calls.back(), "closePort");
  EXPECT_EQ(s->alive, 0);
}

// Without an ALSA sequencer and without a JACK server no MIDI layer answers:
// the failure names the first API's reason and nothing stays open.
TEST(RtMidiLayer, NoMidiLayerGivesTheFirstApisFailure) {
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tembro-no-such-server", 1), 0);
  auto layer = tembro::layers::rtmidi::MakeLayer();
#ifdef __SANITIZE_ADDRESS__
  // RtMidi's JACK output keeps the ring buffer it made when no JACK server
  // answers (the RtMidi object itself is freed): RtMidi's leak, not ours.
  __lsan_disable();
#endif
  auto port = layer->OpenVirtualOut("Tembro");
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Text(),
            "can't open default MIDI out: MidiOutAlsa::initialize: error creating ALSA sequencer "
            "client object.");
  EXPECT_EQ(layer->Name(), "ALSA");
  EXPECT_EQ(layer->Kind(), tembro::layers::LayerKind::Alsa);
  EXPECT_FALSE(layer->Close());
}

}  // namespace
