/*
 * Runs a table of inputs through Quote: quotes, backslashes and control bytes come out escaped,
 * valid UTF-8 stays as it is, and bytes that do not form valid UTF-8 become hex escapes.
 */
#include "platform/quote.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Quote, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Where a length is given, as in the nul row, it keeps the zero byte that would otherwise end
  // the string.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "song.mid", R"("song.mid")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"other controls", std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {"nul", std::string("a\0b", 3), R"("a\x00b")"},
      {"utf8 kept", "canci\xc3\xb3n \xe2\x99\xaa", "\"canci\xc3\xb3n \xe2\x99\xaa\""},
      {"lone continuation", "\x80", R"("\x80")"},
      {"truncated sequence", "a\xc3", R"("a\xc3")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"latin1 byte", "caf\xe9", R"("caf\xe9")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform
