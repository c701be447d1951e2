// The window in the language that the environment of this test program picks
// (TEMBRO_TEST_LANG names the expected one: en, es or fr).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

#include "i18n/i18n.h"
#include "support.h"
#include "ui/open_file.h"
#include "ui/status_label.h"

namespace tembro::uitest {
namespace {

struct Texts {
  const char *open, *status, *play, *pause, *stop, *loop, *resume;
  // The toolkit's own words in its dialogs.
  const char *cancel, *ok;
};

Texts expected(const std::string& lang) {
  if (lang == "es") {
    return {"Abrir archivo MIDI...",
            "Ningún archivo cargado",
            "Reproducir",
            "Pausa",
            "Detener",
            "Bucle",
            "Reanudar",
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
          "Cancel",
          "OK"};
}

TEST(Language, WindowTextsFollowTheEnvironment) {
  const char* lang = std::getenv("TEMBRO_TEST_LANG");
  ASSERT_NE(lang, nullptr) << "TEMBRO_TEST_LANG is not set";
  i18n::Init();
  ASSERT_EQ(i18n::ActiveLanguage(), lang);
  const Texts want = expected(lang);

  Player p;
  EXPECT_EQ(p.open->text(), QString::fromUtf8(want.open));
  EXPECT_EQ(p.status->text(), QString::fromUtf8(want.status));
  EXPECT_EQ(p.play->text(), QString::fromUtf8(want.play));
  EXPECT_EQ(p.pause->text(), QString::fromUtf8(want.pause));
  EXPECT_EQ(p.stop->text(), QString::fromUtf8(want.stop));
  EXPECT_EQ(p.loop->text(), QString::fromUtf8(want.loop));

  // Relabelled through T on every state change.
  p.seq->OnStateChanged(sequencer::State::Paused);
  EXPECT_EQ(p.play->text(), QString::fromUtf8(want.resume));
  p.seq->OnStateChanged(sequencer::State::Stopped);
  EXPECT_EQ(p.play->text(), QString::fromUtf8(want.play));
}

TEST(Language, ToolkitDialogsSpeakTheWindowsLanguage) {
  const char* lang = std::getenv("TEMBRO_TEST_LANG");
  ASSERT_NE(lang, nullptr) << "TEMBRO_TEST_LANG is not set";
  i18n::Init();
  const Texts want = expected(lang);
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
  auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(buttons, nullptr);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), QString::fromUtf8(want.cancel));
  QTest::mouseClick(cancel, Qt::LeftButton);

  ui::LoadChosenFile("/nonexistent/tembro/song.mid", p.window.get(), *p.seq, p.status, p.play,
                     p.bar);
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
  ASSERT_TRUE(WaitFor([&] { return p.window->isVisible() && p.status->width() > 0; }));
  const QSize before = p.window->size();
  ASSERT_EQ(before, QSize(500, 200));

  const QString name = QStringLiteral("begin-") + QString(286, 'x') + QStringLiteral("-end.mid");
  ASSERT_EQ(name.size(), 300);
  ui::ShowLoadedFile(p.status, name, " (5321 events)", "/music/" + name);
  Pump(std::chrono::milliseconds(200));  // layout requests and repaints
  EXPECT_EQ(p.window->size(), before);
  EXPECT_LE(p.window->minimumSizeHint().width(), before.width());
  EXPECT_EQ(p.status->text(), name + " (5321 events)");
  EXPECT_EQ(p.status->toolTip(), "/music/" + name);

  auto* label = dynamic_cast<ui::StatusLabel*>(p.status);
  ASSERT_NE(label, nullptr);
  const QString shown = label->Shown();
  EXPECT_TRUE(shown.startsWith("begin-")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("-end.mid (5321 events)")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
}

}  // namespace
}  // namespace tembro::uitest
