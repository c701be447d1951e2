#include "ui/file_facts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSpinBox>

#include "support.h"
#include "ui/control_names.h"
#include "ui/main_ui.h"
#include "ui/shaping_row.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;

// The length is written as a single byte, so `text` may have at most 127 bytes; a longer one would
// need a variable-length quantity of several bytes. "Granada" as type 3 becomes FF 03 07 and its
// seven letters.
std::vector<uint8_t> Meta(uint8_t type, const std::string& text) {
  std::vector<uint8_t> m{0xFF, type, static_cast<uint8_t>(text.size())};
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

struct Labels {
  QWidget* area;
  QLabel *title, *copyright, *karaoke, *texts, *format, *tempo, *meter, *key;
};

// The initializers follow the order of the members in Labels. EXPECT is used because an ASSERT
// cannot return from a function that has a result; a missing label is therefore reported here but
// stays null in what is returned.
Labels Find(const Player& p) {
  const auto l = [&](const char* name) { return p.content->findChild<QLabel*>(name); };
  Labels f{p.content->findChild<QWidget*>(ui::kFileFacts),
           l(ui::kFactsTitle),
           l(ui::kFactsCopyright),
           l(ui::kFactsKaraoke),
           l(ui::kFactsTexts),
           l(ui::kFactsFormat),
           l(ui::kFactsTempo),
           l(ui::kFactsMeter),
           l(ui::kFactsKey)};
  EXPECT_TRUE(f.area && f.title && f.copyright && f.karaoke && f.texts && f.format && f.tempo &&
              f.meter && f.key);
  return f;
}

// 120 quarter notes a minute (1 ms a tick) in 3/4 and G major for 1 s, then
// 240 in 6/8 and E minor; 3 s long.
const std::vector<TrackEvent> kSays = {{0, Meta(0x03, "Granada")},
                                       {0, Meta(0x02, "Copyright \xC2\xA9 2001 Someone")},
                                       {0, Meta(0x01, "Allegretto")},
                                       {0, {0xFF, 0x58, 0x04, 3, 2, 24, 8}},
                                       {0, {0xFF, 0x59, 0x02, 1, 0}},
                                       {0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
                                       {0, {0x90, 60, 64}},
                                       {1000, {0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}},
                                       {0, {0xFF, 0x58, 0x04, 6, 3, 24, 8}},
                                       {0, {0xFF, 0x59, 0x02, 1, 1}},
                                       {4000, {0x80, 60, 0}}};

TEST(FileFacts, ShowsWhatTheFileSays) {
  Player p;
  const Labels f = Find(p);
  EXPECT_FALSE(f.area->isVisible()) << "nothing before a file";
  p.Load(kSays, "says.mid");
  ASSERT_TRUE(WaitFor([&] { return f.area->isVisible(); }));
  const struct {
    QLabel* label;
    QString text;
  } shown[] = {{f.title, "Granada"},    {f.copyright, "Copyright \u00A9 2001 Someone"},
               {f.texts, "Allegretto"}, {f.format, "Format 0 \u00B7 1 track"},
               {f.tempo, "120 BPM"},    {f.meter, "3/4"},
               {f.key, "G major"}};
  for (const auto& s : shown) {
    SCOPED_TRACE(s.label->objectName().toStdString());
    EXPECT_TRUE(s.label->isVisible());
    // These three may be shortened to fit the window, so their full text is looked for in the
    // tooltip.
    const bool elided = s.label == f.title || s.label == f.copyright || s.label == f.texts;
    EXPECT_EQ(elided ? s.label->toolTip() : s.label->text(), s.text);
  }
  EXPECT_FALSE(f.karaoke->isVisible());
}

// The tempo, time and key signatures follow the place as it moves, and the
// tempo follows the tempo control.
TEST(FileFacts, FollowThePlaceAndTheTempoControl) {
  Player p;
  const Labels f = Find(p);
  p.Load(kSays, "says.mid");
  // Half a second past the changes at 1 s. There a quarter note lasts 0x03D090 = 250000
  // microseconds, so 240 BPM; the time signature's 3 is a power of two, 6 over 2^3 = 8; one sharp
  // with the minor flag is E minor.
  p.session->Seek(1500ms);
  EXPECT_EQ(f.tempo->text(), "240 BPM");
  EXPECT_EQ(f.meter->text(), "6/8");
  EXPECT_EQ(f.key->text(), "E minor");
  auto* tempo = p.content->findChild<QSpinBox*>(ui::kTempoBox);
  ASSERT_NE(tempo, nullptr);
  // The box holds a percentage: 240 * 1.5 = 360, and after the seek back 120 * 1.5 = 180.
  tempo->setValue(150);
  EXPECT_EQ(f.tempo->text(), "360 BPM");
  p.session->Seek(500ms);
  EXPECT_EQ(f.tempo->text(), "180 BPM");
  EXPECT_EQ(f.meter->text(), "3/4");
  EXPECT_EQ(f.key->text(), "G major");

  // While playing, the window's refresh carries the place over the change.
  tempo->setValue(100);
  // 100 ms before the change, so that playing and not the seek crosses it.
  p.session->Seek(900ms);
  p.play->click();
  EXPECT_TRUE(WaitFor([&] { return f.tempo->text() == "240 BPM"; }))
      << f.tempo->text().toStdString();
  EXPECT_EQ(f.key->text(), "E minor");
}

// A file that says nothing of itself shows only what every header says.
TEST(FileFacts, NothingShownForAFileThatSaysNothing) {
  Player p;
  const Labels f = Find(p);
  // Loaded first so that every label but the karaoke one has been filled; the second file must
  // clear them.
  p.Load(kSays, "says.mid");
  p.Load({{0, {0x90, 60, 64}}, {1000, {0x80, 60, 0}}}, "plain.mid");
  ASSERT_TRUE(WaitFor([&] { return f.area->isVisible(); }));
  // Tempo and time signature are hidden too: the MIDI defaults of 120 BPM and 4/4 are not shown as
  // if the file had stated them.
  for (QLabel* l : {f.title, f.copyright, f.karaoke, f.texts, f.tempo, f.meter, f.key}) {
    EXPECT_FALSE(l->isVisible()) << l->objectName().toStdString();
  }
  EXPECT_EQ(f.format->text(), "Format 0 \u00B7 1 track");
}

}  // namespace
}  // namespace tembro::uitest
