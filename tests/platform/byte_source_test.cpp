/*
 * Checks that a source over a byte vector hands out its bytes in order, reports the end only on a
 * read that finds nothing left, and uses an end error known by identity.
 */
#include "platform/byte_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(MemorySource, DeliversThenReportsEOF) {
  const std::vector<uint8_t> data{1, 2, 3};
  MemorySource src(data);
  uint8_t buf[2] = {};
  auto r = src.Read(buf);
  EXPECT_EQ(r.n, 2u);
  EXPECT_FALSE(r.err);
  r = src.Read(buf);  // short read without error
  EXPECT_EQ(r.n, 1u);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(buf[0], 3);
  r = src.Read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(Is(r.err, ErrEOF()));
  EXPECT_EQ(r.err.Text(), "EOF");
}

TEST(MemorySource, SkipAndEmptyRead) {
  const std::vector<uint8_t> data{1, 2, 3, 4};
  MemorySource src(data);
  EXPECT_EQ(src.Skip(3), 3u);
  EXPECT_EQ(src.Skip(5), 1u);
  EXPECT_EQ(src.Remaining(), 0u);
  // An empty buffer asks for nothing, so even at the end no error is reported.
  auto r = src.Read(std::span<uint8_t>());
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.err);
}

TEST(ErrEOF, IsOneValueFoundWhenWrapped) {
  const Error wrapped = FormatError("reading header: {}", ErrEOF());
  EXPECT_TRUE(Is(wrapped, ErrEOF()));
  EXPECT_FALSE(Is(Error("EOF"), ErrEOF()));
}

}  // namespace
}  // namespace platform
