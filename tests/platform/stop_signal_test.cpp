#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace platform {
namespace {

using std::chrono::steady_clock;

TEST(StopSignal, TimesOutWhenNotFired) {
  StopSignal s;
  EXPECT_FALSE(s.WaitUntil(steady_clock::now() + std::chrono::milliseconds(5)));
  EXPECT_FALSE(s.Fired());
}

TEST(StopSignal, FireWakesEveryWaiterAndLaterWaitsReturnAtOnce) {
  auto s = std::make_shared<StopSignal>();
  const auto far = steady_clock::now() + std::chrono::hours(1);
  bool a = false, b = false;
  std::thread t1([&] { a = s->WaitUntil(far); });
  std::thread t2([&] { b = s->WaitUntil(far); });
  s->Fire();
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(s->WaitUntil(far));
  s->Fire();  // a second fire is harmless
  EXPECT_TRUE(s->Fired());
}

}  // namespace
}  // namespace platform
