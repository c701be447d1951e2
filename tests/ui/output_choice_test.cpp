// The output choice in the window: its entries, the synthesizer's states
// and the choice in force.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QWidget>

#include "support.h"
#include "support/player_probe.h"
#include "ui/output_choice.h"
#include "ui/output_watch.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;

// Options for a player whose synthesizer runs with offline audio, so that the tests need no sound
// device.
player::PlayerOptions Offline(std::string soundFont) {
  player::PlayerOptions opt;
  opt.synth.audio = synth::Audio::Offline;
  opt.synth.soundFont = std::move(soundFont);
  return opt;
}

struct ChoiceRig {
  Player p;
  std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
  QComboBox* box = nullptr;

  explicit ChoiceRig(std::string soundFont = "") : p(Offline(std::move(soundFont))) {
    // The widget is built before the player starts, so it is there for the synthesizer's first
    // change of state.
    window->setCentralWidget(ui::BuildOutputChoice(window.get(), *p.player));
    window->show();
    box = window->findChild<QComboBox*>(ui::kOutputChoice);
    p.player->Start();
  }
  ~ChoiceRig() {
    // The player is closed first, while the widget that was given a reference to it still exists;
    // the window goes next, and the player object last, as a member.
    p.player->Close();
    window.reset();
  }
  // The window's status line: "" while it has none.
  QString StatusLine() const {
    auto* line = window->findChild<QStatusBar*>(ui::kStatusLine);
    return line == nullptr ? QString() : line->currentMessage();
  }
  ChoiceRig(const ChoiceRig&) = delete;
  ChoiceRig& operator=(const ChoiceRig&) = delete;

  bool SynthEnabled() const {
    // A combo box has no getter for whether an entry is enabled, so the flag is read from the item
    // model behind it. Row 0 is the synthesizer's entry and must exist.
    auto* m = qobject_cast<QStandardItemModel*>(box->model());
    return m != nullptr && m->item(0)->isEnabled();
  }
};

TEST(OutputChoice, TheSynthesizerIsChosenAtStartAndJoinsWhenReady) {
  ChoiceRig rig;
  ASSERT_NE(rig.box, nullptr);
  // The port entry is found from the end, so the number of entries before it does not matter.
  EXPECT_EQ(rig.box->itemText(rig.box->count() - 1), "Only the Tembro port");
  ASSERT_TRUE(WaitFor([&] { return rig.box->currentText() == "Built-in synthesizer"; }))
      << rig.box->currentText().toStdString();
  EXPECT_EQ(rig.box->currentIndex(), 0);
  EXPECT_TRUE(rig.SynthEnabled());
  EXPECT_EQ(rig.StatusLine(), "");
}

TEST(OutputChoice, ASynthesizerThatCannotPlaySaysWhyAndThePortAloneIsChosen) {
  ChoiceRig rig(::testing::TempDir() + "/tembro-no-such-soundfont.sf2");
  ASSERT_TRUE(WaitFor([&] { return rig.box->currentText() == "Only the Tembro port"; }))
      << rig.box->currentText().toStdString();
  EXPECT_EQ(rig.box->itemText(0), "Built-in synthesizer (cannot play: no SoundFont)");
  EXPECT_FALSE(rig.SynthEnabled()) << "an entry that cannot play cannot be picked";
  EXPECT_EQ(rig.p.player->Current().kind, player::Choice::Kind::PortOnly);
  EXPECT_EQ(rig.StatusLine(), "") << "no complaint at start, the entry says it";
  // Hidden widgets are checked too, so a message box that was made but not shown also fails the
  // test.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr) << "no dialog";
  }
}

TEST(OutputChoice, PickingAnEntryChangesWhereTheMusicGoes) {
  ChoiceRig rig;
  ASSERT_TRUE(WaitFor([&] { return rig.box->currentText() == "Built-in synthesizer"; }));
  const int portOnly = rig.box->count() - 1;
  // Setting the index from code does not emit activated, which Qt keeps for a user's pick, so the
  // test emits it itself.
  rig.box->setCurrentIndex(portOnly);
  emit rig.box->activated(portOnly);
  ASSERT_TRUE(
      WaitFor([&] { return rig.p.player->Current().kind == player::Choice::Kind::PortOnly; }));
  EXPECT_TRUE(WaitFor([&] { return rig.box->currentText() == "Only the Tembro port"; }));

  rig.box->setCurrentIndex(0);
  emit rig.box->activated(0);
  // The player's choice is awaited before the box's text, so a failure tells whether the switch or
  // its display is missing.
  ASSERT_TRUE(WaitFor([&] { return rig.p.player->Current().kind == player::Choice::Kind::Synth; }));
  EXPECT_TRUE(WaitFor([&] { return rig.box->currentText() == "Built-in synthesizer"; }));
}

TEST(OutputChoice, ALostAudioDeviceIsSaidInTheStatusLine) {
  ChoiceRig rig;
  ASSERT_TRUE(WaitFor([&] { return rig.box->currentText() == "Built-in synthesizer"; }));
  // What the synthesizer reports when its driver stops asking for sound.
  player::PlayerProbe::ReportSynthStatus(
      *rig.p.player, {synth::Status::Kind::CannotPlay, synth::Reason::AudioDeviceLost,
                      "the audio device stopped taking sound"});
  // Unlike a synthesizer that fails at start, one lost later must also be reported in the status
  // line.
  ASSERT_TRUE(WaitFor([&] { return !rig.StatusLine().isEmpty(); }));
  // The wording follows the reason, AudioDeviceLost: the detail text passed in above appears
  // neither here nor in the entry.
  EXPECT_EQ(rig.StatusLine(), "The built-in synthesizer stopped: the audio device went away.");
  EXPECT_EQ(rig.box->itemText(0), "Built-in synthesizer (stopped: the audio device went away)");
  EXPECT_FALSE(rig.SynthEnabled());
}

}  // namespace
}  // namespace tembro::uitest
