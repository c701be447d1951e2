/*
 * Checks the readers that pull bytes from a platform source, and the encoding and key helpers
 * beside them. Many cases run on a ScriptedSource, where each step answers one read with some
 * bytes and perhaps an error, and Asked lists the sizes that were requested. MemorySource serves
 * where only the data matters. A reader gives back a value or an error, and ExpectError judges
 * that error. Much of the work here is to settle which one wins when bytes and an error arrive
 * together, since the readers differ in this.
 */
#include "midilib/internal/utils/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midilib/scripted_source.h"
#include "platform/byte_source.h"

namespace midilib::utils {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;
using Script = std::vector<midilib::testing::ScriptedSource::Step>;

// One static object for the whole run, so the error put into a script and the one ExpectError
// compares with are the same.
const platform::Error& Custom() {
  static const platform::Error kErr = platform::Error("disk on fire");
  return kErr;
}
// An ErrEOF formatted into another error. ReadNBytes must still treat it as an end of file when
// all bytes have arrived, unlike Custom.
const platform::Error& WrappedEOF() {
  static const platform::Error kErr =
      platform::FormatError("reading track: {}", platform::ErrEOF());
  return kErr;
}

// Which error came back: the test compares identities, not texts.
enum class Want { kNone, kEOF, kUnexpected, kCustom };

// kEOF accepts an error that platform::Is matches to ErrEOF, while kUnexpected and kCustom demand
// the same error. kUnexpected must also not count as ErrEOF, or a caller that stops at a normal
// end would take a cut value for one.
void ExpectError(const platform::Error& err, Want want, const std::string& label) {
  switch (want) {
    case Want::kNone:
      EXPECT_FALSE(err) << label << ": " << err.Text();
      break;
    case Want::kEOF:
      EXPECT_TRUE(platform::Is(err, platform::ErrEOF())) << label << ": " << err.Text();
      break;
    case Want::kUnexpected:
      EXPECT_TRUE(err.SameAs(ErrUnexpectedEOF())) << label << ": " << err.Text();
      EXPECT_FALSE(platform::Is(err, platform::ErrEOF())) << label;
      break;
    case Want::kCustom:
      EXPECT_TRUE(err.SameAs(Custom())) << label << ": " << err.Text();
      break;
  }
}

TEST(ReadNBytes, ShortReadRules) {
  struct Case {
    const char* label;
    size_t n;
    Script script;
    Want want;
    Bytes bytes;  // when no error
  };
  // A single read decides the result. With all n bytes there, an end of file beside them is
  // dropped but another error wins over the data. With fewer bytes, an error is passed on, and
  // without one the rest is filled with zeros. So the script 1, then 2 3 4, gives 1 0 0 0: the
  // second step is never fetched.
  const std::vector<Case> cases = {
      {"all bytes", 3, {{{1, 2, 3}, {}}}, Want::kNone, {1, 2, 3}},
      {"short read without error is zero-filled", 4, {{{1, 2}, {}}}, Want::kNone, {1, 2, 0, 0}},
      {"short read with EOF", 4, {{{1, 2}, platform::ErrEOF()}}, Want::kEOF, {}},
      {"nothing and EOF", 2, {}, Want::kEOF, {}},
      {"all bytes with EOF is no error", 2, {{{7, 8}, platform::ErrEOF()}}, Want::kNone, {7, 8}},
      {"all bytes with wrapped EOF", 2, {{{7, 8}, WrappedEOF()}}, Want::kNone, {7, 8}},
      {"all bytes with another error", 2, {{{7, 8}, Custom()}}, Want::kCustom, {}},
      {"no second read to complete", 4, {{{1}, {}}, {{2, 3, 4}, {}}}, Want::kNone, {1, 0, 0, 0}},
      {"zero bytes never fail", 0, {{{}, Custom()}}, Want::kNone, {}},
  };
  for (const Case& c : cases) {
    midilib::testing::ScriptedSource src(c.script);
    auto got = ReadNBytes(c.n, src);
    // error() is read on success too and must then give an Error that tests false.
    ExpectError(got.error(), c.want, c.label);
    if (c.want == Want::kNone) {
      ASSERT_TRUE(got.has_value()) << c.label;
      EXPECT_THAT(*got, ElementsAreArray(c.bytes)) << c.label;
    }
    // At most one request rather than exactly one, which leaves a read of zero bytes free to skip
    // the source.
    EXPECT_LE(src.Asked().size(), 1u) << c.label;
  }
}

TEST(ReadNBytes, IntoOverwritesTheWholeBuffer) {
  midilib::testing::ScriptedSource src(Script{{{0x11}, {}}});
  // The filler shows that the tail is cleared: with one byte delivered, the other two must become
  // 0 and not keep 0xAA.
  uint8_t buf[3] = {0xAA, 0xAA, 0xAA};
  ASSERT_FALSE(ReadNBytesInto(buf, src));
  EXPECT_THAT(buf, ElementsAre(0x11, 0, 0));
}

TEST(ReadFixed, BigEndianValues) {
  struct Case {
    const char* label;
    int width;
    Script script;
    Want want;
    uint32_t value;
  };
  // 480 is 0x01E0, or 1 * 256 + 224. Short reads follow the rules of ReadNBytes: a lone 0x07
  // without an error stays the top byte of a uint24 and gives 0x070000, but with an end of file
  // beside it a short value fails.
  const std::vector<Case> cases = {
      {"uint16 480", 2, {{{0x01, 0xE0}, {}}}, Want::kNone, 480},
      {"uint24 500000", 3, {{{0x07, 0xA1, 0x20}, {}}}, Want::kNone, 500000},
      {"uint32 6", 4, {{{0x00, 0x00, 0x00, 0x06}, {}}}, Want::kNone, 6},
      {"uint32 max", 4, {{{0xFF, 0xFF, 0xFF, 0xFF}, {}}}, Want::kNone, 0xFFFFFFFF},
      {"uint24 short read: low bytes zero", 3, {{{0x07}, {}}}, Want::kNone, 0x070000},
      {"uint16 short read with EOF", 2, {{{0x01}, platform::ErrEOF()}}, Want::kEOF, 0},
      {"uint32 source error", 4, {{{1, 2, 3, 4}, Custom()}}, Want::kCustom, 0},
      {"uint16 empty", 2, {}, Want::kEOF, 0},
  };
  for (const Case& c : cases) {
    midilib::testing::ScriptedSource src(c.script);
    platform::Error err;
    uint32_t value = 0;
    // Each width has its own function, so each branch copies the error and the value out before
    // its r goes out of scope. Widening to uint32_t lets one comparison serve all three.
    if (c.width == 2) {
      auto r = ReadUint16(src);
      err = r.error();
      if (r) value = *r;
    } else if (c.width == 3) {
      auto r = ReadUint24(src);
      err = r.error();
      if (r) value = *r;
    } else {
      auto r = ReadUint32(src);
      err = r.error();
      if (r) value = *r;
    }
    ExpectError(err, c.want, c.label);
    if (c.want == Want::kNone) {
      EXPECT_EQ(value, c.value) << c.label;
    }
    // Exactly one request for the full width, even after a short or failed read. A retry or a
    // byte-by-byte read would make the list longer.
    EXPECT_EQ(src.Asked(), std::vector<size_t>{static_cast<size_t>(c.width)}) << c.label;
  }
}

TEST(ReadByte, ValueAndEnd) {
  const Bytes data = {0x9C};
  platform::MemorySource src(data);
  auto b = ReadByte(src);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, 0x9C);
  auto end = ReadByte(src);
  EXPECT_FALSE(end.has_value());
  // A missing byte is plain ErrEOF here, whereas ReadVarLength reports it as ErrUnexpectedEOF.
  EXPECT_TRUE(end.error().SameAs(platform::ErrEOF()));
}

TEST(ReadVarLength, Values) {
  struct Case {
    const char* label;
    Bytes bytes;
    uint32_t value;
  };
  // Leading 0x80 bytes carry only zero bits, so the ten bytes of the "no byte limit" row still
  // give 1 * 128 + 0 = 128. In the last row 0x00 has its top bit clear and ends the quantity, so
  // the 0x42 behind it must not change the value.
  const std::vector<Case> cases = {
      {"zero", {0x00}, 0},
      {"one byte max", {0x7F}, 127},
      {"two bytes", {0x81, 0x00}, 128},
      {"two bytes max", {0xFF, 0x7F}, 0x3FFF},
      {"three bytes", {0x81, 0x80, 0x00}, 0x4000},
      {"four bytes max", {0xFF, 0xFF, 0xFF, 0x7F}, 268435455},
      {"five bytes, all 32 bits", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF},
      {"bit shifted out of 32 bits", {0x90, 0x80, 0x80, 0x80, 0x00}, 0},
      {"no byte limit", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}, 128},
      {"stops at the last byte", {0x81, 0x00, 0x42}, 128},
  };
  for (const Case& c : cases) {
    platform::MemorySource src(c.bytes);
    auto v = ReadVarLength(src);
    ASSERT_TRUE(v.has_value()) << c.label << ": " << v.error().Text();
    EXPECT_EQ(*v, c.value) << c.label;
  }
}

TEST(ReadVarLength, ReadsOneByteAtATimeAndFailsOnlyWhenAByteIsMissing) {
  struct Case {
    const char* label;
    Script script;
    Want want;
    uint32_t value;
    size_t reads;
  };
  // Only the presence of a byte counts. If one came, it is used and the error beside it ignored;
  // if none came, the result is ErrUnexpectedEOF whatever the source reported, so even Custom is
  // replaced.
  const std::vector<Case> cases = {
      {"empty source", {}, Want::kUnexpected, 0, 1},
      {"ends after a continuation byte", {{{0x81}, {}}}, Want::kUnexpected, 0, 2},
      {"byte delivered with EOF is success",
       {{{0x81}, {}}, {{0x00}, platform::ErrEOF()}},
       Want::kNone,
       128,
       2},
      {"other errors with a byte are not looked at", {{{0x05}, Custom()}}, Want::kNone, 5, 1},
      {"no byte and another error", {{{}, Custom()}}, Want::kUnexpected, 0, 1},
  };
  for (const Case& c : cases) {
    midilib::testing::ScriptedSource src(c.script);
    auto v = ReadVarLength(src);
    ExpectError(v.error(), c.want, c.label);
    if (c.want == Want::kNone) {
      EXPECT_EQ(*v, c.value) << c.label;
    }
    // A list of c.reads ones. The parentheses matter, as braces would build the two elements
    // c.reads and 1. Asking for one byte at a time keeps the reader from consuming what follows
    // the quantity.
    EXPECT_EQ(src.Asked(), std::vector<size_t>(c.reads, 1)) << c.label;
  }
}

TEST(ReadVarLengthData, LengthThenData) {
  struct Case {
    const char* label;
    Script script;
    Want want;
    Bytes data;
  };
  // The data part ranks errors differently from ReadNBytes. Too few bytes give ErrUnexpectedEOF
  // with or without an error from the source, never zero-filling, and a full read that comes with
  // an error returns that error, even if it is an end of file. With length 0 there is no further
  // step in the script, so a read for data would hit its end.
  const std::vector<Case> cases = {
      {"three bytes", {{{0x03}, {}}, {{1, 2, 3}, {}}}, Want::kNone, {1, 2, 3}},
      {"empty data makes no read", {{{0x00}, {}}}, Want::kNone, {}},
      {"fewer bytes than declared", {{{0x03}, {}}, {{1, 2}, {}}}, Want::kUnexpected, {}},
      {"fewer bytes with EOF", {{{0x03}, {}}, {{1, 2}, platform::ErrEOF()}}, Want::kUnexpected, {}},
      {"all bytes with an error", {{{0x02}, {}}, {{1, 2}, Custom()}}, Want::kCustom, {}},
      {"all bytes with EOF", {{{0x02}, {}}, {{1, 2}, platform::ErrEOF()}}, Want::kEOF, {}},
      {"length cut short", {{{0x83}, {}}}, Want::kUnexpected, {}},
  };
  for (const Case& c : cases) {
    midilib::testing::ScriptedSource src(c.script);
    auto d = ReadVarLengthData(src);
    ExpectError(d.error(), c.want, c.label);
    if (c.want == Want::kNone) {
      EXPECT_THAT(*d, ElementsAreArray(c.data)) << c.label;
    }
  }
}

TEST(ReadVarLengthData, LongDataInBoundedPieces) {
  // 70000 bytes of data behind the length 0x84 0xA2 0x70.
  Bytes input = {0x84, 0xA2, 0x70};
  // The length bytes mean 4 * 16384 + 34 * 128 + 112 = 70000. That is more than 64 KiB, the limit
  // the next test sets for a request.
  for (int i = 0; i < 70000; ++i) input.push_back(static_cast<uint8_t>(i * 7));
  platform::MemorySource src(input);
  auto d = ReadVarLengthData(src);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  // The form of std::equal with four iterators compares the lengths too, so a lost or surplus tail
  // also fails.
  EXPECT_TRUE(std::equal(d->begin(), d->end(), input.begin() + 3, input.end()));
  EXPECT_EQ(src.Remaining(), 0u);
}

TEST(ReadVarLengthData, HugeDeclaredLengthOnShortInputFailsWithoutAskingForIt) {
  // A length of 0x0FFFFFFF followed by three bytes: the input cannot back it.
  midilib::testing::ScriptedSource src(
      Script{{{0xFF}, {}}, {{0xFF}, {}}, {{0xFF}, {}}, {{0x7F}, {}}, {{1, 2, 3}, {}}});
  auto d = ReadVarLengthData(src);
  ExpectError(d.error(), Want::kUnexpected, "huge length");
  // Four reads for the length and one for the data: the short piece ends the attempt. The last
  // request must stay within 64 KiB although 268435455 bytes were declared, so a few input bytes
  // cannot make the reader ask for the whole amount.
  ASSERT_EQ(src.Asked().size(), 5u);
  EXPECT_LE(src.Asked().back(), size_t{64} * 1024);
}

TEST(ReadText, RawBytes) {
  // The length 5 counts bytes. 0xE9 before 'a' is not valid UTF-8 and the zero would end a C
  // string, yet both must come back as they are.
  const Bytes input = {0x05, 'P', 0xE9, 'a', 0x00, 'o'};
  platform::MemorySource src(input);
  auto t = ReadText(src);
  ASSERT_TRUE(t.has_value());
  // The literal is split because 'a' would otherwise be read as another hex digit of \xE9. The
  // explicit 5 keeps the zero and the character after it.
  EXPECT_EQ(*t, std::string("P\xE9"
                            "a\0o",
                            5));

  // Declares five bytes but holds one.
  const Bytes cut = {0x05, 'a'};
  platform::MemorySource short_src(cut);
  auto failed = ReadText(short_src);
  EXPECT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().SameAs(ErrUnexpectedEOF()));
}

TEST(ErrUnexpectedEOF, TextAndIdentity) {
  EXPECT_EQ(ErrUnexpectedEOF().Text(), "Unexpected End of File found.");
  EXPECT_FALSE(platform::Is(ErrUnexpectedEOF(), platform::ErrEOF()));
}

TEST(VlqEncode, ShortestForm) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  // Seven bits go into each byte, highest group first, with the top bit set on all bytes but the
  // last. 0x10000000 is bit 28, the first that needs a fifth byte; with 28 bits in the other four,
  // the first byte holds at most 4 bits, hence 0x8F for the largest value.
  const std::vector<Case> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {200, {0x81, 0x48}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0x10000000, {0x81, 0x80, 0x80, 0x80, 0x00}},
      {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(VlqEncode(c.value), ElementsAreArray(c.bytes)) << c.value;
  }
  // Evaluated while compiling, so VlqEncode and the size and index access of its result must stay
  // constexpr.
  static_assert(VlqEncode(200).size() == 2 && VlqEncode(200)[1] == 0x48);
}

TEST(VlqEncode, RoundTripsThroughReadVarLength) {
  std::vector<uint32_t> values;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t p = uint32_t{1} << bit;
    // The encoded length changes at powers of two, so both sides of each are tried: bit 7 gives
    // 127, 128 and 129.
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  // The loop ends at 0x80000001, so the largest value is added by hand.
  values.push_back(0xFFFFFFFF);
  for (uint32_t v : values) {
    const VlqBytes enc = VlqEncode(v);
    platform::MemorySource src(enc.Bytes());
    auto back = ReadVarLength(src);
    ASSERT_TRUE(back.has_value()) << v;
    EXPECT_EQ(*back, v);
    EXPECT_EQ(src.Remaining(), 0u) << v;
    // Shortest: the first value of each length is 0x80, 0x4000, 0x200000, 0x10000000.
    const size_t want = v < 0x80 ? 1 : v < 0x4000 ? 2 : v < 0x200000 ? 3 : v < 0x10000000 ? 4 : 5;
    EXPECT_EQ(enc.size(), want) << v;
  }
}

// Each sharp adds 7 semitones, a minor key lies 3 lower, and the result is taken modulo 12: 3
// sharps minor is 21 - 3 = 18, so 6. Negative sums must still land in 0 to 11: 7 flats give -49,
// and -49 + 60 = 11. Only mi == 1 means minor; 2 and 0xFF count as major.
TEST(KeyFromSharpsOrFlats, FifthsAndMinorShift) {
  struct Case {
    int8_t sf;
    uint8_t mi;
    uint8_t key;
  };
  // The last two: sf * 7 is kept to 8 bits (-896 -> -128; 889 -> 121, minus 3 -> 118).
  const std::vector<Case> cases = {
      {0, 0, 0}, {0, 1, 9},  {1, 0, 7},  {-1, 0, 5}, {3, 1, 6},    {-7, 0, 11},  {-7, 1, 8},
      {7, 0, 1}, {7, 1, 10}, {-3, 1, 0}, {0, 2, 0},  {2, 0xFF, 2}, {-128, 0, 4}, {127, 1, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int{KeyFromSharpsOrFlats(c.sf, c.mi)}, int{c.key}) << int{c.sf} << " " << int{c.mi};
  }
}

}  // namespace
}  // namespace midilib::utils
