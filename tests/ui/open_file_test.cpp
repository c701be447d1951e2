/*
 * Exercises opening MIDI files, from two text helpers up to taps in a real window. The fixture
 * writes small hand-built files into a temporary folder, taps Open, picks a path in the dialog and
 * compares the window's labels and buttons with the messages the port recorded. Several tests
 * first set a one-event list looping, so that the port's record shows whether playback was left
 * alone, silenced or replaced. That record grows until it is cleared, so a check of a fresh start
 * has to clear it first.
 */
#include "ui/open_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "support.h"
#include "ui/main_ui.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;
using play::State;

struct BaseNameCase {
  const char* path;
  const char* want;
};

// Both separators count, even mixed in one path, and trailing ones are dropped before the last
// element is taken: "/music/folder/" gives "folder". A drive prefix is not part of the name, so
// "c:song.mid" gives "song.mid" and a bare drive root comes down to "/".
TEST(BaseName, LastElementWithEitherSeparator) {
  const BaseNameCase cases[] = {
      {"/home/ana/music/song.mid", "song.mid"},
      {"song.mid", "song.mid"},
      {"C:/Users/Ana/Tune.Midi", "Tune.Midi"},
      {"C:\\Users\\Ana\\Tune.Midi", "Tune.Midi"},
      {"c:song.mid", "song.mid"},
      {"/a/b\\c.mid", "c.mid"},
      {"/music/folder/", "folder"},
      {"/music/folder\\\\", "folder"},
      {"/", "/"},
      {"C:\\", "/"},
      {"", "."},
      {"/tmp/caf\xC3\xA9 (live).mid", "caf\xC3\xA9 (live).mid"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::BaseName(c.path), c.want) << c.path;
}

TEST(CapitalizeFirst, FirstLetterOnly) {
  EXPECT_EQ(ui::CapitalizeFirst("cannot read MIDI file \"a\": EOF"),
            "Cannot read MIDI file \"a\": EOF");
  EXPECT_EQ(ui::CapitalizeFirst("Already"), "Already");
  EXPECT_EQ(ui::CapitalizeFirst(""), "");
  // The capital must work beyond ASCII: C3 A9 (e acute) becomes C3 89. The hex escape ends at the
  // "t", which is no hex digit.
  EXPECT_EQ(ui::CapitalizeFirst(QString::fromUtf8("\xC3\xA9tat")),
            QString::fromUtf8("\xC3\x89tat"));
  // The first character is a quote mark, so the letter behind it stays small.
  EXPECT_EQ(ui::CapitalizeFirst("\"quoted\" x"), "\"quoted\" x");
}

// A Standard MIDI File of format 0 with one track holding `track` (End of
// Track is appended), 96 ticks per quarter note.
Bytes Smf(Bytes track) {
  // Delta time 0, then the End of Track meta event. It goes in before the size is taken, because
  // the chunk length has to cover it.
  for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  const auto n = static_cast<uint32_t>(track.size());
  // The chunk length is big-endian, high byte first, and the cast keeps the low 8 bits of each
  // shift. For kTwoEvents, 8 bytes plus 4 for End of Track give 00 00 00 0C.
  for (int shift : {24, 16, 8, 0}) file.push_back(static_cast<uint8_t>(n >> shift));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// Note On C4, then its Note Off a quarter note later.
const Bytes kTwoEvents = Smf({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00});
// A Program Change on channel 0, which carries one data byte where a note message carries two.
const Bytes kOneEvent = Smf({0x00, 0xC0, 0x05});
// A tempo of 0x07A120 = 500,000 microseconds per quarter note. This is a meta event, and the label
// expected for this file is "(0 events)".
const Bytes kNoEvents = Smf({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});

class OpenFlow : public testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without its folder.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Write(const QString& name, const Bytes& bytes) {
    const QString path = dir_.filePath(name);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete on disk before the path is returned.
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  QString Write(const QString& name, const std::string& text) {
    return Write(name, Bytes(text.begin(), text.end()));
  }

  // Taps Open and returns the dialog it shows.
  QFileDialog* TapOpen() {
    // The click is delivered synchronously, so this relies on the dialog being opened without a
    // nested event loop; with one, the call would not return until the dialog closed.
    QTest::mouseClick(p_.open, Qt::LeftButton);
    QFileDialog* found = nullptr;
    WaitFor([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (d != nullptr && d->isVisible()) found = d;
      }
      return found != nullptr;
    });
    // Still null if no dialog showed up in time, so callers assert on it before use.
    return found;
  }

  // Chooses `path` in the dialog, as the user would.
  static void Choose(QFileDialog* dialog, const QString& path) {
    const QFileInfo info(path);
    // The folder is set first, since the file is then selected by its bare name. The tests look at
    // the outcome right after this returns, without waiting, so they count on the file being
    // handled within the click.
    dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
    Press(dialog, QDialogButtonBox::Open);
  }

  // Presses one of the dialog's own buttons (Open or Cancel).
  static void Press(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
    // "buttonBox" is the object name inside Qt's own dialog; a native dialog has no such child. A
    // failed assertion below leaves Press but not the test that called it.
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(which), nullptr);
    ASSERT_TRUE(buttons->button(which)->isEnabled());
    QTest::mouseClick(buttons->button(which), Qt::LeftButton);
  }

  static QMessageBox* ErrorDialog() {
    // Looks once, without waiting. Hidden boxes are passed over, because a closed one can remain
    // among the top-level widgets until it is deleted.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box != nullptr && box->isVisible()) return box;
    }
    return nullptr;
  }

  // Starts a file that keeps sending (a Note On every 2 ms, looping), loaded
  // as "endless.mid".
  void StartEndlessPlayback() {
    p_.Load({{2, {0x90, 60, 100}}}, "endless.mid");
    // Loop is set before Play, or the list could end after its single event, 2 ms in.
    QTest::mouseClick(p_.loop, Qt::LeftButton);
    ASSERT_TRUE(p_.loop->isChecked());
    QTest::mouseClick(p_.play, Qt::LeftButton);
    // A pass is two sends, the chase and the Note On, so a third send shows that the list has gone
    // round.
    ASSERT_TRUE(p_.port->WaitForCount(3, 5s));
  }

  // Nothing but the file's Note Ons and the chase at each loop (Reset All
  // Controllers on channel 0).
  static bool OnlyTheEndlessFile(const std::vector<Bytes>& sent) {
    for (const Bytes& m : sent) {
      if (m != Bytes{0x90, 60, 100} && m != Bytes{0xB0, 121, 0}) return false;
    }
    return true;
  }

  // Declared before the player, so it is destroyed after it and the files outlast whatever has
  // them loaded.
  QTemporaryDir dir_;
  Player p_;
};

TEST_F(OpenFlow, DialogListsMidiFilesInAnyLetterCase) {
  for (const char* name :
       {"SONG.MID", "Tune.Midi", "song.mid.bak", "Song.KAR", "old.Rmi", "notes.txt", "song.rmid"}) {
    Write(name, kTwoEvents);
  }
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));

  QFileDialog* dialog = TapOpen();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parentWidget(), p_.window.get());
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
  // The widgets looked up below by type and name exist just in Qt's own dialog, not in a native
  // one.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));

  // The dialog's model reads a folder in the background and says when it has
  // all of it.
  auto* model = dialog->findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  // The temporary folder may be reached through a symbolic link, so both sides are compared in
  // canonical form.
  const QString folder = QFileInfo(dir_.path()).canonicalFilePath();
  QStringList loaded;
  // Connected before setDirectory, so that the signal for this folder cannot be missed.
  QObject::connect(
      model, &QFileSystemModel::directoryLoaded, dialog,
      [&loaded](const QString& path) { loaded << QFileInfo(path).canonicalFilePath(); });
  dialog->setDirectory(dir_.path());
  auto* view = dialog->findChild<QListView*>("listView");
  ASSERT_NE(view, nullptr);
  auto listed = [&] {
    QStringList names;
    // Rows are read through the view's own model, because an index is valid only in the model that
    // made it.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
      names << view->model()->index(row, 0, root).data().toString();
    }
    names.sort();
    return names;
  };
  ASSERT_TRUE(WaitFor([&] { return loaded.contains(folder); }))
      << "the folder was not loaded; folders loaded: " << loaded.join(", ").toStdString()
      << "; listed: " << listed().join(", ").toStdString();
  // The sort goes by character code, capitals first: "SONG.MID" precedes "Song.KAR" since "O"
  // comes before "o". Left out are "song.mid.bak", "notes.txt" and "song.rmid"; the folder stays,
  // so that the user can enter it.
  EXPECT_EQ(listed(), (QStringList{"SONG.MID", "Song.KAR", "Tune.Midi", "folder", "old.Rmi"}));
  Press(dialog, QDialogButtonBox::Cancel);
}

TEST_F(OpenFlow, CancelDuringPlaybackChangesNothing) {
  StartEndlessPlayback();
  QFileDialog* dialog = TapOpen();
  ASSERT_NE(dialog, nullptr);
  Press(dialog, QDialogButtonBox::Cancel);
  // Time for about ten passes of the 2 ms list, in which a late effect of the cancel would show.
  Pump(20ms);

  EXPECT_EQ(p_.seq->GetState(), State::Playing);
  EXPECT_EQ(p_.status->text(), "endless.mid (1 events)");
  EXPECT_FALSE(p_.play->isEnabled());
  EXPECT_TRUE(p_.pause->isEnabled());
  EXPECT_TRUE(p_.stop->isEnabled());
  EXPECT_EQ(ErrorDialog(), nullptr);
  EXPECT_TRUE(OnlyTheEndlessFile(p_.port->Sent())) << "no silence was sent";
}

TEST_F(OpenFlow, NotAMidiFileDuringPlaybackShowsTheErrorAndPlaybackGoesOn) {
  const QString path = Write("notes.mid", std::string("These are notes, not MIDI.\n"));
  StartEndlessPlayback();
  QFileDialog* dialog = TapOpen();
  ASSERT_NE(dialog, nullptr);
  Choose(dialog, path);

  QMessageBox* box = ErrorDialog();
  ASSERT_NE(box, nullptr);
  const QString prefix = "Cannot read MIDI file \"" + path + "\": ";
  EXPECT_TRUE(box->text().startsWith(prefix)) << box->text().toStdString();
  // The reader's wording is left open; the test asks just that some reason follows the prefix.
  EXPECT_GT(box->text().size(), prefix.size()) << "the reader's reason follows";
  EXPECT_EQ(box->windowTitle(), "Error");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  // The message contains a file path, which as rich text could be taken for markup.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->parentWidget(), p_.window.get());

  // Nothing else changed, and the old list is still playing.
  EXPECT_EQ(p_.seq->GetState(), State::Playing);
  EXPECT_EQ(p_.status->text(), "endless.mid (1 events)");
  EXPECT_FALSE(p_.play->isEnabled());
  EXPECT_TRUE(p_.pause->isEnabled());
  // Counted while the box is still open: three more sends prove that the error does not hold up
  // playback.
  const std::size_t sent = p_.port->Count();
  EXPECT_TRUE(p_.port->WaitForCount(sent + 3, 5s));
  EXPECT_TRUE(OnlyTheEndlessFile(p_.port->Sent())) << "no silence was sent";

  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_TRUE(WaitFor([] { return ErrorDialog() == nullptr; }));
}

TEST_F(OpenFlow, FileThatCannotBeReadShowsTheError) {
  // A path the dialog handed over, gone before it is read.
  const QString path = dir_.filePath("gone.mid");
  // Called directly, because a dialog in ExistingFiles mode does not accept a missing file.
  EXPECT_FALSE(ui::OpenPaths(*p_.session, {path}, false));
  QMessageBox* box = ErrorDialog();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith("Cannot read MIDI file \"" + path + "\": "))
      << box->text().toStdString();
  EXPECT_EQ(p_.status->text(), "No file loaded");
  EXPECT_FALSE(p_.play->isEnabled());
  box->accept();
}

struct BusyCase {
  const char* name;
  bool pauseFirst;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BusyCase.
void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenWhileBusy : public OpenFlow, public testing::WithParamInterface<BusyCase> {};

TEST_P(OpenWhileBusy, StopsLoadsAndWaitsForPlay) {
  const QString path = Write("Tune.Midi", kTwoEvents);
  StartEndlessPlayback();
  if (GetParam().pauseFirst) {
    QTest::mouseClick(p_.pause, Qt::LeftButton);
    ASSERT_EQ(p_.play->text(), "Resume");
    // The pause's silence may come from the playback thread a moment later
    // (when it was inside a send at the tap): count from when it is out.
    ASSERT_TRUE(WaitFor([this] {
      const std::vector<Bytes> sent = p_.port->Sent();
      return !sent.empty() && sent.back() == Silence().back();
    }));
  }
  // Taken before the dialog opens, as the base for the count of messages that the load adds.
  const std::size_t before = p_.port->Count();

  QFileDialog* dialog = TapOpen();
  ASSERT_NE(dialog, nullptr);
  Choose(dialog, path);

  EXPECT_EQ(ErrorDialog(), nullptr);
  EXPECT_EQ(p_.status->text(), "Tune.Midi (2 events)");
  EXPECT_EQ(p_.play->text(), "Play");
  EXPECT_TRUE(p_.play->isEnabled());
  EXPECT_FALSE(p_.pause->isEnabled());
  EXPECT_FALSE(p_.stop->isEnabled());
  EXPECT_EQ(p_.bar->value(), 0);
  EXPECT_EQ(p_.seq->GetState(), State::Stopped);

  // Stopping silenced the notes, and nothing of the old run followed.
  const std::vector<Bytes> sent = p_.port->Sent();
  const std::vector<Bytes> burst = Silence();
  // Also guards the next line, which steps back burst.size() messages from the end.
  ASSERT_GT(sent.size(), burst.size());
  EXPECT_TRUE(std::equal(burst.begin(), burst.end(), sent.end() - static_cast<long>(burst.size())));
  // When paused, nothing is sent until the load, so exactly one burst is added. When playing, the
  // old list adds messages until it is stopped, so there is just a lower bound.
  if (GetParam().pauseFirst) {
    EXPECT_EQ(sent.size(), before + burst.size());
  } else {
    EXPECT_GE(sent.size(), before + burst.size());
  }

  // Nothing plays until Play, which starts the new list from its beginning.
  Pump(50ms);
  EXPECT_EQ(p_.port->Count(), sent.size());
  // Makes heard[0] the first message after Play. Loop is still on, so more than three may arrive;
  // the first three are compared.
  p_.port->Clear();
  QTest::mouseClick(p_.play, Qt::LeftButton);
  ASSERT_TRUE(p_.port->WaitForCount(3, 5s));
  const std::vector<Bytes> heard = p_.port->Sent();
  EXPECT_EQ(heard[0], (Bytes{0xB0, 0x79, 0x00})) << "the chase from the start";
  EXPECT_EQ(heard[1], (Bytes{0x90, 0x3C, 0x40}));
  EXPECT_EQ(heard[2], (Bytes{0x80, 0x3C, 0x00}));
  EXPECT_TRUE(p_.loop->isChecked()) << "the Loop box is left as it was";
  EXPECT_EQ(p_.status->text(), "Tune.Midi (2 events)");
}

INSTANTIATE_TEST_SUITE_P(States, OpenWhileBusy,
                         testing::Values(BusyCase{"Playing", false}, BusyCase{"Paused", true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(OpenFlow, EventCountsHaveNoSingular) {
  // The references are to constants at namespace scope, which outlive the table.
  const struct {
    const char* name;
    const Bytes& bytes;
    const char* label;
  } cases[] = {
      {"empty.mid", kNoEvents, "empty.mid (0 events)"},
      {"one.MIDI", kOneEvent, "one.MIDI (1 events)"},
      {"two.mid", kTwoEvents, "two.mid (2 events)"},
  };
  for (const auto& c : cases) {
    const QString path = Write(c.name, c.bytes);
    QFileDialog* dialog = TapOpen();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, path);
    EXPECT_EQ(p_.status->text(), c.label);
    EXPECT_TRUE(p_.play->isEnabled()) << c.name;
    EXPECT_EQ(ErrorDialog(), nullptr);
  }
}

TEST_F(OpenFlow, LoopChosenBeforeTheLoadApplies) {
  QTest::mouseClick(p_.loop, Qt::LeftButton);
  QFileDialog* dialog = TapOpen();
  ASSERT_NE(dialog, nullptr);
  Choose(dialog, Write("one.mid", kOneEvent));
  ASSERT_TRUE(p_.loop->isChecked());
  QTest::mouseClick(p_.play, Qt::LeftButton);
  ASSERT_TRUE(p_.port->WaitForCount(6, 5s));
  // Each pass: the chase from the start (Reset All Controllers on the file's
  // channel), then its one event. The first three passes: a list that takes
  // no time loops as fast as the port takes it, and a port that falls behind
  // drops whole blocks later on.
  const std::vector<Bytes> all = p_.port->Sent();
  const std::vector<Bytes> sent(all.begin(), all.begin() + 6);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Even places hold the chase and odd ones the event, so places 4 and 5 are the third pass.
    EXPECT_EQ(sent[i], (i % 2 == 0 ? Bytes{0xB0, 0x79, 0x00} : Bytes{0xC0, 0x05})) << i;
  }
  EXPECT_EQ(p_.seq->GetState(), State::Playing);
}

}  // namespace
}  // namespace tembro::uitest
