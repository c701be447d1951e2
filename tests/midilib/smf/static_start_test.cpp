// Track messages used before main() and from several threads at once: the
// tables are constant and the End of Track is made on first use, so neither
// the order of static start-up nor the first caller's thread matters.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "midilib/smf/message.h"

namespace midilib::smf {
namespace {

struct EarlyUse {
  std::string tempo = Message{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}.String();
  std::string metaName{midilib::String(MetaTrackName)};
  std::string key = Message{0xFF, 0x59, 0x02, 0xFE, 0x01}.String();
  bool eot = EndOfTrack() == Message{0xFF, 0x2F, 0x00};
};
const EarlyUse kEarly;

TEST(StaticStart, TablesAreReadyBeforeMain) {
  EXPECT_EQ(kEarly.tempo, "MetaTempo bpm: 120.00");
  EXPECT_EQ(kEarly.metaName, "MetaTrackName");
  EXPECT_EQ(kEarly.key, "MetaKeySig key: GMin");
  EXPECT_TRUE(kEarly.eot);
}

TEST(StaticStart, ConcurrentUse) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 2000; ++i) {
        const Message copy = EndOfTrack();
        if (!copy.Is(MetaEndOfTrack)) ++failures[t];
        if (Message{0xFF, 0x03, 0x01, 'x'}.String() != "MetaTrackName text: \"x\"") ++failures[t];
        if (midilib::String(MetaTempo) != "MetaTempo") ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace midilib::smf
