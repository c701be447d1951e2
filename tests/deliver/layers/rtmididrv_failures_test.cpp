// The RtMidi driver's failure paths, with stand-in clients that report the
// failures a test scripts, as RtMidi reports them: to the error callback the
// driver installs, or by throwing.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/rtmidi/client.h"
#include "deliver/layers/rtmidi/driver.h"
#include "deliver/layers/rtmidi/out.h"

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
  // The position in this list is the port number that getPortName and openPort use.
  std::vector<std::string> ports = {"synth:in", "sampler:in"};

  // Holds failed calls too, since a call is logged before its failure is looked up.
  std::vector<std::string> calls;
  std::vector<Bytes> sent;
  int alive = 0;  // clients not yet released
};

// Clients share the script with the test and read it afresh on each call, so a test can make a
// live client start or stop failing.
class FakeOut final : public MidiOutApi {
 public:
  // A scripted "create" failure throws before this constructor runs, so `alive` counts only
  // clients that were really made.
  explicit FakeOut(std::shared_ptr<Script> s) : s_(std::move(s)) { ++s_->alive; }
  ~FakeOut() override { --s_->alive; }

  void setErrorCallback(RtMidiErrorCallback callback, void* userData) override {
    callback_ = callback;
    userData_ = userData;
  }
  void openVirtualPort(const std::string& portName) override { call("openVirtualPort", portName); }
  // The number goes into the log ("openPort 1"), but the failure is looked up under plain
  // "openPort", whichever port is opened.
  void openPort(unsigned portNumber, const std::string&) override {
    call("openPort", std::to_string(portNumber));
  }
  void closePort() override { call("closePort", ""); }
  void sendMessage(const unsigned char* message, size_t size) override {
    // Only messages whose call succeeded are kept, so `sent` shows what would have gone out.
    if (call("sendMessage", "")) s_->sent.emplace_back(message, message + size);
  }
  unsigned getPortCount() override {
    // A reported failure also returns 0, so the caller can tell it from an empty list only by what
    // reached its error callback.
    return call("getPortCount", "") ? static_cast<unsigned>(s_->ports.size()) : 0;
  }
  std::string getPortName(unsigned portNumber) override {
    // Here the number is part of the lookup key, so a single name can fail while the others are
    // still read.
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
    // Without a callback the failure can only be thrown. With one, the call returns normally after
    // reporting, so the driver has to notice the error through its callback.
    if (s_->throws || callback_ == nullptr)
      throw RtMidiError(it->second, RtMidiError::DRIVER_ERROR);
    callback_(RtMidiError::DRIVER_ERROR, it->second, userData_);
    return false;
  }

  std::shared_ptr<Script> s_;
  RtMidiErrorCallback callback_ = nullptr;
  void* userData_ = nullptr;
};

// The maker keeps a share of the script and consults it at each creation, so failures can be set
// after the driver exists.
std::shared_ptr<tembro::layers::rtmidi::Driver> DriverFor(const std::shared_ptr<Script>& s) {
  return tembro::layers::rtmidi::NewWith(std::make_shared<const ClientMaker>(
      ClientMaker{[s](RtMidi::Api api, const std::string& clientName) {
        s->calls.push_back("create " + clientName);
        // The first compiled API is the one tried first (ALSA on Linux).
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        const bool isDefault = !apis.empty() && api == apis.front();
        // The API tried first is checked against "create" and "create default", the others against
        // "create" and "create other". A match throws, because no client exists yet that could
        // hold an error callback.
        for (const char* key : {"create", isDefault ? "create default" : "create other"}) {
          if (s->fail.count(key) != 0)
            throw RtMidiError(s->fail.at(key), RtMidiError::DRIVER_ERROR);
        }
        return std::unique_ptr<MidiOutApi>(std::make_unique<FakeOut>(s));
      }}));
}

TEST(RtMidiDriverFailures, OpeningTheVirtualPort) {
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
    // Matters only for the virtual port cases; a failed creation throws whatever this flag says.
    s->throws = c.throws;
    auto drv = DriverFor(s);
    auto port = drv->OpenVirtualOut("Tembro");
    ASSERT_FALSE(port) << c.label;
    EXPECT_EQ(port.error().Text(), c.want) << c.label;
    // The driver is still alive at this point, so a zero count shows that it did not hold on to
    // the client of the failed open.
    EXPECT_EQ(s->alive, 0) << c.label << ": the client was not released";
    // Nothing was added to the driver's ports: closing it calls nothing.
    const size_t before = s->calls.size();
    EXPECT_FALSE(drv->Close()) << c.label;
    EXPECT_EQ(s->calls.size(), before) << c.label;
  }
}

TEST(RtMidiDriverFailures, WhereOnlyTheDefaultApiFailsAnotherOneIsUsed) {
  auto s = std::make_shared<Script>();
  s->fail = {{"create default", "no ALSA sequencer"}};
  auto port = DriverFor(s)->OpenVirtualOut("Tembro");
  ASSERT_TRUE(port) << port.error().Text();
  // The first "create" is the failed attempt with the default API, the second the one that worked.
  // This needs an RtMidi built with at least two APIs.
  EXPECT_THAT(s->calls, ElementsAre("create Tembro", "create Tembro", "openVirtualPort Tembro"));
  // The test keeps no handle on the driver, yet the client stays alive with the port.
  EXPECT_EQ(s->alive, 1);
}

TEST(RtMidiDriverFailures, SendingKeepsThePortOpen) {
  auto s = std::make_shared<Script>();
  auto drv = DriverFor(s);
  auto port = drv->OpenVirtualOut("Tembro");
  ASSERT_TRUE(port) << port.error().Text();
  // SendSysEx is reached through the concrete type; the pointer is borrowed and valid only while
  // `port` holds the object.
  auto* rt = dynamic_cast<tembro::layers::rtmidi::out*>(port->get());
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
  // The same failure now arrives as an exception instead of through the callback, and the text has
  // to come out the same.
  s->throws = true;
  auto thrown = (*port)->Send(note);
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown.Text(), "could not send message to MIDI out -1 (Tembro): ring buffer full");

  // A failed send changes nothing: the next one goes out.
  EXPECT_TRUE((*port)->IsOpen());
  // `throws` stays set, but it has no effect once no failure is listed for the call.
  s->fail.clear();
  EXPECT_FALSE(rt->SendSysEx(sysex));
  // Five sends were tried; the three failed ones in the middle left nothing behind.
  EXPECT_THAT(s->sent, ElementsAre(note, sysex));
}

TEST(RtMidiDriverFailures, AFailedCloseStillClosesAndTheDriverClosesTheOthers) {
  auto s = std::make_shared<Script>();
  auto drv = DriverFor(s);
  auto a = drv->OpenVirtualOut("A");
  auto b = drv->OpenVirtualOut("B");
  ASSERT_TRUE(a && b);
  // Drops the entries from creating and opening, so the checks below see only what closing does.
  s->calls.clear();
  s->fail = {{"closePort", "server gone"}};

  const auto err = drv->Close();
  ASSERT_TRUE(err);
  // The driver goes on after the first failure and gathers one line per port, in the order they
  // were opened. Virtual ports have the number -1.
  EXPECT_EQ(err.Text(),
            "the following closing errors occured:\n"
            "can't close MIDI out -1 (A): server gone\n"
            "can't close MIDI out -1 (B): server gone\n");
  EXPECT_THAT(s->calls, ElementsAre("closePort", "closePort"));
  EXPECT_EQ(s->alive, 0) << "a client was kept after its failed close";
  for (const auto& port : {*a, *b}) {
    EXPECT_FALSE(port->IsOpen()) << port->String();
    EXPECT_EQ(port->Underlying(), nullptr) << port->String();
    EXPECT_TRUE(platform::Is(port->Send(Bytes{0x90, 1, 1}), tembro::layers::ErrPortClosed()));
    EXPECT_FALSE(port->Close()) << port->String() << ": closing again does nothing";
  }
  // The closePort failure is still scripted, so a result without error, together with the
  // unchanged log, shows that no client was asked to close again.
  EXPECT_FALSE(drv->Close());
  EXPECT_THAT(s->calls, ElementsAre("closePort", "closePort"));
}

TEST(RtMidiDriverFailures, ListingThePorts) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> fail;
    const char* want;  // the error, or "" for a list
  };
  // Failing to close the listing client fails the whole listing, whereas one unreadable name does
  // not. An empty `want` marks the case that expects a list.
  const Case cases[] = {
      {"no client", {{"create", "no MIDI layer"}}, "can't open default MIDI out: no MIDI layer"},
      {"no count", {{"getPortCount", "no answer"}}, "can't get number of out ports: no answer"},
      {"the enumeration client does not close",
       {{"closePort", "server gone"}},
       "can't close default MIDI out: server gone"},
      {"one name missing", {{"getPortName 1", "gone meanwhile"}}, ""},
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<Script>();
    s->fail = c.fail;
    auto outs = DriverFor(s)->Outs();
    // The returned ports hold no client of their own: none is alive once the listing is done.
    EXPECT_EQ(s->alive, 0) << c.label << ": the enumeration client was not released";
    if (*c.want != '\0') {
      ASSERT_FALSE(outs) << c.label;
      EXPECT_EQ(outs.error().Text(), c.want) << c.label;
      continue;
    }
    ASSERT_TRUE(outs) << c.label << ": " << outs.error().Text();
    ASSERT_EQ(outs->size(), 2u) << c.label;
    EXPECT_EQ((*outs)[0]->String(), "synth:in");
    // The port with the unreadable name keeps its place; leaving it out would shift later ports
    // away from their device numbers.
    EXPECT_EQ((*outs)[1]->String(), "") << "a name that cannot be read is empty";
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ((*outs)[i]->Number(), i);
      EXPECT_FALSE((*outs)[i]->IsOpen());
    }
  }
}

TEST(RtMidiDriverFailures, OpeningADevicePort) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> fail;
    const char* want;
  };
  const Case cases[] = {
      {"no client", {{"create", "no MIDI layer"}}, "can't open default MIDI out: no MIDI layer"},
      {"the device refuses",
       {{"openPort", "device busy"}},
       "can't open MIDI out port 1 (sampler:in): device busy"},
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<Script>();
    auto drv = DriverFor(s);
    auto outs = drv->Outs();
    ASSERT_TRUE(outs) << c.label << ": " << outs.error().Text();
    ASSERT_EQ(outs->size(), 2u);
    // Index 1 is "sampler:in", which is where the number and name in the expected error come from.
    const auto port = (*outs)[1];
    // Set only after the listing, because Outs makes a client as well and a "create" failure would
    // already stop it there.
    s->fail = c.fail;
    s->calls.clear();
    const auto err = port->Open();
    ASSERT_TRUE(err) << c.label;
    EXPECT_EQ(err.Text(), c.want) << c.label;
    EXPECT_FALSE(port->IsOpen()) << c.label;
    EXPECT_EQ(s->alive, 0) << c.label << ": the client was not released";
    // Not among the driver's ports: closing the driver calls nothing.
    const size_t before = s->calls.size();
    EXPECT_FALSE(drv->Close()) << c.label;
    EXPECT_EQ(s->calls.size(), before) << c.label;

    // Once the device answers, the port opens and the driver closes it.
    s->fail.clear();
    // The same port object is opened again, so a failed Open must leave it in a state that allows
    // another try.
    EXPECT_FALSE(port->Open()) << c.label;
    EXPECT_TRUE(port->IsOpen()) << c.label;
    EXPECT_EQ(s->calls.back(), "openPort 1");
    // Unlike after the failed open, the driver now counts this port among its own, and closing the
    // driver reaches the device.
    EXPECT_FALSE(drv->Close()) << c.label;
    EXPECT_EQ(s->calls.back(), "closePort");
    EXPECT_FALSE(port->IsOpen()) << c.label;
  }
}

}  // namespace
