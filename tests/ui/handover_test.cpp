// The hand-over message between two starts of Tembro, and the name of the
// running instance's socket: plain bytes, read as untrusted input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/handover.h"

namespace tembro::ui {
namespace {

using namespace std::string_literals;

// Checks the hand-over message from both ends and the choice of the socket's path. A message is
// the header line, each path ended by a NUL byte, then one more NUL that ends the list. The
// decoder gets whole, cut and broken messages and must call them complete, unfinished or refused.
// What the encoder writes goes back through the decoder and must give the same paths. The last
// test opens no socket: it only maps environment values to a path.
const std::string kHeader = "tembro-open 1\n";

TEST(Handover, WhatArrivesIsReadAsAMessageOrRefused) {
  // Exactly kMaxHandoverPath bytes with the slash counted, so one more 'a' is the smallest excess.
  const std::string longest = "/" + std::string(kMaxHandoverPath - 1, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;                         // false: refused
    bool complete;                   // when ok
    std::vector<std::string> paths;  // when complete
  };
  // The s suffix keeps the NUL bytes inside a literal; without it the string would end at the
  // first one. A path that is already wrong, like the lone "s", is refused before its NUL arrives.
  const Case cases[] = {
      {"nothing yet", "", true, false, {}},
      {"half the header", kHeader.substr(0, 5), true, false, {}},
      {"the header only", kHeader, true, false, {}},
      {"no files", kHeader + "\0"s, true, true, {}},
      {"two files", kHeader + "/a/b.mid\0/c d/é.kar\0\0"s, true, true, {"/a/b.mid", "/c d/é.kar"}},
      {"a path still arriving", kHeader + "/a/b.m"s, true, false, {}},
      {"one path, the end not yet", kHeader + "/a/b.mid\0"s, true, false, {}},
      {"a path of the largest length", kHeader + longest + "\0\0"s, true, true, {longest}},
      {"another header", "GET / HTTP/1.1\r\n"s, false, false, {}},
      {"a header of another version", "tembro-open 2\n\0"s, false, false, {}},
      {"a relative path", kHeader + "song.mid\0\0"s, false, false, {}},
      {"a relative path still arriving", kHeader + "s"s, false, false, {}},
      {"a path one byte too long", kHeader + longest + "a\0\0"s, false, false, {}},
      {"a path too long still arriving", kHeader + longest + "a"s, false, false, {}},
      {"bytes after the end", kHeader + "/a.mid\0\0/b.mid\0\0"s, false, false, {}},
      {"more than the bound",
       kHeader + std::string(kMaxHandoverBytes - kHeader.size() + 1, '/'),
       false,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = DecodeHandover(c.bytes);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Text());
    if (!got) {
      EXPECT_FALSE(got.error().Text().empty());
      continue;
    }
    EXPECT_EQ(got->complete, c.complete);
    // Compared for unfinished messages too: after "/a/b.mid" and one NUL a whole path is there,
    // yet the list must still be empty.
    EXPECT_EQ(got->paths, c.paths);
  }
}

TEST(Handover, EncodedPathsComeBackAsTheyWere) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {"/x.mid"}, {"/a b/ünï.mid", "/tmp/\n\t.kar", "/only-slash/"}};
  for (const auto& paths : lists) {
    auto bytes = EncodeHandover(paths);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    auto back = DecodeHandover(*bytes);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_TRUE(back->complete);
    EXPECT_EQ(back->paths, paths);
  }
  // What the receiver would refuse is not sent.
  EXPECT_FALSE(EncodeHandover({"relative.mid"}));
  // An empty path would be written as a lone NUL, which reads as the end of the list.
  EXPECT_FALSE(EncodeHandover({""}));
  EXPECT_FALSE(EncodeHandover({"/" + std::string(kMaxHandoverPath, 'a')}));
  // Each path has 1000 bytes, and the rounded-down quotient plus one is enough to pass the bound:
  // for a bound of 2500 it would be 3 paths, 3000 bytes.
  const std::vector<std::string> many(kMaxHandoverBytes / 1000 + 1, "/" + std::string(999, 'a'));
  EXPECT_FALSE(EncodeHandover(many));
}

TEST(Handover, TheSocketIsPerDisplayAndOnlyInADesktopSession) {
  struct Case {
    const char* what;
    SessionEnvironment env;
    std::string path;  // "" for no one-instance rule
  };
  // A leading colon is dropped (":1.0" gives "1.0"); a later colon or a slash becomes "_", so the
  // display adds no directory to the path.
  const Case cases[] = {
      {"X11",
       {"/run/user/1000", nullptr, ":0", nullptr, nullptr},
       "/run/user/1000/tembro-0.socket"},
      {"another X display",
       {"/run/user/1000/", "xcb", ":1.0", nullptr, nullptr},
       "/run/user/1000/tembro-1.0.socket"},
      {"Wayland before X",
       {"/run/user/1000", nullptr, ":0", "wayland-0", nullptr},
       "/run/user/1000/tembro-wayland-0.socket"},
      {"X asked for on Wayland",
       {"/run/user/1000", "xcb", ":0", "wayland-0", nullptr},
       "/run/user/1000/tembro-0.socket"},
      {"odd bytes in the display",
       {"/r", nullptr, "host/../x:0", nullptr, nullptr},
       "/r/tembro-host_.._x_0.socket"},
      {"no XDG_RUNTIME_DIR", {nullptr, nullptr, ":0", nullptr, nullptr}, ""},
      {"an empty XDG_RUNTIME_DIR", {"", nullptr, ":0", nullptr, nullptr}, ""},
      {"a relative XDG_RUNTIME_DIR", {"run", nullptr, ":0", nullptr, nullptr}, ""},
      {"offscreen", {"/r", "offscreen", ":0", nullptr, nullptr}, ""},
      {"minimal with options", {"/r", "minimal:enable_fonts", ":0", nullptr, nullptr}, ""},
      {"offscreen, forced on", {"/r", "offscreen", nullptr, nullptr, "1"}, "/r/tembro-none.socket"},
      {"forced off", {"/r", nullptr, ":0", nullptr, "0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HandoverSocketPath(c.env), c.path);
  }
}

}  // namespace
}  // namespace tembro::ui
