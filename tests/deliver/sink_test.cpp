// The Sink over ports that misbehave the ways MIDI layers do: a send that
// does not return, a port that stays full, a layer that goes away.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/port.h"
#include "deliver/sink.h"
#include "midilib/message.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using midilib::Message;
using tembro::deliver::ErrOutputStalled;
using tembro::deliver::Sink;
using tembro::deliver::SinkEvent;
using tembro::deliver::SinkOptions;

// A port whose answers a test scripts: it can hold sends (as a blocking MIDI
// layer does), refuse them as full, or lose its layer (OnGone, then
// ErrPortGone until it is opened again).
class ScriptedPort : public tembro::layers::Out {
 public:
  enum class Mode { Accept, Hold, Busy, Gone };

  platform::Error Send(std::span<const uint8_t> bytes) override {
    std::unique_lock lock(mu_);
    ++calls_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return mode_ != Mode::Hold; });
    if (!open_) return tembro::layers::ErrPortClosed();
    if (mode_ == Mode::Busy) return tembro::layers::ErrPortBusy();
    if (mode_ == Mode::Gone) return tembro::layers::ErrPortGone();
    got_.emplace_back(bytes);
    cv_.notify_all();
    return {};
  }
  platform::Error Close() override {
    std::lock_guard lock(mu_);
    open_ = false;
    ++closes_;
    return {};
  }
  bool IsOpen() const override {
    std::lock_guard lock(mu_);
    return open_;
  }
  platform::Error Open() override {
    std::lock_guard lock(mu_);
    ++opens_;
    if (opensToFail_ > 0) {
      --opensToFail_;
      return platform::Error::New("no server");
    }
    open_ = true;
    if (mode_ == Mode::Gone) mode_ = Mode::Accept;
    return {};
  }
  std::string String() const override { return "scripted"; }
  void OnGone(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    onGone_ = std::move(fn);
  }

  void SetMode(Mode m) {
    std::function<void()> gone;
    {
      std::lock_guard lock(mu_);
      mode_ = m;
      if (m == Mode::Gone) gone = onGone_;
      cv_.notify_all();
    }
    if (gone) gone();
  }
  void FailOpens(int n) {
    std::lock_guard lock(mu_);
    opensToFail_ = n;
  }
  bool WaitCalls(int n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return calls_ >= n; });
  }
  bool WaitGot(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return got_.size() >= n; });
  }
  std::vector<Message> Got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  int Opens() const {
    std::lock_guard lock(mu_);
    return opens_;
  }
  int Closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_ = Mode::Accept;
  bool open_ = true;
  int calls_ = 0;
  int opens_ = 0;
  int closes_ = 0;
  int opensToFail_ = 0;
  std::vector<Message> got_;
  std::function<void()> onGone_;
};

using Mode = ScriptedPort::Mode;

// The events a sink reported, with their times.
class Events {
 public:
  std::function<void(SinkEvent)> Receiver() {
    return [this](SinkEvent e) {
      std::lock_guard lock(mu_);
      seen_.push_back(e);
      cv_.notify_all();
    };
  }
  bool WaitCount(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
  }
  std::vector<SinkEvent> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SinkEvent> seen_;
};

std::vector<Message> Burst() {
  std::vector<Message> b;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    for (uint8_t key = 0; key < 128; ++key) b.push_back(Message{uint8_t(0x80 | ch), key, 0x00});
  }
  return b;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

SinkOptions Quick() {
  return SinkOptions{.capacity = 16, .stallAfter = 200ms, .retryEvery = 50ms};
}

// A burst larger than the queue, pushed while the port holds a send, goes
// out in full and in order once the port takes messages again; so does a
// message pushed after it by another thread.
TEST(Sink, BurstLargerThanTheQueueArrivesInFullAndInOrder) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  Sink sink(port, SinkOptions{.capacity = 64, .stallAfter = 5s, .retryEvery = 1s},
            events.Receiver());
  const std::vector<Message> first = {Message{0x90, 60, 100}};
  port->SetMode(Mode::Hold);
  ASSERT_FALSE(sink.Push(first));
  ASSERT_TRUE(port->WaitCalls(1));
  const std::vector<Message> burst = Burst();
  std::thread producer([&] { EXPECT_FALSE(sink.Push(burst)); });
  std::this_thread::sleep_for(20ms);
  port->SetMode(Mode::Accept);
  producer.join();
  const std::vector<Message> last = {Message{0xC0, 5}};
  ASSERT_FALSE(sink.Push(last));
  ASSERT_TRUE(sink.Flush(Clock::now() + 10s));
  std::vector<Message> want = first;
  want.insert(want.end(), burst.begin(), burst.end());
  want.push_back(last[0]);
  EXPECT_EQ(port->Got(), want);
  EXPECT_TRUE(events.Seen().empty());
  EXPECT_TRUE(sink.Close(Clock::now() + 5s));
  EXPECT_EQ(port->Closes(), 1);
}

// A send that does not return: producers are let go when the watchdog
// declares the port stalled, later pushes fail at once, and Close gives up
// on the stuck thread at its deadline. When the send finally returns, the
// sink reports the port back.
TEST(Sink, SendThatDoesNotReturnStallsAndCloseIsBounded) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  auto sink = std::make_unique<Sink>(port, Quick(), events.Receiver());
  port->SetMode(Mode::Hold);
  const auto start = Clock::now();
  const std::vector<Message> burst = Burst();
  const platform::Error err = sink->Push(burst);  // fills the queue of 16, then waits
  const auto released = Clock::now() - start;
  EXPECT_TRUE(platform::Is(err, ErrOutputStalled())) << err.Text();
  EXPECT_GE(Ms(released), 200.0);
  EXPECT_LT(Ms(released), 2000.0) << "the producer waited beyond the stall";
  ASSERT_TRUE(events.WaitCount(1));
  EXPECT_EQ(events.Seen(), std::vector<SinkEvent>{SinkEvent::Stalled});
  EXPECT_TRUE(sink->Stalled());

  const auto before = Clock::now();
  EXPECT_TRUE(
      platform::Is(sink->Push(std::vector<Message>{Message{0x90, 1, 1}}), ErrOutputStalled()));
  EXPECT_LT(Ms(Clock::now() - before), 50.0) << "a push to a stalled sink returns at once";

  // The port answers again: the held message goes through and the sink is
  // back.
  port->SetMode(Mode::Accept);
  ASSERT_TRUE(events.WaitCount(2));
  EXPECT_EQ(events.Seen().back(), SinkEvent::Restored);
  EXPECT_EQ(port->Got(), (std::vector<Message>{Message{0x80, 0, 0}}));
  ASSERT_FALSE(sink->Push(std::vector<Message>{Message{0x90, 2, 2}}));
  ASSERT_TRUE(port->WaitGot(2));

  // Stuck again, this time at Close: bounded by its deadline.
  port->SetMode(Mode::Hold);
  ASSERT_FALSE(sink->Push(std::vector<Message>{Message{0x90, 3, 3}}));
  ASSERT_TRUE(port->WaitCalls(3));
  const auto closing = Clock::now();
  EXPECT_FALSE(sink->Close(Clock::now() + 300ms)) << "the stuck thread was left";
  const double closeMs = Ms(Clock::now() - closing);
  EXPECT_GE(closeMs, 250.0);
  EXPECT_LT(closeMs, 1500.0);
  sink.reset();
  EXPECT_EQ(port->Closes(), 0) << "a port inside a send is not closed under it";
  // Let the thread that was left finish its send and go.
  port->SetMode(Mode::Accept);
  ASSERT_TRUE(port->WaitGot(3));
}

// A port that stays full stalls; when it takes the message it refused, the
// sink is back and new messages flow.
TEST(Sink, PortThatStaysFullStallsAndComesBack) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  Sink sink(port, Quick(), events.Receiver());
  port->SetMode(Mode::Busy);
  ASSERT_FALSE(sink.Push(std::vector<Message>{Message{0x90, 1, 1}, Message{0x90, 2, 2}}));
  ASSERT_TRUE(events.WaitCount(1));
  EXPECT_EQ(events.Seen(), std::vector<SinkEvent>{SinkEvent::Stalled});
  port->SetMode(Mode::Accept);
  ASSERT_TRUE(events.WaitCount(2));
  EXPECT_EQ(events.Seen().back(), SinkEvent::Restored);
  ASSERT_FALSE(sink.Push(std::vector<Message>{Message{0x90, 3, 3}}));
  ASSERT_TRUE(sink.Flush(Clock::now() + 10s));
  // The message held through the stall, then the new one; the one that
  // waited behind it was dropped with the queue.
  EXPECT_EQ(port->Got(), (std::vector<Message>{Message{0x90, 1, 1}, Message{0x90, 3, 3}}));
}

// A full port that drains within the stall time loses nothing.
TEST(Sink, BriefSlownessLosesNothing) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  Sink sink(port, SinkOptions{.capacity = 64, .stallAfter = 1s, .retryEvery = 1s},
            events.Receiver());
  port->SetMode(Mode::Busy);
  const std::vector<Message> burst = Burst();
  std::thread drain([&] {
    std::this_thread::sleep_for(300ms);
    port->SetMode(Mode::Accept);
  });
  EXPECT_FALSE(sink.Push(burst));
  drain.join();
  ASSERT_TRUE(sink.Flush(Clock::now() + 10s));
  EXPECT_EQ(port->Got(), burst);
  EXPECT_TRUE(events.Seen().empty());
}

// The layer goes away: the sink says so at once (not after the stall time),
// closes the port and opens it again every retryEvery until that works.
TEST(Sink, LayerThatGoesAwayIsReopenedWhenItIsBack) {
  auto port = std::make_shared<ScriptedPort>();
  Events events;
  Sink sink(port, SinkOptions{.capacity = 16, .stallAfter = 10s, .retryEvery = 50ms},
            events.Receiver());
  port->FailOpens(3);
  const auto start = Clock::now();
  port->SetMode(Mode::Gone);
  ASSERT_TRUE(events.WaitCount(1));
  EXPECT_LT(Ms(Clock::now() - start), 1000.0) << "noticed from the port, not by the watchdog";
  EXPECT_TRUE(
      platform::Is(sink.Push(std::vector<Message>{Message{0x90, 1, 1}}), ErrOutputStalled()));
  ASSERT_TRUE(events.WaitCount(2));
  EXPECT_EQ(events.Seen(), (std::vector<SinkEvent>{SinkEvent::Stalled, SinkEvent::Restored}));
  EXPECT_EQ(port->Opens(), 4);
  EXPECT_GE(port->Closes(), 1);
  ASSERT_FALSE(sink.Push(std::vector<Message>{Message{0x90, 2, 2}}));
  ASSERT_TRUE(sink.Flush(Clock::now() + 10s));
  EXPECT_EQ(port->Got(), (std::vector<Message>{Message{0x90, 2, 2}}));
}

// Close sends what waits before it closes the port; later pushes report the
// closed port.
TEST(Sink, CloseSendsWhatWaitsThenClosesThePort) {
  auto port = std::make_shared<ScriptedPort>();
  Sink sink(port, SinkOptions{}, nullptr);
  port->SetMode(Mode::Hold);
  const std::vector<Message> burst = Burst();
  ASSERT_FALSE(sink.Push(burst));
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    port->SetMode(Mode::Accept);
  });
  EXPECT_TRUE(sink.Close(Clock::now() + 5s));
  release.join();
  EXPECT_EQ(port->Got(), burst);
  EXPECT_EQ(port->Closes(), 1);
  EXPECT_TRUE(platform::Is(sink.Push(burst), tembro::layers::ErrPortClosed()));
}

}  // namespace
