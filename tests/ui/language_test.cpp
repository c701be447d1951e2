// The window in the language that the environment of this test program picks
// (TEMBRO_TEST_LANG names the expected one: en, es or fr).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QTest>

#include "i18n/i18n.h"
#include "support.h"

namespace tembro::uitest {
namespace {

struct Texts {
  const char *open, *status, *play, *pause, *stop, *loop, *resume;
};

Texts expected(const std::string& lang) {
  if (lang == "es") {
    return {"Abrir archivo MIDI...",
            "Ningún archivo cargado",
            "Reproducir",
            "Pausa",
            "Detener",
            "Bucle",
            "Reanudar"};
  }
  if (lang == "fr") {
    return {"Ouvrir fichier MIDI...",
            "Aucun fichier chargé",
            "Lecture",
            "Pause",
            "Stop",
            "Boucle",
            "Reprendre"};
  }
  return {"Open MIDI file...", "No file loaded", "Play", "Pause", "Stop", "Loop", "Resume"};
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

}  // namespace
}  // namespace tembro::uitest
