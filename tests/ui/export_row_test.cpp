/*
 * Exports loaded music to real sound files in a temporary directory and checks what the user sees
 * and what is left on disk. One test goes through the button and the save dialog; the others call
 * the row's Start with a path and a format. An export goes on after Start returns, so the tests
 * wait until the row is no longer busy, or for a text to appear, before they look at the result.
 * The rules for file names and dialog filters are tested apart, without a window.
 */
#include "ui/export_row.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "deliver/synth/synth.h"
#include "support.h"
#include "support/require.h"
#include "support/test_paths.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An extension that is already there stays, even one that does not fit the format: song.wav is
// kept for FLAC. The dot in the directory /m.d does not count as one.
TEST(WithExtension, AddedOnlyWhenTheNameHasNone) {
  struct Case {
    const char* path;
    render::Format format;
    const char* want;
  };
  const Case cases[] = {
      {"/m/song", render::Format::Flac, "/m/song.flac"},
      {"/m/song", render::Format::WavFloat, "/m/song.wav"},
      {"/m.d/song", render::Format::Ogg, "/m.d/song.ogg"},
      {"/m/song.wav", render::Format::Flac, "/m/song.wav"},
      {"/m/Song.OGG", render::Format::Ogg, "/m/Song.OGG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::WithExtension(QString::fromUtf8(c.path), c.format), QString::fromUtf8(c.want))
        << c.path;
  }
  // One filter per format, in the order FormatOfFilter reads them.
  const QStringList filters = ui::ExportFilters();
  ASSERT_EQ(filters.size(), 4);
  const render::Format formats[] = {render::Format::Wav16, render::Format::WavFloat,
                                    render::Format::Flac, render::Format::Ogg};
  // FormatOfFilter takes a position in the list, so the filters and the formats must be kept in
  // the same order.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ui::FormatOfFilter(i), formats[i]) << i;
    const std::string ext(render::ExtensionOf(formats[i]));
    EXPECT_TRUE(filters[i].contains(QString::fromStdString("*." + ext)))
        << filters[i].toStdString();
  }
}

// The widget pointers belong to the window of p_ and are looked up anew for each test. p_ is built
// before SetUp runs, with the tests' SoundFont already in its options.
class ExportFlow : public testing::Test {
 protected:
  void SetUp() override {
    // Both outcomes of the macro return from SetUp, and GoogleTest then leaves out the test body,
    // so the pointers below may stay null.
    if (!std::filesystem::exists(tembro::support::TestSoundFont()))
      TEMBRO_SKIP_OR_FAIL("no General MIDI SoundFont is installed");
    // The lookup is by QWidget and the cast is unchecked: the object of this name must be an
    // ExportRow.
    row_ = static_cast<ui::ExportRow*>(p_.content->findChild<QWidget*>(ui::kExportRow));
    ASSERT_NE(row_, nullptr);
    button_ = row_->findChild<QPushButton*>(ui::kExportButton);
    cancel_ = row_->findChild<QPushButton*>(ui::kExportCancelButton);
    bar_ = row_->findChild<QProgressBar*>(ui::kExportProgress);
    label_ = row_->findChild<QLabel*>(ui::kExportLabel);
    ASSERT_TRUE(button_ && cancel_ && bar_ && label_);
  }
  void TearDown() override {
    // Dialogs are top-level widgets, and the tests find them by searching all of those. One left
    // open could be taken for the dialog of the next test.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(w) != nullptr || qobject_cast<QFileDialog*>(w) != nullptr) {
        w->close();
      }
    }
  }
  QString out(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
  // A directory iterator promises no order, so the result is fit for comparison only where at most
  // one file is expected.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path().toStdString())) {
      names.push_back(e.path().filename());
    }
    return names;
  }
  // False when the export is still running after 60 s.
  bool waitIdle() {
    return WaitFor([&] { return !row_->Busy(); }, 60s);
  }

  // Exports with the tests' own SoundFont, not the system's default.
  static player::PlayerOptions withTestSoundFont() {
    player::PlayerOptions o;
    o.synth.soundFont = tembro::support::TestSoundFont();
    return o;
  }

  QTemporaryDir dir_;
  Player p_{withTestSoundFont()};
  ui::ExportRow* row_ = nullptr;
  QPushButton* button_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* label_ = nullptr;
};

TEST_F(ExportFlow, TheSaveDialogsFilterChoosesTheFormatAndItsExtension) {
  EXPECT_FALSE(button_->isEnabled()) << "nothing is loaded";
  p_.Load({{0, {0x90, 60, 100}}, {300, {0x80, 60, 0}}}, "tune.mid");
  ASSERT_TRUE(button_->isEnabled());
  QTest::mouseClick(button_, Qt::LeftButton);
  QFileDialog* dialog = nullptr;
  // The dialog opens without blocking the test, so the top-level widgets are searched until it is
  // visible.
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == ui::kExportDialog && w->isVisible()) {
        dialog = qobject_cast<QFileDialog*>(w);
      }
    }
    return dialog != nullptr;
  }));
  EXPECT_EQ(dialog->nameFilters(), ui::ExportFilters());
  // The user picks FLAC and types a name without an extension.
  auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(types, nullptr);
  // Two steps down from the first filter, 16-bit WAV, lead to index 2, FLAC. Keys are used because
  // QComboBox emits its activated signal for a user's choice, not for an index set from code. The
  // child names used here are those of Qt's own file dialog; a native one would not have these
  // widgets.
  types->setFocus();
  QTest::keyClick(types, Qt::Key_Down);
  QTest::keyClick(types, Qt::Key_Down);
  ASSERT_EQ(dialog->selectedNameFilter(), ui::ExportFilters()[2]);
  dialog->setDirectory(dir_.path());
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(QStringLiteral("mine"));
  auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(buttons, nullptr);
  QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);

  ASSERT_TRUE(WaitFor([&] { return label_->text() == "Exported to mine.flac"; }, 60s))
      << label_->text().toStdString();
  // A FLAC stream begins with these four bytes, so the content is checked and not merely the name.
  std::ifstream flac(out("mine.flac").toStdString(), std::ios::binary);
  char magic[4] = {};
  flac.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "fLaC");
  // One file exactly: neither a "mine" without extension nor a temporary file may remain.
  EXPECT_EQ(listing(), std::vector<std::string>{"mine.flac"});
}

TEST_F(ExportFlow, RendersTheTempoInForceWhilePlaybackGoesOn) {
  // One second of music, played at half speed: two seconds in the file.
  p_.Load({{0, {0x90, 60, 100}}, {1000, {0x80, 60, 0}}}, "tune.mid");
  p_.player->SetTempo(50);
  // Looping keeps the one-second piece playing however long the export takes; otherwise the
  // Playing state expected below could have ended by itself.
  QTest::mouseClick(p_.loop, Qt::LeftButton);
  QTest::mouseClick(p_.play, Qt::LeftButton);
  // The first message at the port proves that playback is under way before the export starts.
  ASSERT_TRUE(p_.port->WaitForCount(1, 5s));

  row_->Start(out("half.wav"), render::Format::Wav16);
  EXPECT_TRUE(row_->Busy());
  EXPECT_FALSE(button_->isEnabled()) << "one export at a time";
  // isHidden reads the widget's own flag, whereas isVisible would also depend on its parents being
  // shown.
  EXPECT_FALSE(bar_->isHidden());
  EXPECT_FALSE(cancel_->isHidden());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(label_->text(), "Exported to half.wav");
  EXPECT_TRUE(bar_->isHidden());
  EXPECT_TRUE(cancel_->isHidden());
  EXPECT_TRUE(button_->isEnabled());
  EXPECT_EQ(p_.player->GetState(), play::State::Playing);

  // 44 bytes of WAV header, then 48000 frames a second of 2 channels with 2 bytes each, 192000
  // bytes a second. Two seconds of music take 384000 bytes; the sound dying away after the last
  // note makes the file longer, by less than kMaxTail.
  const double seconds =
      static_cast<double>(fs::file_size(out("half.wav").toStdString()) - 44) / (48000 * 2 * 2);
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, 2.0 + std::chrono::duration<double>(render::kMaxTail).count());
}

TEST_F(ExportFlow, CancelLeavesNoFile) {
  // Ten minutes of notes, the last note ending at 9:59.75.
  std::vector<TrackEvent> notes;
  // The first wait is 0, so the end is at 1200 * 250 + 1199 * 250 = 599750 ms, which the label
  // cuts down to 9:59. The length leaves time to cancel before the rendering is done.
  for (int i = 0; i < 1200; ++i) {
    notes.push_back({i == 0 ? 0U : 250U, {0x90, 60, 100}});
    notes.push_back({250, {0x80, 60, 0}});
  }
  p_.Load(notes, "long.mid");
  row_->Start(out("long.ogg"), render::Format::Ogg);
  // Cancelling only once progress is shown makes sure that a running export is stopped, not one
  // about to begin.
  ASSERT_TRUE(WaitFor([&] { return label_->text().startsWith("Exporting: "); }, 60s))
      << label_->text().toStdString();
  EXPECT_TRUE(label_->text().endsWith(" of 9:59")) << label_->text().toStdString();
  QTest::mouseClick(cancel_, Qt::LeftButton);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(label_->text(), "Export cancelled");
  EXPECT_TRUE(listing().empty());
}

TEST_F(ExportFlow, AFailureIsShownAndLeavesNoFile) {
  p_.Load({{0, {0x90, 60, 100}}, {300, {0x80, 60, 0}}}, "tune.mid");
  // The directory "missing" is never created, so opening the target fails.
  const QString target = out("missing/x.wav");
  row_->Start(target, render::Format::Wav16);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(label_->text(), "Export failed");
  QMessageBox* box = nullptr;
  // The row can be idle before the message box is on the screen, hence a second wait. The box
  // names the file alone in its first line and the full path in the reason.
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) box = b;
    }
    return box != nullptr;
  }));
  EXPECT_EQ(box->text(), "Could not export to x.wav.\ncannot write \"" + target +
                             "\": No such file or directory");
  EXPECT_TRUE(listing().empty());
}

TEST_F(ExportFlow, TheMidiFileItIsMadeFromIsNeverReplaced) {
  p_.Load({{0, {0x90, 60, 100}}, {300, {0x80, 60, 0}}}, "tune.mid");
  // Must match the place where Load writes its files. If it did not, file_size would throw and the
  // test would fail.
  const std::string midi =
      testing::TempDir() + "/tembro-ui-" + std::to_string(::getpid()) + "/tune.mid";
  const auto before = fs::file_size(midi);
  row_->Start(QString::fromStdString(midi), render::Format::Wav16);
  // Checked without waiting: the refusal comes within Start, before any export begins.
  EXPECT_FALSE(row_->Busy());
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) box = b;
    }
    return box != nullptr;
  }));
  EXPECT_EQ(box->text(),
            "Could not export to tune.mid.\nThe sound file cannot replace the MIDI "
            "file it is made from.");
  EXPECT_EQ(fs::file_size(midi), before);
}

}  // namespace
}  // namespace tembro::uitest
