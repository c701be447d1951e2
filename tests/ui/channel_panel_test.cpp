/*
 * Loads small pieces into a whole player window and checks the panel that has a row for each
 * channel in use. Rows are reached through the object names of their widgets, so the tests see
 * what a user would: instrument and track names, mute and solo boxes, activity meters. The place
 * is moved by keys, seeks and playback, and the names must follow it. Mute and solo go the other
 * way, from the boxes to the sequencer's shaping, and show again in which meters light up.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include "support.h"
#include "ui/activity_meter.h"
#include "ui/channel_panel.h"
#include "ui/main_ui.h"
#include "ui/shaping_row.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;

ui::ChannelPanel* Panel(const Player& p) {
  auto* panel = p.content->findChild<ui::ChannelPanel*>(ui::kChannelPanel);
  EXPECT_NE(panel, nullptr);
  return panel;
}

// The object name is `what` followed by the channel number, counted from 1: "voice" and 10 give
// "voice10". Null when there is no such widget, which is how the tests recognize a channel without
// a row.
template <typename W>
W* Cell(const ui::ChannelPanel* panel, const char* what, int channel) {
  return panel->findChild<W*>(QString::fromLatin1(what) + QString::number(channel));
}

QString Voice(const ui::ChannelPanel* panel, int channel) {
  const auto* l = Cell<QLabel>(panel, "voice", channel);
  return l != nullptr ? l->text() : QStringLiteral("<no row>");
}

// Channel 1: violin, then bank 8 selected at 4 s and a cello at 6 s.
// Channel 3: used only from 8 s, as a church organ. Channel 10: a drum kit
// of bank 1:3 from the start. 1 tick is 1 ms.
const std::vector<TrackEvent> kPiece = {
    {0, {0xC0, 40}},     {0, {0xB9, 0, 1}},    {0, {0xB9, 32, 3}},   {0, {0xC9, 16}},
    {0, {0x90, 60, 64}}, {0, {0x99, 36, 100}}, {4000, {0xB0, 0, 8}}, {2000, {0xC0, 42}},
    {2000, {0xC2, 19}},  {0, {0x92, 48, 80}},  {4000, {0x80, 60, 0}}};

TEST(ChannelPanel, ARowPerUsedChannelWhoseInstrumentFollowsThePlace) {
  Player p;
  QApplication::setActiveWindow(p.window.get());
  ui::ChannelPanel* panel = Panel(p);
  EXPECT_FALSE(panel->isVisible()) << "no file, no rows";
  p.Load(kPiece, "piece.mid");
  ASSERT_TRUE(panel->isVisible());
  // Channel 3 has its row from the start although its first event comes at 8 s: the rows depend on
  // the whole file, not on the place.
  for (int ch = 1; ch <= 16; ++ch) {
    const bool used = ch == 1 || ch == 3 || ch == 10;
    EXPECT_EQ(Cell<QLabel>(panel, "voice", ch) != nullptr, used) << "channel " << ch;
    EXPECT_EQ(Cell<ui::ActivityMeter>(panel, "meter", ch) != nullptr, used) << "channel " << ch;
  }
  // Right and Left move the place 5 s while stopped; Home to the start.
  const struct {
    Qt::Key key;
    const char* one;
    const char* three;
  } steps[] = {{Qt::Key_Home, "Violin", "Church Organ"},           // 0 s
               {Qt::Key_Right, "Violin", "Church Organ"},          // 5 s: bank 8 alone is no change
               {Qt::Key_Right, "Cello (bank 8)", "Church Organ"},  // 10 s
               {Qt::Key_Left, "Violin", "Church Organ"},           // 5 s
               {Qt::Key_Right, "Cello (bank 8)", "Church Organ"}};
  // The keys build on each other, each starting from the place the one before left. The second
  // Right reaches 10 s, past the program change at 6 s that puts bank 8 into effect; Left goes
  // back to 5 s, where the change must be undone.
  for (const auto& s : steps) {
    QTest::keyClick(p.window.get(), s.key);
    EXPECT_TRUE(WaitFor([&] { return Voice(panel, 1) == s.one && Voice(panel, 3) == s.three; }))
        << "key " << s.key << ": " << Voice(panel, 1).toStdString() << " | "
        << Voice(panel, 3).toStdString();
    // Channel 10 sends both bank controllers, 0 with 1 and 32 with 3, hence "1:3"; channel 1 sends
    // controller 0 alone and shows a plain 8.
    EXPECT_EQ(Voice(panel, 10), "Drums (bank 1:3)");
  }

  // Played from the start, the name changes as the music reaches 6 s, and
  // after a seek back it is the violin again.
  QTest::keyClick(p.window.get(), Qt::Key_Home);
  // Half a second before the cello, so that the change is met by playing and not by the seek.
  p.player->Seek(5500ms);
  p.player->Play();
  EXPECT_TRUE(WaitFor([&] { return Voice(panel, 1) == "Cello (bank 8)"; }));
  p.session->Seek(1s);
  EXPECT_TRUE(WaitFor([&] { return Voice(panel, 1) == "Violin"; }));
  p.player->Stop();
}

// The name in the file is six bytes long, "Lead" and two spaces, which the label must drop.
// Without a program change the instrument is the first one, Acoustic Grand Piano.
TEST(ChannelPanel, TrackNameFromTheFile) {
  Player p;
  p.Load({{0, {0xFF, 0x03, 6, 'L', 'e', 'a', 'd', ' ', ' '}},
          {0, {0x90, 60, 64}},
          {100, {0x80, 60, 0}}},
         "named.mid");
  const auto* track = Cell<QLabel>(Panel(p), "track", 1);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->text(), "Lead");
  EXPECT_EQ(Cell<QCheckBox>(Panel(p), "mute", 1)->accessibleName(),
            "1. Acoustic Grand Piano (Lead): Mute");
}

// Channels 1, 2 and 3 each strike a note at 200 ms with velocities 100, 127
// and 60; the file lasts 3 s.
const std::vector<TrackEvent> kThree = {{200, {0x90, 60, 100}}, {0, {0x91, 60, 127}},
                                        {0, {0x92, 60, 60}},    {2800, {0x80, 60, 0}},
                                        {0, {0x81, 60, 0}},     {0, {0x82, 60, 0}}};

TEST(ChannelPanel, MetersLightWithNotesOfAudibleChannelsAndFallDark) {
  Player p;
  ui::ChannelPanel* panel = Panel(p);
  p.Load(kThree, "three.mid");
  std::array<ui::ActivityMeter*, 3> meters{};
  std::array<QCheckBox*, 3> mute{};
  std::array<QCheckBox*, 3> solo{};
  for (int i = 0; i < 3; ++i) {
    meters[i] = Cell<ui::ActivityMeter>(panel, "meter", i + 1);
    mute[i] = Cell<QCheckBox>(panel, "mute", i + 1);
    solo[i] = Cell<QCheckBox>(panel, "solo", i + 1);
    ASSERT_TRUE(meters[i] && mute[i] && solo[i]);
  }
  // In the masks of `shaping` bit 0 is channel 1, so muting channel 2 is 0b010. A channel sounds
  // when it is not muted and either no channel is soloed or it is soloed itself. With channel 1
  // both soloed and muted nothing lights: the solo silences 2 and 3, the mute silences 1.
  const struct {
    const char* what;
    std::array<bool, 3> muted, soloed, lit;
    play::Shaping shaping;
  } cases[] = {
      {"mute 2", {false, true, false}, {false, false, false}, {true, false, true}, {0b010, 0, 0}},
      {"solo 3", {false, false, false}, {false, false, true}, {false, false, true}, {0, 0b100, 0}},
      {"solo 1 and mute 1",
       {true, false, false},
       {true, false, false},
       {false, false, false},
       {0b001, 0b001, 0}},
      {"all sound", {false, false, false}, {false, false, false}, {true, true, true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every box is set, checked or not, so nothing of the previous case stays in force.
    for (int i = 0; i < 3; ++i) {
      mute[i]->setChecked(c.muted[i]);
      solo[i]->setChecked(c.soloed[i]);
    }
    EXPECT_EQ(p.seq->GetShaping(), c.shaping);
    p.player->Stop();
    for (const auto* m : meters) EXPECT_EQ(m->Level(), 0) << "dark while stopped";
    p.player->Play();
    std::array<int, 3> brightest{};
    ASSERT_TRUE(WaitFor([&] {
      // A meter fades after the note, so its highest level is gathered at each poll. Polling goes
      // on to 600 ms, well past the notes at 200 ms.
      for (int i = 0; i < 3; ++i) brightest[i] = std::max(brightest[i], meters[i]->Level());
      return p.player->Position() > 600ms;
    }));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(brightest[i] > 0, c.lit[i]) << "channel " << i + 1 << ": " << brightest[i];
    }
    // True in the last case alone, where velocity 127 on channel 2 is compared with 60 on channel
    // 3.
    if (c.lit[1] && c.lit[2]) {
      EXPECT_GT(brightest[1], brightest[2]) << "a louder note lights brighter";
      EXPECT_LE(brightest[2], 60);
    }
  }
  // No further notes: each meter falls dark while the music goes on.
  EXPECT_TRUE(WaitFor([&] {
    // The notes are held until 3 s, so going dark while the state is still Playing shows that a
    // meter follows the strike of a note, not how long it is held.
    return meters[0]->Level() == 0 && meters[1]->Level() == 0 && meters[2]->Level() == 0;
  }));
  EXPECT_EQ(p.seq->GetState(), play::State::Playing);
  p.player->Stop();
}

}  // namespace
}  // namespace tembro::uitest
