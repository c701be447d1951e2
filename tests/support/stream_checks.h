#pragma once

// Checks on a stream of received MIDI messages (each message's bytes), as
// the end-to-end tests compare what arrived with what should have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tembro::support {

using Stream = std::vector<std::vector<uint8_t>>;

// v[from, to).
inline Stream Slice(const Stream& v, std::size_t from, std::size_t to) {
  return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to)};
}

// True when `part` is `whole` with some elements left out, order kept.
inline bool IsSubsequence(const Stream& part, const Stream& whole) {
  std::size_t j = 0;
  for (const auto& m : part) {
    while (j < whole.size() && whole[j] != m) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

// Each message as "B0 07 50", for readable comparisons in test failures.
inline std::vector<std::string> HexLines(const Stream& v) {
  std::vector<std::string> out;
  for (const auto& m : v) {
    std::string h;
    for (uint8_t b : m) {
      char two[4];
      std::snprintf(two, sizeof two, h.empty() ? "%02X" : " %02X", b);
      h += two;
    }
    out.push_back(std::move(h));
  }
  return out;
}

// What may follow the burst in FileStartThenBurst.
enum class AfterBurst : uint8_t {
  Nothing,
  Controllers,  // Control Change messages only
};

// Success when `got` is `events[0, k)` for some fewest <= k < events.size(),
// then the whole `burst`, then what `after` allows; otherwise says where it
// differs. A run that got under way sent at least its channel resets, so
// fewest is 1 unless the output takes back what it holds for later (the ALSA
// port's queue does at a Pause: a run paused at once may leave nothing).
inline testing::AssertionResult FileStartThenBurst(const Stream& got, const Stream& events,
                                                   const Stream& burst,
                                                   AfterBurst after = AfterBurst::Nothing,
                                                   std::size_t fewest = 1) {
  auto burstAt = [&](std::size_t k) {
    return got.size() >= k + burst.size() &&
           std::equal(burst.begin(), burst.end(), got.begin() + static_cast<long>(k));
  };
  auto hex = [](const std::vector<uint8_t>& m) {
    std::string h;
    for (uint8_t b : m) {
      char two[4];
      std::snprintf(two, sizeof two, "%02X ", b);
      h += two;
    }
    return h;
  };
  std::size_t k = 0;
  while (!burstAt(k) && k < got.size() && k < events.size() && got[k] == events[k]) ++k;
  if (!burstAt(k)) {
    testing::AssertionResult r = testing::AssertionFailure();
    r << got.size() << " messages: the file's first " << k
      << " events, then no complete burst; from there, got:";
    for (std::size_t i = k; i < std::min(got.size(), k + 6); ++i) r << " [" << hex(got[i]) << "]";
    r << " ... wanted:";
    for (std::size_t i = k; i < std::min(events.size(), k + 6); ++i) {
      r << " [" << hex(events[i]) << "]";
    }
    return r;
  }
  if (k >= events.size()) return testing::AssertionFailure() << "the whole file, no pause";
  if (k < fewest) {
    return testing::AssertionFailure() << "the burst after only " << k << " of the file's events";
  }
  for (std::size_t i = k + burst.size(); i < got.size(); ++i) {
    if (after == AfterBurst::Nothing) {
      return testing::AssertionFailure()
             << got.size() - i << " messages after the burst, first [" << hex(got[i]) << "]";
    }
    if (got[i].size() != 3 || (got[i][0] & 0xF0) != 0xB0) {
      return testing::AssertionFailure()
             << "after the burst, message " << i << " is not a controller";
    }
  }
  return testing::AssertionSuccess() << k << " events, then the burst";
}

}  // namespace tembro::support
