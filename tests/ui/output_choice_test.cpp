// The output choice in the window: its entries, the synthesizer's states
// and the choice in force.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QWidget>

#include "midi/routing.h"
#include "support.h"
#include "ui/output_choice.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;

struct ChoiceRig {
  Player p;
  std::unique_ptr<midi::Routing> routing;
  std::unique_ptr<QWidget> widget;
  QComboBox* box = nullptr;
  QLabel* status = nullptr;

  explicit ChoiceRig(std::string soundFont = "") {
    synth::Options opt;
    opt.audio = synth::Audio::Offline;
    opt.soundFont = std::move(soundFont);
    routing = std::make_unique<midi::Routing>(*p.output, opt);
    widget.reset(ui::BuildOutputChoice(*routing));
    widget->show();
    box = widget->findChild<QComboBox*>(ui::kOutputChoice);
    status = widget->findChild<QLabel*>(ui::kOutputStatus);
    routing->Start();
  }
  ~ChoiceRig() {
    widget.reset();
    routing.reset();
  }
  ChoiceRig(const ChoiceRig&) = delete;
  ChoiceRig& operator=(const ChoiceRig&) = delete;

  bool SynthEnabled() const {
    auto* m = qobject_cast<QStandardItemModel*>(box->model());
    return m != nullptr && m->item(0)->isEnabled();
  }
};

TEST(OutputChoice, TheSynthesizerIsChosenAtStartAndJoinsWhenReady) {
  ChoiceRig rig;
  ASSERT_NE(rig.box, nullptr);
  ASSERT_NE(rig.status, nullptr);
  EXPECT_EQ(rig.box->itemText(rig.box->count() - 1), "Only the Tembro port");
  ASSERT_TRUE(WaitFor([&] { return rig.box->currentText() == "Built-in synthesizer"; }))
      << rig.box->currentText().toStdString();
  EXPECT_EQ(rig.box->currentIndex(), 0);
  EXPECT_TRUE(rig.SynthEnabled());
  EXPECT_TRUE(rig.status->isHidden());
}

TEST(OutputChoice, ASynthesizerThatCannotPlaySaysWhyAndThePortAloneIsChosen) {
  ChoiceRig rig(::testing::TempDir() + "/tembro-no-such-soundfont.sf2");
  ASSERT_TRUE(WaitFor([&] { return rig.box->currentText() == "Only the Tembro port"; }))
      << rig.box->currentText().toStdString();
  EXPECT_EQ(rig.box->itemText(0), "Built-in synthesizer (cannot play: no SoundFont)");
  EXPECT_FALSE(rig.SynthEnabled()) << "an entry that cannot play cannot be picked";
  EXPECT_EQ(rig.routing->Current().kind, midi::Choice::Kind::PortOnly);
  EXPECT_TRUE(rig.status->isHidden()) << "no complaint at start, the entry says it";
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr) << "no dialog";
  }
}

TEST(OutputChoice, PickingAnEntryChangesWhereTheMusicGoes) {
  ChoiceRig rig;
  ASSERT_TRUE(WaitFor([&] { return rig.box->currentText() == "Built-in synthesizer"; }));
  const int portOnly = rig.box->count() - 1;
  rig.box->setCurrentIndex(portOnly);
  emit rig.box->activated(portOnly);
  ASSERT_TRUE(WaitFor(
      [&] { return rig.routing->Current().kind == midi::Choice::Kind::PortOnly; }));
  EXPECT_EQ(rig.box->currentText(), "Only the Tembro port");

  rig.box->setCurrentIndex(0);
  emit rig.box->activated(0);
  ASSERT_TRUE(
      WaitFor([&] { return rig.routing->Current().kind == midi::Choice::Kind::Synth; }));
  EXPECT_EQ(rig.box->currentText(), "Built-in synthesizer");
}

TEST(OutputChoice, ALostAudioDeviceIsSaidInTheStatusLine) {
  ChoiceRig rig;
  ASSERT_TRUE(WaitFor([&] { return rig.box->currentText() == "Built-in synthesizer"; }));
  // What the synthesizer reports when its driver stops asking for sound.
  rig.routing->OnSynthStatus({synth::Status::Kind::CannotPlay, synth::Reason::AudioDeviceLost,
                              "the audio device stopped taking sound"});
  ASSERT_TRUE(WaitFor([&] { return rig.status->isVisible(); }));
  EXPECT_EQ(rig.status->text(), "The built-in synthesizer stopped: the audio device went away.");
  EXPECT_EQ(rig.box->itemText(0), "Built-in synthesizer (stopped: the audio device went away)");
  EXPECT_FALSE(rig.SynthEnabled());
}

}  // namespace
}  // namespace tembro::uitest
