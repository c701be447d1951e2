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
