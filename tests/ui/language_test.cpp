// The window in the language that the environment of this test program picks
// (TEMBRO_TEST_LANG names the expected one: en, es or fr).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "i18n/i18n.h"
#include "support.h"
#include "ui/control_names.h"
#include "ui/main_ui.h"
#include "ui/open_file.h"
#include "ui/status_label.h"

namespace tembro::uitest {
namespace {

// Compares what the window and its dialogs show with a table of texts for the language under test.
// Most tests read the language's code from the environment, let i18n::Init choose the active
// language, and only then build a Player, whose widgets they read. Where translated words matter,
// expected() gives the table for that code. The time row and the long-name test do without the
// table, as their results must be the same in every language. Dialogs are found among the
// application's top-level widgets, so each test closes those it opened.
struct Texts {
  // expected() fills the fields by position, and all are const char*, so a change of order here
  // still compiles but compares the wrong texts.
  const char *open, *status, *play, *pause, *stop, *loop, *resume;
  // Tooltips: Open, Play, Pause, Stop, Loop, the bar.
  const char *openTip, *playTip, *pauseTip, *stopTip, *loopTip, *barTip;
  // The refusal of a dropped file that is not MIDI.
  const char* notMidi;
  // The toolkit's own words in its dialogs.
  const char *cancel, *ok;
};

// A code other than "es" or "fr" falls through to the English table, without an error.
Texts expected(const std::string& lang) {
  if (lang == "es") {
    // The bar's tooltip is two adjacent literals that the compiler joins into one entry; a comma
    // between them would give 17 values for 16 fields.
    return {"Abrir archivo MIDI...",
            "Ningún archivo cargado",
            "Reproducir",
            "Pausa",
            "Detener",
            "Bucle",
            "Reanudar",
            "Abrir un archivo MIDI (Ctrl+O)",
            "Reproducir o reanudar (Espacio)",
            "Pausa (Espacio)",
            "Detener y volver al principio (S)",
            "Volver a empezar al terminar (L)",
            "Haga clic o arrastre para moverse; Izquierda y Derecha: 5 s atrás o adelante; "
            "Inicio: el principio",
            "Solo se pueden abrir archivos .mid y .midi: notes.txt",
            "Cancelar",
            "Aceptar"};
  }
  if (lang == "fr") {
    return {"Ouvrir fichier MIDI...",
            "Aucun fichier chargé",
            "Lecture",
            "Pause",
            "Stop",
            "Boucle",
            "Reprendre",
            "Ouvrir un fichier MIDI (Ctrl+O)",
            "Lire ou reprendre (Espace)",
            "Pause (Espace)",
            "Arrêter et revenir au début (S)",
            "Recommencer à la fin (L)",
            "Cliquez ou faites glisser pour vous déplacer ; Gauche et Droite : 5 s en arrière ou "
            "en avant ; Début : le commencement",
            "Seuls les fichiers .mid et .midi peuvent être ouverts : notes.txt",
            "Annuler",
            "OK"};
  }
  return {"Open MIDI file...",
          "No file loaded",
          "Play",
          "Pause",
          "Stop",
          "Loop",
          "Resume",
          "Open a MIDI file (Ctrl+O)",
          "Play or resume (Space)",
          "Pause (Space)",
          "Stop and go back to the start (S)",
          "Start again at the end (L)",
          "Click or drag to move; Left and Right: 5 s back or ahead; Home: the start",
          "Only .mid and .midi files can be opened: notes.txt",
          "Cancel",
          "OK"};
}

TEST(Language, WindowTextsFollowTheEnvironment) {
  const char* lang = std::getenv("TEMBRO_TEST_LANG");
  ASSERT_NE(lang, nullptr) << "TEMBRO_TEST_LANG is not set";
  i18n::Init();
  // Stops here when another language is active, as otherwise the text checks below would fail one
  // by one without naming the cause.
  ASSERT_EQ(i18n::ActiveLanguage(), lang);
  const Texts want = expected(lang);

  Player p;
  EXPECT_EQ(p.open->text(), QString::fromUtf8(want.open));
  EXPECT_EQ(p.status->text(), QString::fromUtf8(want.status));
  EXPECT_EQ(p.play->text(), QString::fromUtf8(want.play));
  EXPECT_EQ(p.pause->text(), QString::fromUtf8(want.pause));
  EXPECT_EQ(p.stop->text(), QString::fromUtf8(want.stop));
  EXPECT_EQ(p.loop->text(), QString::fromUtf8(want.loop));
  EXPECT_EQ(p.open->toolTip(), QString::fromUtf8(want.openTip));
  EXPECT_EQ(p.play->toolTip(), QString::fromUtf8(want.playTip));
  EXPECT_EQ(p.pause->toolTip(), QString::fromUtf8(want.pauseTip));
  EXPECT_EQ(p.stop->toolTip(), QString::fromUtf8(want.stopTip));
  EXPECT_EQ(p.loop->toolTip(), QString::fromUtf8(want.loopTip));
  EXPECT_EQ(p.bar->toolTip(), QString::fromUtf8(want.barTip));

  // Relabelled through T on every state change.
  p.Load({{0, {0x90, 0x3C, 0x40}}, {60000, {0x80, 0x3C, 0x00}}});
  p.ReportState(play::State::Paused);
  EXPECT_EQ(p.play->text(), QString::fromUtf8(want.resume));
  // Coming from Paused the button reads Resume, so this shows that the label changes back.
  p.ReportState(play::State::Stopped);
  EXPECT_EQ(p.play->text(), QString::fromUtf8(want.play));
}

// The time row at known places reads the same in every language.
TEST(Language, TimeRowAtKnownPlaces) {
  const char* lang = std::getenv("TEMBRO_TEST_LANG");
  ASSERT_NE(lang, nullptr) << "TEMBRO_TEST_LANG is not set";
  i18n::Init();
  Player p;
  // The steps below press keys on the window, and Qt fires a window's shortcuts only while that
  // window is active.
  QApplication::setActiveWindow(p.window.get());
  EXPECT_EQ(p.time->text(), "0:00 / 0:00");
  // The times are milliseconds since the event before, so the length is 3600 s + 10 s = 3610 s, or
  // 1:00:10.
  p.Load({{0, {0x90, 0x3C, 0x40}}, {3600000, {0x80, 0x3C, 0x00}}, {10000, {0x90, 0x3C, 0x40}}});
  const struct {
    Qt::Key key;
    // Presses add up over the steps, 5 s each: 1 + 12 + 708 = 721 after Home make 3605 s, shown as
    // 1:00:05.
    int presses;
    // The place in millionths of the length, rounded to the nearest: 65 s of 3610 s is 18005.5, so
    // 18006.
    int value;
    // Whole per cents, rounded down: 998615 is 99.86% and still reads 99%, so 100% appears only at
    // the end here.
    const char* caption;
    const char* time;
  } steps[] = {
      {Qt::Key_Home, 1, 0, "0%", "0:00 / 1:00:10"},
      {Qt::Key_Right, 1, 1385, "0%", "0:05 / 1:00:10"},
      {Qt::Key_Right, 12, 18006, "1%", "1:05 / 1:00:10"},
      {Qt::Key_Right, 708, 998615, "99%", "1:00:05 / 1:00:10"},
      {Qt::Key_Right, 1, 1000000, "100%", "1:00:10 / 1:00:10"},
  };
  for (const auto& s : steps) {
    for (int i = 0; i < s.presses; ++i) QTest::keyClick(p.window.get(), s.key);
    Pump(std::chrono::milliseconds(10));
    EXPECT_EQ(p.bar->value(), s.value) << s.time;
    EXPECT_EQ(p.bar->text(), s.caption) << s.time;
    EXPECT_EQ(p.time->text(), s.time);
  }
}

TEST(Language, DroppedFileOfAnotherKindIsRefusedInTheWindowsLanguage) {
  const char* lang = std::getenv("TEMBRO_TEST_LANG");
  ASSERT_NE(lang, nullptr) << "TEMBRO_TEST_LANG is not set";
  i18n::Init();
  const Texts want = expected(lang);
  Player p;
  QMimeData mime;
  // The test makes no such file: the refusal expected is the one for the name's ending, and it
  // shows the name without its directory.
  mime.setUrls({QUrl::fromLocalFile("/tmp/notes.txt")});
  const QPoint at(p.content->width() / 2, p.content->height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(p.content, &enter);
  // The drag is taken for any kind of file; the kind is refused only at the drop, where a message
  // can be shown.
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(p.content, &drop);
  QMessageBox* box = nullptr;
  // sendEvent returns only when the handler has finished, so the box must be open by now without
  // blocking; one run with exec() would hold the test at the drop.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) box = b;
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QString::fromUtf8(want.notMidi));
  // Closed so that a later search for a visible box cannot find this one.
  box->accept();
}

TEST(Language, ToolkitDialogsSpeakTheWindowsLanguage) {
  const char* lang = std::getenv("TEMBRO_TEST_LANG");
  ASSERT_NE(lang, nullptr) << "TEMBRO_TEST_LANG is not set";
  i18n::Init();
  const Texts want = expected(lang);
  // Qt's own texts are English in its source, so English needs no catalogue. The std::string makes
  // this a comparison of characters, not of pointers.
  if (std::string(lang) != "en") {
    ASSERT_TRUE(i18n::InstallToolkitTranslations());
  }

  Player p;
  QTest::mouseClick(p.open, Qt::LeftButton);
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) dialog = d;
    }
    return dialog != nullptr;
  }));
  // The object name that Qt gives the button box in its own file dialog; a native dialog of the
  // platform would not offer these buttons.
  auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(buttons, nullptr);
  // Found by its role, since its text is what is being tested.
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), QString::fromUtf8(want.cancel));
  QTest::mouseClick(cancel, Qt::LeftButton);

  // No file exists at this path, so the call must fail and leave an error box open, whose OK
  // button carries the toolkit's second word.
  EXPECT_FALSE(ui::OpenPaths(*p.session, {"/nonexistent/tembro/song.mid"}, false));
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) box = b;
  }
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
  EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QString::fromUtf8(want.ok));
  box->accept();
}

}  // namespace
}  // namespace tembro::uitest

namespace tembro::uitest {
namespace {

// A 300-character name (longer than a file system allows) shown as loaded:
// the window keeps its size in every language, the label shows both ends of
// the name and the whole event count, and the tooltip the whole path.
TEST(Language, AVeryLongNameKeepsTheWindowsSize) {
  i18n::Init();
  Player p;
  // Before the window is shown and laid out, its size would be no base for the comparison below.
  ASSERT_TRUE(WaitFor([&] { return p.window->isVisible() && p.status->width() > 0; }));
  const QSize before = p.window->size();
  ASSERT_EQ(before, QSize(ui::kFirstWidth, ui::kFirstHeight));

  // 6 + 286 + 8 characters make the 300; the distinct ends show later which parts of the name were
  // kept.
  const QString name = QStringLiteral("begin-") + QString(286, 'x') + QStringLiteral("-end.mid");
  ASSERT_EQ(name.size(), 300);
  ui::ShowLoadedFile(p.status, name, " (5321 events)", "/music/" + name);
  Pump(std::chrono::milliseconds(200));  // layout requests and repaints
  EXPECT_EQ(p.window->size(), before);
  // The layout must not ask for more room either: a label that demanded its full text's width
  // would push the window wider.
  EXPECT_LE(p.window->minimumSizeHint().width(), before.width());
  // text() keeps the whole name; only what is painted, read through Shown() below, is shortened.
  EXPECT_EQ(p.status->text(), name + " (5321 events)");
  EXPECT_EQ(p.status->toolTip(), "/music/" + name);

  auto* label = dynamic_cast<ui::StatusLabel*>(p.status);
  ASSERT_NE(label, nullptr);
  const QString shown = label->Shown();
  EXPECT_TRUE(shown.startsWith("begin-")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("-end.mid (5321 events)")) << shown.toStdString();
  // U+2026, the ellipsis that stands for the part cut from the middle.
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  // Measured in the label's own font, so the shortened text fits and its end is not clipped.
  EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
}

}  // namespace
}  // namespace tembro::uitest
