// A MIDI port as a target, over ports that misbehave the ways MIDI layers do:
// a send that does not return, a port that stays full, a layer that goes away.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/port_target.h"
#include "deliver/scripted_port.h"
#include "deliver/silence.h"
#include "platform/left_behind.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using midilib::Message;
using tembro::deliver::PortEvent;
using tembro::deliver::PortTarget;
using tembro::deliver::PortTargetOptions;
using tembro::deliver::SilenceBlock;
using tembro::testing::ScriptedPort;
using Mode = ScriptedPort::Mode;

// The events a target reported.
class Events {
 public:
  std::function<void(PortEvent)> Receiver() {
    return [this](PortEvent e) {
      std::lock_guard lock(mu_);
      seen_.push_back(e);
      cv_.notify_all();
    };
  }
  bool WaitCount(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
  }
  std::vector<PortEvent> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PortEvent> seen_;
};

// Checks the target now and then, as the fan-out's watchdog does.
class Watch {
 public:
  explicit Watch(PortTarget& t)
      : thread_([this, &t] {
          std::unique_lock lock(mu_);
          while (!cv_.wait_for(lock, 20ms, [this] { return done_; })) t.Check(Clock::now());
        }) {}
  ~Watch() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

std::vector<Message> Notes(uint8_t from, uint8_t count) {
  std::vector<Message> v;
  for (uint8_t i = 0; i < count; ++i) v.push_back(Message{0x90, uint8_t(from + i), 100});
  return v;
}

PortTargetOptions Quick() {
  return PortTargetOptions{.capacity = 16, .stallAfter = 200ms, .retryEvery = 50ms};
}

std::vector<Message> Concat(std::vector<Message> a, const std::vector<Message>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The watchdog's check lets the port rest what it keeps running only while
// nothing waits or is in hand.
TEST(PortTarget, OnlyAnIdleTargetLetsItsPortRest) {
  auto port = std::make_shared<ScriptedPort>();
  PortTarget target("port", "tembro-test-pt", port, Quick(), nullptr);
  target.Check(Clock::now());
  EXPECT_EQ(port->Rests(), 1) << "idle from the start";

  port->SetMode(Mode::Hold);
  target.Send(Notes(10, 1));
  ASSERT_TRUE(port->WaitCalls(1));
  target.Check(Clock::now());
  EXPECT_EQ(port->Rests(), 1) << "a send in hand";
  port->SetMode(Mode::Accept);
  ASSERT_TRUE(target.Flush(Clock::now() + 10s));
  target.Check(Clock::now());
  EXPECT_EQ(port->Rests(), 2) << "idle again";
}

TEST(PortTarget, BlocksGoOutInOrderAndSilenceIsTheWholeBlock) {
  auto port = std::make_shared<ScriptedPort>();
  PortTarget target("port", "tembro-test-pt", port, PortTargetOptions{}, nullptr);
  const auto a = Notes(10, 3);
  const auto b = std::vector<Message>{Message{0xC1, 5}, Message{0xF0, 0x7E, 0x7F, 0xF7}};
  target.Send(a);
  target.Send(b);
  ASSERT_TRUE(target.Flush(Clock::now() + 10s));
  target.Silence();
  ASSERT_TRUE(target.Flush(Clock::now() + 10s));
  EXPECT_EQ(port->Got(), Concat(Concat(a, b), SilenceBlock()));
  ASSERT_EQ(SilenceBlock().size(), 2048u + 32u);
  EXPECT_EQ(SilenceBlock()[2048], (Message{0xB0, 64, 0}));
  EXPECT_EQ(SilenceBlock()[2049], (Message{0xB0, 120, 0}));
  EXPECT_EQ(SilenceBlock().back(), (Message{0xBF, 120, 0}));
}

// A silence goes behind what waits; when the queue is full it still gets
// through, and what waited is dropped for it.
TEST(PortTarget, SilenceComesAfterWhatWaitsAndAlwaysGetsIn) {
  for (const bool full : {false, true}) {
    auto port = std::make_shared<ScriptedPort>();
    PortTarget target("port", "tembro-test-pt", port,
                      PortTargetOptions{.capacity = 5, .stallAfter = 1h, .retryEvery = 1s},
                      nullptr);
    port->SetMode(Mode::Hold);
    target.Send(Notes(1, 1));
    ASSERT_TRUE(port->WaitCalls(1));
    target.Send(Notes(2, full ? 5 : 4));
    target.Silence();
    port->SetMode(Mode::Accept);
    ASSERT_TRUE(target.Flush(Clock::now() + 10s));
    const auto want = full ? Concat(Notes(1, 1), SilenceBlock())
                           : Concat(Concat(Notes(1, 1), Notes(2, 4)), SilenceBlock());
    EXPECT_EQ(port->Got(), want) << (full ? "full" : "with room");
  }
}

// A full queue refuses the block whole; the target goes on with what it had.
TEST(PortTarget, AFullQueueDropsTheWholeBlock) {
  auto port = std::make_shared<ScriptedPort>();
  PortTarget target("port", "tembro-test-pt", port,
                    PortTargetOptions{.capacity = 4, .stallAfter = 10s, .retryEvery = 1s}, nullptr);
  port->SetMode(Mode::Hold);
  target.Send(Notes(1, 1));
  ASSERT_TRUE(port->WaitCalls(1));
  target.Send(Notes(2, 3));
  target.Send(Notes(5, 2));  // 3 + 2 > 4: refused
  port->SetMode(Mode::Accept);
  ASSERT_TRUE(target.Flush(Clock::now() + 10s));
  EXPECT_EQ(port->Got(), Concat(Notes(1, 1), Notes(2, 3)));
}

// A send that does not return: the watchdog declares the port stalled, later
// messages are refused, and the target is back when the send returns. Stuck
// again at Close, the thread is left behind with the port, which stays open.
TEST(PortTarget, SendThatDoesNotReturnStallsAndIsLeftBehindAtClose) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  auto target =
      std::make_unique<PortTarget>("port", "tembro-test-pt", port, Quick(), events.Receiver());
  {
    Watch watch(*target);
    port->SetMode(Mode::Hold);
    target->Send(Notes(1, 4));
    ASSERT_TRUE(events.WaitCount(1));
    EXPECT_EQ(events.Seen(), std::vector<PortEvent>{PortEvent::Stalled});
    EXPECT_TRUE(target->Stalled());
    target->Send(Notes(20, 1));  // refused while stalled
    port->SetMode(Mode::Accept);
    ASSERT_TRUE(events.WaitCount(2));
    EXPECT_EQ(events.Seen().back(), PortEvent::Restored);
    target->Send(Notes(30, 1));
    ASSERT_TRUE(target->Flush(Clock::now() + 10s));
    // The message in hand went through; those that waited behind it were
    // dropped with the stall, and the one sent while stalled was refused.
    EXPECT_EQ(port->Got(), Concat(Notes(1, 1), Notes(30, 1)));
  }
  const size_t leftBefore = platform::LeftBehind().size();
  port->SetMode(Mode::Hold);
  target->Send(Notes(40, 1));
  ASSERT_TRUE(port->WaitCalls(3));
  EXPECT_FALSE(target->Close(Clock::now() + 100ms));
  EXPECT_EQ(platform::LeftBehind().size(), leftBefore + 1);
  EXPECT_EQ(port->Closes(), 0) << "a port inside a send is not closed under it";
  target.reset();
  // The thread that was left finishes its send with the port it kept.
  port->SetMode(Mode::Accept);
  ASSERT_TRUE(port->WaitGot(3));
}

TEST(PortTarget, PortThatStaysFullStallsAndComesBack) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  PortTarget target("port", "tembro-test-pt", port, Quick(), events.Receiver());
  Watch watch(target);
  port->SetMode(Mode::Busy);
  target.Send(Notes(1, 2));
  ASSERT_TRUE(events.WaitCount(1));
  EXPECT_EQ(events.Seen(), std::vector<PortEvent>{PortEvent::Stalled});
  port->SetMode(Mode::Accept);
  ASSERT_TRUE(events.WaitCount(2));
  EXPECT_EQ(events.Seen().back(), PortEvent::Restored);
  target.Send(Notes(3, 1));
  ASSERT_TRUE(target.Flush(Clock::now() + 10s));
  EXPECT_EQ(port->Got(), Concat(Notes(1, 1), Notes(3, 1)));
}

// A full port that drains before the stall time loses nothing.
TEST(PortTarget, BriefSlownessLosesNothing) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  PortTarget target("port", "tembro-test-pt", port,
                    PortTargetOptions{.capacity = 4096, .stallAfter = 5s, .retryEvery = 1s},
                    events.Receiver());
  Watch watch(target);
  port->SetMode(Mode::Busy);
  target.Silence();
  ASSERT_TRUE(port->WaitCalls(3));
  port->SetMode(Mode::Accept);
  ASSERT_TRUE(target.Flush(Clock::now() + 10s));
  EXPECT_EQ(port->Got(), SilenceBlock());
  EXPECT_TRUE(events.Seen().empty());
}

// The layer goes away: the target says so from the port's notice, refuses
// messages, and opens the port again every retryEvery until that works.
TEST(PortTarget, LayerThatGoesAwayIsReopenedWhenItIsBack) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  PortTarget target("port", "tembro-test-pt", port,
                    PortTargetOptions{.capacity = 16, .stallAfter = 1h, .retryEvery = 50ms},
                    events.Receiver());
  port->FailOpens(3);
  port->SetMode(Mode::Gone);
  ASSERT_TRUE(events.WaitCount(1));
  target.Send(Notes(1, 1));  // refused while the layer is gone
  ASSERT_TRUE(events.WaitCount(2));
  EXPECT_EQ(events.Seen(), (std::vector<PortEvent>{PortEvent::Stalled, PortEvent::Restored}));
  EXPECT_EQ(port->Opens(), 4);
  EXPECT_GE(port->Closes(), 1);
  target.Send(Notes(2, 1));
  ASSERT_TRUE(target.Flush(Clock::now() + 10s));
  EXPECT_EQ(port->Got(), Notes(2, 1));
}

TEST(PortTarget, CloseSendsWhatWaitsThenClosesThePortAndRefusesMore) {
  auto port = std::make_shared<ScriptedPort>();
  PortTarget target("port", "tembro-test-pt", port, PortTargetOptions{}, nullptr);
  port->SetMode(Mode::Hold);
  target.Silence();
  std::thread release([&] {
    EXPECT_TRUE(port->WaitCalls(1));
    port->SetMode(Mode::Accept);
  });
  EXPECT_TRUE(target.Close(Clock::now() + 10s));
  release.join();
  EXPECT_EQ(port->Got(), SilenceBlock());
  EXPECT_EQ(port->Closes(), 1);
  target.Send(Notes(1, 1));
  target.Silence();
  EXPECT_EQ(port->Got().size(), SilenceBlock().size());
}

}  // namespace
