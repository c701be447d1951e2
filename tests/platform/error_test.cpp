/*
 * Pins down how errors are told apart and passed on. Is compares identity along the chain of
 * causes and never the text, FormatError builds that chain from an error among its arguments, and
 * Result carries either a value or such an error.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Error, EmptyMeansSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Text(), "");
  // Success matches only success: two empty errors are equal under Is, while the next test shows
  // that an empty and a set one differ both ways round.
  EXPECT_TRUE(Is(ok, Error()));
  EXPECT_EQ(fmt::format("{}", ok), "no error");
}

TEST(Error, IdentityNotText) {
  const Error a = Error("same text");
  const Error b = Error("same text");
  const Error copy = a;
  EXPECT_TRUE(Is(copy, a));
  EXPECT_FALSE(Is(b, a));
  EXPECT_FALSE(Is(a, Error()));
  EXPECT_FALSE(Is(Error(), a));
}

TEST(Error, ErrorfWrapsTheFirstErrorArgument) {
  const Error root = Error("EOF");
  const Error mid = FormatError("read chunk {}: {}", 3, root);
  const Error top = FormatError("cannot read MIDI file {}: {}", "\"x.mid\"", mid);
  EXPECT_EQ(mid.Text(), "read chunk 3: EOF");
  EXPECT_EQ(top.Text(), "cannot read MIDI file \"x.mid\": read chunk 3: EOF");
  EXPECT_TRUE(Is(top, root));
  EXPECT_TRUE(Is(top, mid));
  // The search runs from wrapper to cause, not back.
  EXPECT_FALSE(Is(mid, top));

  const Error plain = FormatError("no cause {}", 1);
  EXPECT_EQ(plain.Text(), "no cause 1");
  EXPECT_FALSE(plain.Cause());
}

TEST(Result, ValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good);
  EXPECT_TRUE(good.has_value());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(good.error());

  const Error e = Error("bad");
  Result<std::string> bad = e;
  EXPECT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), e));
  EXPECT_THROW((void)bad.value(), std::bad_optional_access);
}

}  // namespace
}  // namespace platform
