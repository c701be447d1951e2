/*
 * Checks the helpers that decode bytes already in memory, and a 64-bit addition that clamps. Cut
 * input is no error for them: DecodeVarLength clears Complete and keeps the value so far, while
 * BigEndian takes the missing low bytes as zero. The tests share nothing but the byte alias and
 * the two limits.
 */
#include "midilib/internal/utils/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace midilib::utils {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(DecodeVarLength, ValueSizeAndCutQuantities) {
  struct Case {
    Bytes in;
    uint32_t value;
    size_t size;
    bool complete;
  };
  // Each byte shifts the value left by 7 and adds its low 7 bits: 0x81 0x48 is 1 * 128 + 72 = 200.
  // In the row with 0x90, the 0x10 ends up shifted by 28, which is bit 32 and falls off.
  const Case cases[] = {
      {{0x00}, 0, 1, true},
      {{0x7F, 0x55}, 127, 1, true},                           // stops at the first low byte
      {{0x81, 0x00}, 128, 2, true},                           //
      {{0x81, 0x48}, 200, 2, true},                           //
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4, true},        //
      {{0x90, 0x80, 0x80, 0x80, 0x00}, 0, 5, true},           // the set bit leaves 32 bits
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, 5, true},  //
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, 6, true},     // no limit on the bytes
      {{}, 0, 0, false},                                      //
      {{0x81, 0x82}, 0x82, 2, false},                         // cut: what was there
  };
  for (const Case& c : cases) {
    const VarLength v = DecodeVarLength(c.in);
    EXPECT_EQ(v.Value, c.value) << testing::PrintToString(c.in);
    EXPECT_EQ(v.Size, c.size) << testing::PrintToString(c.in);
    EXPECT_EQ(v.Complete, c.complete) << testing::PrintToString(c.in);
  }
}

TEST(BigEndian, WholeAndCutValues) {
  // One byte more than the widest read, so each width is seen to take the first bytes and ignore
  // the rest.
  const Bytes four = {0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(BigEndian<4>(four), 0x12345678u);
  EXPECT_EQ(BigEndian<3>(four), 0x123456u);
  EXPECT_EQ(BigEndian<2>(four), 0x1234u);
  EXPECT_EQ(BigEndian<1>(four), 0x12u);
  // Missing low-order bytes are zero.
  EXPECT_EQ(BigEndian<4>(Bytes{0x12, 0x34}), 0x12340000u);
  EXPECT_EQ(BigEndian<3>(Bytes{0x07}), 0x070000u);
  EXPECT_EQ(BigEndian<2>(Bytes{}), 0u);
}

TEST(AddSaturated, StopsAtTheLimits) {
  struct Case {
    int64_t a, b, sum;
  };
  // kMax - 5 + 10 would pass the limit by 5 and is clamped. Operands of opposite sign cannot
  // overflow, so kMax + kMin is exactly -1.
  const Case cases[] = {
      {1, 2, 3},        {-5, 3, -2},          {kMax - 1, 1, kMax},
      {kMax, 1, kMax},  {kMax - 5, 10, kMax}, {kMin + 1, -1, kMin},
      {kMin, -1, kMin}, {kMax, kMin, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(AddSaturated(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

}  // namespace
}  // namespace midilib::utils
