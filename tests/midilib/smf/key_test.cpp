/*
 * These tests check how a key signature meta event becomes a key and how that key gets its name.
 * The event carries a signed count of accidentals and a mode byte; the tonic is computed from
 * them, and the name is then looked up from the complete key. Keys that do not fit together, or
 * that lie beyond seven accidentals, keep their fields but have an empty name.
 */
#include "midilib/smf/key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "midilib/smf/message.h"

namespace midilib::smf {
namespace {

// Negative counts mean flats and are stored as a two's complement byte, so -7 becomes 0xF9.
Message KeySig(int sf, uint8_t mode) {
  return Message{0xFF, 0x59, 0x02, static_cast<uint8_t>(static_cast<int8_t>(sf)), mode};
}

TEST(KeySignature, FieldsFromTheEvent) {
  struct Case {
    int sf;
    uint8_t mode;
    uint8_t key, num;
    bool major, flat;
    const char* name;
  };
  // The tonic is sf * 7 modulo 12, and minor lies nine semitones higher. For sf = 3 in minor, 21
  // mod 12 is 9 and (9 + 9) mod 12 is 6, F sharp. For sf = -7 in major, -49 mod 12 is 11.
  const std::vector<Case> cases = {
      {-7, 0, 11, 7, true, true, "CbMaj"},
      {0, 1, 9, 0, false, false, "AMin"},
      {3, 1, 6, 3, false, false, "FsharpMin"},
      {0, 0, 0, 0, true, false, "CMaj"},
      {-3, 1, 0, 3, false, true, "CMin"},
      {7, 0, 1, 7, true, false, "CsharpMaj"},
      {7, 1, 10, 7, false, false, "AsharpMin"},
      {-1, 0, 5, 1, true, true, "FMaj"},
      // A mode byte other than 0 and 1: not major, no minor shift, no name.
      {0, 2, 0, 0, false, false, ""},
      {2, 0x7F, 2, 2, false, false, ""},
      // Beyond 7 accidentals: computed, but not in the table.
      {8, 0, 8, 8, true, false, ""},
      {-8, 0, 4, 8, true, true, ""},
  };
  for (const Case& c : cases) {
    const Message m = KeySig(c.sf, c.mode);
    uint8_t key = 0xAA, num = 0xAA;
    bool major = false, flat = false;
    ASSERT_TRUE(m.GetMetaKeySig(&key, &num, &major, &flat)) << c.sf;
    EXPECT_EQ(int{key}, int{c.key}) << c.sf << "/" << int{c.mode};
    EXPECT_EQ(int{num}, int{c.num}) << c.sf;
    EXPECT_EQ(major, c.major) << c.sf;
    EXPECT_EQ(flat, c.flat) << c.sf;
    // GetMetaKey must agree with the separate fields read above.
    Key k;
    ASSERT_TRUE(m.GetMetaKey(&k));
    EXPECT_EQ(k, (Key{c.key, c.num, c.major, c.flat}));
    EXPECT_EQ(k.String(), c.name) << c.sf << "/" << int{c.mode};
  }
}

TEST(KeySignature, EverySignatureOfTheTableHasItsOwnName) {
  // The names as musicians write them, for -7..+7 accidentals; the pitch
  // classes come from the event through the circle of fifths.
  const char* const major[] = {"CbMaj", "GbMaj", "DbMaj", "AbMaj",     "EbMaj",
                               "BbMaj", "FMaj",  "CMaj",  "GMaj",      "DMaj",
                               "AMaj",  "EMaj",  "BMaj",  "FsharpMaj", "CsharpMaj"};
  const char* const minor[] = {"AbMin",     "EbMin",     "BbMin",     "FMin",      "CMin",
                               "GMin",      "DMin",      "AMin",      "EMin",      "BMin",
                               "FsharpMin", "CsharpMin", "GsharpMin", "DsharpMin", "AsharpMin"};
  std::set<std::string> names;
  for (int sf = -7; sf <= 7; ++sf) {
    for (uint8_t mode : {0, 1}) {
      Key k;
      ASSERT_TRUE(KeySig(sf, mode).GetMetaKey(&k));
      EXPECT_EQ(int{k.Num}, std::abs(sf));
      EXPECT_EQ(k.IsFlat, sf < 0);
      EXPECT_EQ(k.IsMajor, mode == 0);
      // Adding 7 maps the range -7..7 to the array indexes 0..14.
      const std::string want = (mode == 0 ? major : minor)[sf + 7];
      EXPECT_EQ(k.String(), want) << "sf " << sf << " mode " << int{mode};
      EXPECT_EQ(fmt::format("{}", k), want);
      names.insert(std::string(k.String()));
    }
  }
  // Fifteen signatures in two modes give 30 names. A smaller set would mean that two signatures
  // share one, for instance CbMaj and BMaj, which have the same pitch class.
  EXPECT_EQ(names.size(), 30u);
}

TEST(KeySignature, KeysOutsideTheTableHaveNoName) {
  // The name depends on all four fields together. The second row differs from a valid C minor only
  // in its flat flag, and that alone leaves it without a name.
  const std::vector<Key> keys = {
      {0, 0, false, false},  // C minor without its flats
      {0, 3, false, false},  // C minor flagged sharp
      {3, 3, true, false},   // E flat major flagged sharp
      {12, 0, true, false},  // not a pitch class
      {7, 1, true, true},    // G major flagged flat
  };
  for (const Key& k : keys) {
    EXPECT_EQ(k.String(), "") << int{k.Key} << " " << int{k.Num};
  }
}

TEST(KeySignature, OnlyFiveByteKeySignatures) {
  // The key starts with recognisable values, so the check after the three refused events proves
  // that nothing was written to it.
  Key k{1, 2, true, true};
  EXPECT_FALSE((Message{0xFF, 0x59, 0x01, 0x00}).GetMetaKey(&k));
  EXPECT_FALSE((Message{0xFF, 0x59, 0x03, 0x00, 0x00, 0x00}).GetMetaKey(&k));
  EXPECT_FALSE((Message{0xFF, 0x58, 0x02, 0x00, 0x00}).GetMetaKey(&k));
  EXPECT_EQ(k, (Key{1, 2, true, true}));
  // Both accessors also work without outputs, as a test for the event.
  EXPECT_TRUE(KeySig(0, 0).GetMetaKey());
  EXPECT_TRUE(KeySig(0, 0).GetMetaKeySig());
}

}  // namespace
}  // namespace midilib::smf
