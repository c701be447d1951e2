// The player on the private JACK server, as other software sees it: its port
// under its name, and a chosen MIDI destination that gets what the port
// carries, byte for byte, until another choice silences it.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/jack_receiver.h"
#include "play/outlet.h"
#include "player/open_player.h"
#include "support/note_off_burst.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using tembro::layers::Destination;
using tembro::player::Choice;
using tembro::player::Player;
using tembro::testing::JackReceiver;

std::vector<Destination> List(Player& routing) {
  std::promise<std::vector<Destination>> got;
  routing.ListDestinations([&got](std::vector<Destination> d) { got.set_value(std::move(d)); });
  auto f = got.get_future();
  if (f.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the list did not come";
    return {};
  }
  return f.get();
}

// Chooses and waits for the answer: (choice in force, error).
std::pair<Choice, std::string> ChooseAndWait(Player& routing, Choice c) {
  auto got = std::make_shared<std::promise<std::pair<Choice, std::string>>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  platform::Subscription listening = routing.OnChoice([got, answered](Choice now, std::string err) {
    if (!answered->exchange(true)) got->set_value({std::move(now), std::move(err)});
  });
  routing.Choose(std::move(c));
  auto f = got->get_future();
  if (f.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to the choice";
    return {};
  }
  return f.get();
}

TEST(PlayerJack, ADestinationGetsTheStreamByteExactBesideThePort) {
  TEMBRO_SKIP_WITHOUT_JACK();
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the driver uses ALSA on this machine";
  const std::string name = tembro::testing::UniqueName("Tembro");
  tembro::player::PlayerOptions opt;
  opt.synth.audio = tembro::synth::Audio::Offline;
  auto made = tembro::player::OpenPlayer(name, opt);
  ASSERT_TRUE(made) << made.error().Text();
  Player& routing = **made;
  tembro::play::Outlet& out = routing.Outlet();

  JackReceiver atPort;
  ASSERT_TRUE(atPort.Connect(name + ":" + name));
  JackReceiver monitor;
  monitor.OpenUnconnected();
  const std::string address = monitor.Name() + ":in";
  const Destination dest{address, "JACK", address};

  // Listed afresh: the monitor's input is there; the port's own client never is.
  const auto listed = List(routing);
  EXPECT_NE(std::find(listed.begin(), listed.end(), dest), listed.end());
  for (const auto& d : listed) EXPECT_NE(d.name.rfind(name + ":", 0), 0U) << d.name;

  const auto [now, error] = ChooseAndWait(routing, Choice{Choice::Kind::Destination, dest});
  ASSERT_EQ(error, "");
  EXPECT_EQ(now.kind, Choice::Kind::Destination);
  EXPECT_EQ(now.destination, dest);

  const auto send = [&out](const Bytes& m) {
    const midilib::Message msg(m);
    out.Send(std::span<const midilib::Message>(&msg, 1));
  };
  ASSERT_TRUE(atPort.Sync(send));
  ASSERT_TRUE(monitor.Sync(send));

  const std::vector<Bytes> events{{0xC0, 5},     {0x90, 60, 100},
                                  {0xB0, 7, 90}, {0xE0, 0, 0x40},
                                  {0x80, 60, 0}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}};
  for (const Bytes& m : events) send(m);
  out.Silence();
  std::vector<Bytes> want = events;
  for (const auto& m : tembro::support::Silence()) want.emplace_back(m.begin(), m.end());
  for (JackReceiver* r : {&atPort, &monitor}) {
    SCOPED_TRACE(r == &atPort ? "the port" : "the destination");
    ASSERT_TRUE(r->WaitForCount(want.size())) << r->Received().size() << " arrived";
    EXPECT_TRUE(r->WaitQuiet()) << "messages kept arriving";
    EXPECT_EQ(r->Received(), want);
  }

  // Another choice releases the destination (a Note Off for every key) and
  // sends it nothing more; the port goes on.
  EXPECT_EQ(ChooseAndWait(routing, Choice{}).first.kind, Choice::Kind::PortOnly);
  send({0x90, 62, 100});
  std::vector<Bytes> portWant = want;
  portWant.push_back({0x90, 62, 100});
  ASSERT_TRUE(atPort.WaitForCount(portWant.size()));
  EXPECT_TRUE(atPort.WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(atPort.Received(), portWant);
  std::vector<Bytes> monitorWant = want;
  for (const auto& m : tembro::support::NoteOffBurst())
    monitorWant.emplace_back(m.begin(), m.end());
  ASSERT_TRUE(monitor.WaitForCount(monitorWant.size()));
  EXPECT_TRUE(monitor.WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(monitor.Received(), monitorWant);

  // A destination that has gone is refused; the choice stays.
  const auto [stay, refusal] = ChooseAndWait(
      routing, Choice{Choice::Kind::Destination, {"tembro-gone:in", "JACK", "tembro-gone:in"}});
  EXPECT_EQ(stay.kind, Choice::Kind::PortOnly);
  EXPECT_EQ(refusal, "it is no longer there");
}

}  // namespace
