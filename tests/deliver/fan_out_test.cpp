// The fan-out to the port and the second target: the same stream to both,
// one silence for all, a switch that cuts cleanly, and a held target that
// holds nobody else.
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/fan_out.h"
#include "deliver/port_target.h"
#include "deliver/scripted_port.h"
#include "deliver/silence.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using midilib::Message;
using tembro::deliver::FanOut;
using tembro::deliver::NoteOffBurst;
using tembro::deliver::PortTarget;
using tembro::deliver::SilenceBlock;
using tembro::testing::ScriptedPort;
using Mode = ScriptedPort::Mode;

std::vector<Message> Notes(uint8_t from, uint8_t count) {
  std::vector<Message> v;
  for (uint8_t i = 0; i < count; ++i) v.push_back(Message{0x91, uint8_t(from + i), 90});
  return v;
}

std::vector<Message> Concat(std::vector<Message> a, const std::vector<Message>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// No stall is declared while a test holds a port.
tembro::deliver::PortTargetOptions Patient() {
  return tembro::deliver::PortTargetOptions{.capacity = 16384, .stallAfter = 1h, .retryEvery = 1s};
}

struct Rig {
  std::shared_ptr<ScriptedPort> portEnd = std::make_shared<ScriptedPort>();
  std::shared_ptr<ScriptedPort> aEnd = std::make_shared<ScriptedPort>();
  std::shared_ptr<ScriptedPort> bEnd = std::make_shared<ScriptedPort>();
  FanOut out{std::make_shared<PortTarget>("port", "tembro-test-p", portEnd, Patient(), nullptr)};
  std::shared_ptr<PortTarget> Target(const std::shared_ptr<ScriptedPort>& end) {
    return std::make_shared<PortTarget>("destination", "tembro-test-d", end, Patient(), nullptr);
  }
};

TEST(FanOut, EveryTargetGetsTheSameStreamAndTheSameSilence) {
  Rig rig;
  ASSERT_EQ(rig.out.Switch(rig.Target(rig.aEnd)), nullptr);
  rig.out.Send(Notes(1, 3));
  rig.out.Silence();
  rig.out.Send(Notes(9, 1));
  ASSERT_TRUE(rig.out.Flush(Clock::now() + 10s));
  const auto want = Concat(Concat(Notes(1, 3), SilenceBlock()), Notes(9, 1));
  EXPECT_EQ(rig.portEnd->Got(), want);
  EXPECT_EQ(rig.aEnd->Got(), want);
}

// After a switch the new target gets exactly what follows it; the old one
// the note-offs of its release and then nothing. The port carries everything.
TEST(FanOut, ASwitchCutsBetweenTwoMessages) {
  Rig rig;
  (void)rig.out.Switch(rig.Target(rig.aEnd));
  rig.out.Send(Notes(1, 2));
  ASSERT_TRUE(rig.out.Flush(Clock::now() + 10s));
  auto old = rig.out.Switch(rig.Target(rig.bEnd));
  ASSERT_NE(old, nullptr);
  rig.out.Send(Notes(5, 2));
  EXPECT_TRUE(old->Close(Clock::now() + 10s));
  ASSERT_TRUE(rig.out.Flush(Clock::now() + 10s));
  EXPECT_EQ(rig.aEnd->Got(), Concat(Notes(1, 2), NoteOffBurst()));
  EXPECT_EQ(rig.aEnd->Closes(), 1);
  EXPECT_EQ(rig.bEnd->Got(), Notes(5, 2));
  EXPECT_EQ(rig.portEnd->Got(), Concat(Notes(1, 2), Notes(5, 2)));
}

// A second target whose port does not return holds neither the sender nor
// the port: sends and silences return while it is stuck, and the port gets
// all of them.
TEST(FanOut, AHeldTargetHoldsNobodyElse) {
  Rig rig;
  (void)rig.out.Switch(rig.Target(rig.aEnd));
  rig.aEnd->SetMode(Mode::Hold);
  rig.out.Send(Notes(1, 1));
  ASSERT_TRUE(rig.aEnd->WaitCalls(1));
  ASSERT_TRUE(rig.out.Port()->Flush(Clock::now() + 10s));
  for (int i = 0; i < 5; ++i) {
    rig.out.Send(Notes(10, 4));
    ASSERT_TRUE(rig.out.Port()->Flush(Clock::now() + 10s));
    rig.out.Silence();
    ASSERT_TRUE(rig.out.Port()->Flush(Clock::now() + 10s));
  }
  std::vector<Message> want = Notes(1, 1);
  for (int i = 0; i < 5; ++i) want = Concat(Concat(want, Notes(10, 4)), SilenceBlock());
  EXPECT_EQ(rig.portEnd->Got(), want);
  EXPECT_TRUE(rig.aEnd->Got().empty());
  rig.aEnd->SetMode(Mode::Accept);
  ASSERT_TRUE(rig.out.Flush(Clock::now() + 10s));
  // It was only held up: everything arrives, in order.
  EXPECT_EQ(rig.aEnd->Got(), want);
}

// Closing releases the second target; the port gets nothing more (whoever
// stopped the music silenced it).
// The playback thread may sleep to an event's time instead of spinning only
// while every output keeps that time itself, whatever the second one is.
TEST(FanOut, KeepsTimeOnlyWhileEveryTargetDoes) {
  enum class Second { None, Keeping, NotKeeping };
  const struct {
    bool port;
    Second second;
    bool want;
  } cases[] = {
      {true, Second::None, true},      {false, Second::None, false},
      {true, Second::Keeping, true},   {true, Second::NotKeeping, false},
      {false, Second::Keeping, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "port " << c.port << ", second " << int(c.second));
    Rig rig;
    rig.portEnd->keepsTime = c.port;
    rig.aEnd->keepsTime = c.second == Second::Keeping;
    if (c.second != Second::None) (void)rig.out.Switch(rig.Target(rig.aEnd));
    EXPECT_EQ(rig.out.KeepsTime(), c.want);
    // Switching back to the port alone asks the port only.
    (void)rig.out.Switch(nullptr);
    EXPECT_EQ(rig.out.KeepsTime(), c.port);
  }
}

TEST(FanOut, CloseReleasesTheSecondThenClosesEveryTarget) {
  Rig rig;
  (void)rig.out.Switch(rig.Target(rig.aEnd));
  rig.out.Send(Notes(1, 1));
  ASSERT_TRUE(rig.out.Flush(Clock::now() + 10s));
  EXPECT_TRUE(rig.out.Close(Clock::now() + 10s));
  EXPECT_EQ(rig.portEnd->Got(), Notes(1, 1));
  EXPECT_EQ(rig.aEnd->Got(), Concat(Notes(1, 1), NoteOffBurst()));
  EXPECT_EQ(rig.portEnd->Closes(), 1);
  EXPECT_EQ(rig.aEnd->Closes(), 1);
  rig.out.Send(Notes(2, 1));
  EXPECT_EQ(rig.portEnd->Got().size(), 1u);
}

}  // namespace
