/*
 * Feeds gettext PO text to a message catalogue and checks how many entries it keeps and what it
 * answers for each msgid. A table of inputs runs through one parameterised test, each row on a
 * fresh catalogue, and a separate test parses twice into the same one. The expected values hold
 * the fallback rule: a msgid with no usable translation comes back unchanged.
 */
#include "i18n/catalogue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tembro::i18n {
namespace {

struct ParseCase {
  const char* name;
  std::string po;
  // Expected size() after parsing. The header and entries with a msgctxt do not count, a repeated
  // msgid counts once, and an entry with an empty msgstr still counts.
  std::size_t entries;
  // msgid -> what Get answers.
  std::vector<std::pair<std::string, std::string>> lookups;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class CatalogueParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CatalogueParse, Lookups) {
  const ParseCase& c = GetParam();
  Catalogue cat;
  cat.Parse(c.po);
  EXPECT_EQ(cat.size(), c.entries);
  for (const auto& [msgid, want] : c.lookups) {
    // PrintToString quotes and escapes the msgid, so an empty one or one ending in a newline stays
    // readable in a failure.
    EXPECT_EQ(cat.Get(msgid), want) << "msgid " << testing::PrintToString(msgid);
  }
}

// The PO header is the entry with the empty msgid. HeaderOnly looks up "" and expects "" back,
// which would fail if this text were stored as a translation.
const char kHeader[] = "msgid \"\"\nmsgstr \"\"\n\"Language: fr\\n\"\n";

// PO escapes are doubled here because C++ decodes the literal first: "\\101\\x42\\7" reaches the
// parser as \101\x42\7, which is octal 65, hex 66 and octal 7, so "AB\a". The lambda at the end
// turns each case's name into a test name, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueParse,
    testing::Values(
        ParseCase{"HeaderOnly", kHeader, 0, {{"", ""}, {"Language: fr\n", "Language: fr\n"}}},
        ParseCase{"HeaderThenEntries",
                  std::string(kHeader) + "\nmsgid \"Play\"\nmsgstr \"Lecture\"\n" +
                      "\nmsgid \"Pause\"\nmsgstr \"Pause\"\n",
                  2,
                  {{"Play", "Lecture"}, {"Pause", "Pause"}, {"Stop", "Stop"}}},
        ParseCase{"Escapes",
                  "msgid \"a\\\"b\"\nmsgstr \"q\\\\\\t\\n\"\n"
                  "msgid \"oct\"\nmsgstr \"\\101\\x42\\7\"\n",
                  2,
                  {{"a\"b", "q\\\t\n"}, {"oct", "AB\a"}}},
        ParseCase{"ContinuationLines",
                  "msgid \"\"\n\"Open \"\n\"MIDI file...\"\nmsgstr \"Ouvrir \"\n  \"fichier\"\n",
                  1,
                  {{"Open MIDI file...", "Ouvrir fichier"}}},
        ParseCase{"CommentsAndBlankLinesAnywhere",
                  "# translator\n#, fuzzy\n#: ui.cpp:3\nmsgid \"Loop\"\n\n# note\nmsgstr "
                  "\"Boucle\"\n#~ msgid \"Old\"\n#~ msgstr \"Vieux\"\n",
                  1,
                  {{"Loop", "Boucle"}, {"Old", "Old"}}},
        ParseCase{
            "EmptyTranslationFallsBack", "msgid \"Stop\"\nmsgstr \"\"\n", 1, {{"Stop", "Stop"}}},
        ParseCase{"ByteOrderMarkCarriageReturnsNoFinalNewline",
                  "\xEF\xBB\xBFmsgid \"Play\"\r\nmsgstr \"Lecture\"\r\n\r\nmsgid \"Stop\"\r\n"
                  "msgstr \"Arr\xC3\xAAt\"",
                  2,
                  {{"Play", "Lecture"}, {"Stop", "Arr\xC3\xAAt"}}},
        ParseCase{"ContextEntriesAreNotPlainEntries",
                  "msgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Ouvrir\"\n\n"
                  "msgid \"Loop\"\nmsgstr \"Boucle\"\n",
                  1,
                  {{"Open", "Open"}, {"Loop", "Boucle"}}},
        ParseCase{
            "PluralKeepsTheFirstForm",
            "msgid \"event\"\nmsgid_plural \"events\"\nmsgstr[0] \"\xC3\xA9v\xC3\xA9nement\"\n"
            "msgstr[1] \"\xC3\xA9v\xC3\xA9nements\"\n",
            1,
            {{"event", "\xC3\xA9v\xC3\xA9nement"}, {"events", "events"}}},
        ParseCase{"BrokenEntriesAreSkippedOthersKept",
                  "msgid \"Bad\nmsgstr \"x\"\n\n"           // unterminated quote
                  "msgid \"Good\"\nmsgstr \"Bon\"\n\n"      //
                  "msgid \"Esc\"\nmsgstr \"\\q\"\n\n"       // unknown escape
                  "msgid \"Trail\"\nmsgstr \"t\" junk\n\n"  // text after the string
                  "msgid \"Plain\"\nbogus\nmsgstr \"p\"\n\n"
                  "msgid\n"  // keyword without a string
                  "msgstr \"lost\"\n\n"
                  "msgid \"Last\"\nmsgstr \"Dernier\"\n",
                  2,
                  {{"Bad", "Bad"},
                   {"Good", "Bon"},
                   {"Esc", "Esc"},
                   {"Trail", "Trail"},
                   {"Plain", "Plain"},
                   {"Last", "Dernier"}}},
        ParseCase{"EntryWithoutTranslationAtEnd",
                  "msgid \"Play\"\nmsgstr \"Lecture\"\nmsgid \"X\"\n",
                  1,
                  {{"Play", "Lecture"}, {"X", "X"}}},
        ParseCase{"LaterEntryReplacesEarlier",
                  "msgid \"Play\"\nmsgstr \"A\"\nmsgid \"Play\"\nmsgstr \"B\"\n",
                  1,
                  {{"Play", "B"}}},
        ParseCase{"PercentSignsAreNotFormatted",
                  "msgid \"%d events\"\nmsgstr \"%d \\xE9v\"\n",
                  1,
                  {{"%d events", "%d \xE9v"}}},
        ParseCase{"Nothing", "", 0, {{"Play", "Play"}}}),
    [](const testing::TestParamInfo<ParseCase>& p) { return p.param.name; });

TEST(Catalogue, ParseAddsToWhatIsThere) {
  Catalogue cat;
  cat.Parse("msgid \"Play\"\nmsgstr \"Lecture\"\n");
  cat.Parse("msgid \"Stop\"\nmsgstr \"Arr\xC3\xAAt\"\n");
  // Looked up after the second Parse, so it fails if parsing clears earlier entries.
  EXPECT_EQ(cat.Get("Play"), "Lecture");
  EXPECT_EQ(cat.Get("Stop"), "Arr\xC3\xAAt");
}

}  // namespace
}  // namespace tembro::i18n
