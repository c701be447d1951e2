// The play queue in the window: files opened together play one after the
// other, each with its own start; Next and Previous; Loop and Repeat one;
// the rest of a folder.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QToolButton>

#include "player/player.h"
#include "support.h"
#include "ui/main_ui.h"
#include "ui/queue_row.h"
#include "ui/sound_row.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;
using play::State;

// A folder of the test's own with files of one program change each (which
// tells them apart at the port) and a note `noteMs` long.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "/tembro-queue-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  QString File(const std::string& name, uint8_t program, uint32_t noteMs = 20) {
    const std::string path = dir_ + "/" + name;
    support::WriteFile(
        path,
        support::SmfOf({{0, {0xC0, program}}, {0, {0x90, 60, 100}}, {noteMs, {0x80, 60, 0}}}));
    return QString::fromStdString(path);
  }

  // Where the port got program change `program` (each index).
  std::vector<std::size_t> ProgramAt(uint8_t program) const {
    const std::vector<Bytes> sent = p_.port->Sent();
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (sent[i] == Bytes{0xC0, program}) at.push_back(i);
    }
    return at;
  }

  QToolButton* Button(const char* name) const {
    return p_.content->findChild<QToolButton*>(QString::fromLatin1(name));
  }
  QListWidget* List() const { return p_.content->findChild<QListWidget*>(ui::kQueueList); }

  std::string dir_;
  Player p_;
};

// The second piece starts after the first ends, with its own chase, once;
// the last one ends the queue.
TEST_F(Queue, ThePiecesPlayOneAfterTheOtherEachOnce) {
  const QString a = File("a.mid", 1);
  const QString b = File("b.mid", 2);
  ASSERT_TRUE(ui::OpenPaths(*p_.session, {a, b}, true));
  ASSERT_NE(List(), nullptr);
  EXPECT_TRUE(List()->isVisibleTo(p_.content));
  ASSERT_EQ(List()->count(), 2);
  EXPECT_EQ(List()->item(0)->text(), "a.mid");
  EXPECT_TRUE(List()->item(0)->font().bold());

  ASSERT_TRUE(WaitFor([&] {
    return p_.status->text().startsWith("b.mid") && p_.seq->GetState() == State::Stopped;
  }));
  Pump(200ms);  // nothing more comes
  EXPECT_EQ(p_.seq->GetState(), State::Stopped);
  EXPECT_TRUE(List()->item(1)->font().bold());
  const auto first = ProgramAt(1);
  const auto second = ProgramAt(2);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_LT(first[0], second[0]);
  const std::vector<Bytes> sent = p_.port->Sent();
  // Each piece: its note on once, after its own program.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0x90, 60, 100}), 2);
  EXPECT_EQ(sent[second[0] + 1], (Bytes{0x90, 60, 100}));
}

// Next while playing silences the piece and starts the next; Previous in
// the first seconds goes back a piece, later to the start of the piece.
TEST_F(Queue, NextAndPreviousWhilePlayingSilenceFirst) {
  const QString a = File("a.mid", 1, 30'000);
  const QString b = File("b.mid", 2, 30'000);
  ASSERT_TRUE(ui::OpenPaths(*p_.session, {a, b}, true));
  QToolButton* previous = Button(ui::kPreviousButton);
  QToolButton* next = Button(ui::kNextButton);
  ASSERT_NE(previous, nullptr);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(p_.port->WaitForCount(3, 5s));
  EXPECT_TRUE(next->isEnabled());

  p_.port->Clear();
  next->click();
  ASSERT_TRUE(WaitFor([&] { return !ProgramAt(2).empty(); }));
  EXPECT_TRUE(p_.status->text().startsWith("b.mid"));
  EXPECT_EQ(p_.seq->GetState(), State::Playing);
  std::vector<Bytes> sent = p_.port->Sent();
  const std::vector<Bytes> silence = Silence();
  ASSERT_GE(sent.size(), silence.size());
  EXPECT_TRUE(std::equal(silence.begin(), silence.end(), sent.begin()))
      << "the next piece came before the silence";
  EXPECT_FALSE(next->isEnabled()) << "there is nothing after the last piece";

  p_.port->Clear();
  previous->click();
  ASSERT_TRUE(WaitFor([&] { return !ProgramAt(1).empty(); }));
  EXPECT_TRUE(p_.status->text().startsWith("a.mid"));
  sent = p_.port->Sent();
  EXPECT_TRUE(std::equal(silence.begin(), silence.end(), sent.begin()));
}

// Loop goes on from the last piece to the first; Repeat one plays the piece
// again instead of the next.
TEST_F(Queue, LoopCoversTheQueueAndRepeatOneThePiece) {
  const QString a = File("a.mid", 1);
  const QString b = File("b.mid", 2);
  p_.loop->setChecked(true);
  ASSERT_TRUE(ui::OpenPaths(*p_.session, {a, b}, true));
  ASSERT_TRUE(WaitFor([&] { return ProgramAt(1).size() >= 2; }));
  EXPECT_LE(ProgramAt(1).size(), ProgramAt(2).size() + 1);
  EXPECT_GE(ProgramAt(2).size(), 1u);
  p_.loop->setChecked(false);
  ASSERT_TRUE(WaitFor([&] { return p_.seq->GetState() == State::Stopped; }));

  auto* repeat = p_.content->findChild<QCheckBox*>(ui::kRepeatOneCheckBox);
  ASSERT_NE(repeat, nullptr);
  repeat->setChecked(true);
  ASSERT_TRUE(ui::OpenPaths(*p_.session, {a, b}, true));
  p_.port->Clear();
  ASSERT_TRUE(WaitFor([&] { return ProgramAt(1).size() >= 3; }));
  EXPECT_TRUE(ProgramAt(2).empty()) << "Repeat one went on to the next piece";
  p_.content->findChild<QPushButton*>(ui::kStopButton)->click();
}

// A file that cannot be read is reported and passed over; when none can be
// read the queue and the loaded file stay.
TEST_F(Queue, UnreadableFilesArePassedOver) {
  const QString a = File("a.mid", 1);
  const QString broken = QString::fromStdString(dir_ + "/broken.mid");
  support::WriteFile(broken.toStdString(), Bytes{'h', 'i'});
  ASSERT_TRUE(ui::OpenPaths(*p_.session, {broken, a}, false));
  EXPECT_TRUE(p_.status->text().startsWith("a.mid"));
  EXPECT_FALSE(ui::OpenPaths(*p_.session, {broken}, false));
  EXPECT_TRUE(p_.status->text().startsWith("a.mid"));
}

TEST_F(Queue, ASingleFileGoesOnWithTheRestOfItsFolderWhenAsked) {
  for (const char* name : {"track 1.mid", "track 2.mid", "track 10.mid", "Track 3.MID"}) {
    File(name, 1);
  }
  support::WriteFile(dir_ + "/notes.txt", Bytes{'h', 'i'});
  const QString two = QString::fromStdString(dir_ + "/track 2.mid");
  const std::vector<std::string> rest = ui::RestOfFolder(two.toStdString());
  EXPECT_EQ(rest, (std::vector<std::string>{dir_ + "/Track 3.MID", dir_ + "/track 10.mid"}));

  ASSERT_TRUE(ui::OpenPaths(*p_.session, {two}, false));
  EXPECT_EQ(List()->count(), 1) << "off by default";
  auto* folder = p_.content->findChild<QCheckBox*>(ui::kFolderCheckBox);
  ASSERT_NE(folder, nullptr);
  folder->setChecked(true);
  ASSERT_TRUE(ui::OpenPaths(*p_.session, {two}, false));
  ASSERT_EQ(List()->count(), 3);
  EXPECT_EQ(List()->item(2)->text(), "track 10.mid");
}

// The sound controls reach the player, which keeps them for the built-in
// synthesizer (none is started here); a chosen SoundFont is named.
TEST(SoundControls, VolumeEffectsAndSoundFontReachThePlayer) {
  Player p;
  auto* volume = p.content->findChild<QSlider*>(ui::kVolumeSlider);
  auto* reverb = p.content->findChild<QCheckBox*>(ui::kReverbCheckBox);
  auto* chorus = p.content->findChild<QCheckBox*>(ui::kChorusCheckBox);
  auto* name = p.content->findChild<QLabel*>(ui::kSoundFontLabel);
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(reverb, nullptr);
  ASSERT_NE(chorus, nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "General MIDI");
  volume->setValue(50);
  reverb->setChecked(false);
  EXPECT_DOUBLE_EQ(p.player->GetSound().gain, synth::kDefaultGain / 2);
  EXPECT_FALSE(p.player->GetSound().reverb);
  EXPECT_TRUE(p.player->GetSound().chorus);
  chorus->setChecked(false);
  EXPECT_FALSE(p.player->GetSound().chorus);

  p.content->findChild<QPushButton*>(ui::kSoundFontButton)->click();
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    return dialog != nullptr && dialog->objectName() == ui::kSoundFontDialog;
  }));
  const std::string font = testing::TempDir() + "/Piano Set.sf2";
  support::WriteFile(font, Bytes{'R', 'I', 'F', 'F'});
  dialog->selectFile(QString::fromStdString(font));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(WaitFor([&] { return name->text() == "Piano Set.sf2"; }));
  EXPECT_EQ(std::filesystem::path(p.player->GetSound().soundFont),
            std::filesystem::path(font).lexically_normal());
}

}  // namespace
}  // namespace tembro::uitest
