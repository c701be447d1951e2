/*
 * Drives the shaping controls and the lyrics line through a real window: keys and clicks go in,
 * and the sequencer's shaping and tempo, or the words on the line, are read back. Each test builds
 * its own Player and looks its widgets up once with Find. Loading a file is the turning point:
 * until then the controls are disabled, and a second load puts them back to their defaults. The
 * sequencer's values are checked right after the input, while the words that follow a key press
 * are awaited by running the event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSpinBox>
#include <QTest>

#include "support.h"
#include "ui/channel_panel.h"
#include "ui/lyrics_line.h"
#include "ui/shaping_row.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;

// Borrowed pointers into the window's content; they are good only while the Player they were found
// in lives.
struct Controls {
  QPushButton* channels;
  QSpinBox* transpose;
  QSpinBox* tempo;
  QPushButton* reset;
  ui::ChannelPanel* panel;
  ui::LyricsLine* lyrics;
};

// Looks each widget up by object name and type; findChild gives null where either does not match.
// The check does not end the test, so after a failure here the caller goes on with a null pointer.
Controls Find(const Player& p) {
  Controls c{p.content->findChild<QPushButton*>(ui::kChannelsButton),
             p.content->findChild<QSpinBox*>(ui::kTransposeBox),
             p.content->findChild<QSpinBox*>(ui::kTempoBox),
             p.content->findChild<QPushButton*>(ui::kTempoReset),
             p.content->findChild<ui::ChannelPanel*>(ui::kChannelPanel),
             p.content->findChild<ui::LyricsLine*>(ui::kLyricsLabel)};
  EXPECT_TRUE(c.channels && c.transpose && c.tempo && c.reset && c.panel && c.lyrics);
  return c;
}

// Builds a MIDI lyric meta event: 0xFF, 0x05, the length, then the text. "Hel" becomes FF 05 03 48
// 65 6C. The length is written as a single byte, while MIDI files store it with seven bits to the
// byte, so the text must stay below 128 bytes.
std::vector<uint8_t> Lyric(const std::string& text) {
  std::vector<uint8_t> m(3 + text.size());
  m[0] = 0xFF;
  m[1] = 0x05;
  m[2] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), m.begin() + 3);
  return m;
}

// Channel 1 plays a violin, channel 10 drums; 3 s long.
const std::vector<TrackEvent> kBand = {
    {0, {0xC0, 40}}, {0, {0x90, 0x3C, 0x40}}, {0, {0x99, 0x24, 0x64}}, {3000, {0x80, 0x3C, 0x00}}};

TEST(ShapingRow, DisabledUntilAFileIsLoadedAndNoLyricsLine) {
  Player p;
  QApplication::setActiveWindow(p.window.get());
  const Controls c = Find(p);
  EXPECT_EQ(c.channels->text(), "Channels");
  EXPECT_EQ(c.channels->toolTip(), "Show or hide the channels (C)");
  EXPECT_TRUE(c.channels->isChecked()) << "the panel is wanted from the start";
  EXPECT_EQ(c.transpose->toolTip(), "Semitones up or down; drums stay as they are");
  EXPECT_EQ(c.tempo->toolTip(), "Speed of the music, in percent");
  EXPECT_EQ(c.reset->text(), "Reset");
  EXPECT_EQ(c.reset->toolTip(), "Back to the file's own speed");
  for (QWidget* w : std::initializer_list<QWidget*>{c.channels, c.transpose, c.tempo, c.reset}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // A mask test, because wider policies such as StrongFocus contain the TabFocus bit too.
    EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << w->objectName().toStdString();
  }
  EXPECT_EQ(c.transpose->minimum(), -12);
  EXPECT_EQ(c.transpose->maximum(), 12);
  EXPECT_EQ(c.tempo->minimum(), 25);
  EXPECT_EQ(c.tempo->maximum(), 200);
  EXPECT_EQ(c.tempo->singleStep(), 5);
  EXPECT_EQ(c.tempo->text(), "100 %");
  EXPECT_FALSE(c.lyrics->isVisible());
  EXPECT_FALSE(c.panel->isVisible()) << "nothing to list yet";
  QTest::keyClick(p.window.get(), Qt::Key_C);
  EXPECT_TRUE(c.channels->isChecked()) << "the key does nothing before a file";
}

TEST(ShapingRow, ControlsReachTheSequencerAndANewFileResetsThem) {
  Player p;
  // Qt gives a widget the keyboard focus only while its window is the active one, and the setFocus
  // calls below depend on that.
  QApplication::setActiveWindow(p.window.get());
  const Controls c = Find(p);
  p.Load(kBand, "band.mid");
  ASSERT_TRUE(c.channels->isEnabled());

  // The panel lists the file's channels; the C key hides and shows it.
  ASSERT_TRUE(c.panel->isVisible());
  QTest::keyClick(p.window.get(), Qt::Key_C);
  EXPECT_FALSE(c.panel->isVisible());
  EXPECT_FALSE(c.channels->isChecked());
  QTest::keyClick(p.window.get(), Qt::Key_C);
  EXPECT_TRUE(c.panel->isVisible());
  auto* mute1 = c.panel->findChild<QCheckBox*>("mute1");
  auto* solo10 = c.panel->findChild<QCheckBox*>("solo10");
  ASSERT_TRUE(mute1 && solo10);
  EXPECT_EQ(c.panel->findChild<QCheckBox*>("mute2"), nullptr) << "channel 2 is not used";
  EXPECT_EQ(mute1->text(), "Mute");
  EXPECT_EQ(solo10->text(), "Solo");
  EXPECT_EQ(mute1->accessibleName(), "1. Violin: Mute");
  EXPECT_EQ(solo10->accessibleName(), "10. Drums: Solo");

  mute1->setChecked(true);
  // The first two fields are bit masks of muted and soloed channels, with channel n at bit n - 1:
  // channel 1 is 0x0001, channel 10 is 1 << 9 = 0x0200. The third is the transpose in semitones.
  EXPECT_EQ(p.seq->GetShaping(), (play::Shaping{0x0001, 0, 0}));
  solo10->setChecked(true);
  EXPECT_EQ(p.seq->GetShaping(), (play::Shaping{0x0001, 0x0200, 0}));
  c.transpose->setFocus();
  QTest::keyClick(c.transpose, Qt::Key_Up);
  QTest::keyClick(c.transpose, Qt::Key_Up);
  EXPECT_EQ(p.seq->GetShaping(), (play::Shaping{0x0001, 0x0200, 2}));
  // Space on a focused box toggles it, and does not start the music.
  mute1->setFocus();
  QTest::keyClick(mute1, Qt::Key_Space);
  EXPECT_FALSE(mute1->isChecked());
  EXPECT_EQ(p.seq->GetState(), play::State::Stopped);
  // Only the mute bit went away; the solo of channel 10 and the two semitones from the Up keys are
  // kept.
  EXPECT_EQ(p.seq->GetShaping(), (play::Shaping{0, 0x0200, 2})) << "the transpose stays";
  c.tempo->setFocus();
  QTest::keyClick(c.tempo, Qt::Key_Down);
  EXPECT_EQ(c.tempo->value(), 95);
  EXPECT_EQ(p.seq->GetTempo(), 95);
  QTest::keyClick(c.tempo, Qt::Key_PageUp);  // ten steps
  // From 95, ten steps of 5 percent add 50.
  EXPECT_EQ(p.seq->GetTempo(), 145);
  c.reset->click();
  EXPECT_EQ(c.tempo->value(), 100);
  EXPECT_EQ(p.seq->GetTempo(), 100);
  // Moves the tempo off 100 again after the reset. Otherwise the check after the next load would
  // pass even if loading left the tempo alone.
  QTest::keyClick(c.tempo, Qt::Key_Up);
  EXPECT_EQ(p.seq->GetTempo(), 105);

  // Another file: every setting back to its default, in the sequencer and
  // on the controls.
  p.Load(kBand, "again.mid");
  EXPECT_EQ(p.seq->GetShaping(), play::Shaping{});
  EXPECT_EQ(p.seq->GetTempo(), 100);
  EXPECT_EQ(c.transpose->value(), 0);
  EXPECT_EQ(c.tempo->value(), 100);
  for (const QCheckBox* b : c.panel->findChildren<QCheckBox*>()) {
    EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
  }
}

// Words at 1 s ("Hel"), 2 s ("lo", end of line), 10 s ("second "), 11 s
// ("line"); the second line shows from 6 s. The line follows the place as
// the keys move it while stopped.
TEST(LyricsLine, FollowsThePlace) {
  Player p;
  QApplication::setActiveWindow(p.window.get());
  const Controls c = Find(p);
  // Each delay counts from the event before it, in milliseconds: 1000 + 1000 + 8000 puts "second "
  // at 10 s. The closing note stands at 12 s, past the last place the keys reach.
  p.Load({{1000, Lyric("Hel")},
          {1000, Lyric("lo\r")},
          {8000, Lyric("second ")},
          {1000, Lyric("line")},
          {1000, {0x90, 0x3C, 0x40}}},
         "words.mid");
  EXPECT_TRUE(c.lyrics->isVisible());
  EXPECT_EQ(c.lyrics->Sung(), "");
  EXPECT_EQ(c.lyrics->Rest(), "Hello");
  // The steps build on each other, each key starting from the place the last one left: 0, 5, 10,
  // 5, 0 s. At 5 s the first line is fully sung and the second not yet shown; at exactly 10 s
  // "second " already counts as sung.
  const struct {
    Qt::Key key;
    const char* sung;
    const char* rest;
  } steps[] = {{Qt::Key_Right, "Hello", ""},        // 5 s
               {Qt::Key_Right, "second ", "line"},  // 10 s
               {Qt::Key_Left, "Hello", ""},         // 5 s
               {Qt::Key_Home, "", "Hello"}};
  for (const auto& s : steps) {
    QTest::keyClick(p.window.get(), s.key);
    // Fatal on a mismatch, since the later steps would start from a wrong place.
    ASSERT_TRUE(WaitFor([&] { return c.lyrics->Sung() == s.sung && c.lyrics->Rest() == s.rest; }))
        << "key " << s.key << ": " << c.lyrics->Sung().toStdString() << "|"
        << c.lyrics->Rest().toStdString();
  }
  // The highlighted part is escaped markup.
  p.Load({{0, Lyric("<b>&")}, {1000, {0x90, 0x3C, 0x40}}}, "markup.mid");
  QTest::keyClick(p.window.get(), Qt::Key_Right);
  ASSERT_TRUE(WaitFor([&] { return c.lyrics->Sung() == "<b>&"; }));
  // Sung() gives the plain words, text() the markup handed to the label. Unescaped, the "<b>" in
  // the words would be taken as a tag and vanish from view.
  EXPECT_TRUE(c.lyrics->text().contains("&lt;b&gt;&amp;"));

  // A file without words: no line at all.
  p.Load(kBand, "band.mid");
  EXPECT_FALSE(c.lyrics->isVisible());
}

TEST(LyricsLine, Latin1AndUtf8Words) {
  // The same words in two encodings: 0xC3 0xB3 is "ó" in UTF-8, a lone 0xF3 is "ó" in Latin-1. As
  // 0xF3 followed by "n" is not valid UTF-8, the bytes themselves tell the two apart.
  const struct {
    const char* name;
    std::string bytes;
    const char* shown;  // UTF-8
  } cases[] = {{"utf8", "Canci\xC3\xB3n d'\xC3\xA9t\xC3\xA9", "Canción d'été"},
               {"latin1", "Canci\xF3n d'\xE9t\xE9", "Canción d'été"}};
  Player p;
  const Controls c = Find(p);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    p.Load({{0, Lyric(k.bytes)}, {1000, {0x90, 0x3C, 0x40}}}, std::string(k.name) + ".mid");
    // Its one syllable is sung from the start.
    EXPECT_EQ(c.lyrics->Sung(), QString::fromUtf8(k.shown));
    EXPECT_EQ(c.lyrics->Rest(), "");
  }
}

}  // namespace
}  // namespace tembro::uitest
