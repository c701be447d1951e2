// What the player remembers: the settings file read back as written, a
// damaged or unreadable one ignored with a reason, nothing written when
// nothing changed; and the window's controls set from it and read into it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>

#include "support.h"
#include "ui/channel_panel.h"
#include "ui/main_ui.h"
#include "ui/queue_row.h"
#include "ui/settings.h"
#include "ui/shaping_row.h"
#include "ui/sound_row.h"

namespace tembro::uitest {
namespace {

ui::Settings Changed() {
  ui::Settings s;
  s.lastFolder = "/music/Bach";
  s.windowSize = QSize(640, 300);
  s.output = "ALSA|FLUID Synth (4711):Synth input port (4711:0) 129:0";
  s.soundFont = "/sf/Piano, \"Grand\".sf2";
  s.volume = 35;
  s.reverb = false;
  s.chorus = false;
  s.loop = true;
  s.channels = false;
  s.repeatOne = true;
  s.folder = true;
  s.queue = {"/music/a.mid", "/music/b ä.mid"};
  s.queueCurrent = 1;
  return s;
}

TEST(Settings, WrittenAndReadBackAndNeverWrittenForNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("tembro/settings.ini");
  QString problem = "x";
  EXPECT_EQ(ui::LoadSettings(path, &problem), ui::Settings{});
  EXPECT_TRUE(problem.isEmpty());
  // The defaults and no file: nothing to write.
  ASSERT_TRUE(ui::SaveSettings(path, ui::Settings{}, &problem));
  EXPECT_FALSE(QFile::exists(path));

  ASSERT_TRUE(ui::SaveSettings(path, Changed(), &problem)) << problem.toStdString();
  EXPECT_EQ(ui::LoadSettings(path, &problem), Changed());
  EXPECT_TRUE(problem.isEmpty());

  // The same again: the file is not touched.
  const std::string file = path.toStdString();
  struct utimbuf old = {1'000'000'000, 1'000'000'000};
  ASSERT_EQ(utime(file.c_str(), &old), 0);
  ASSERT_TRUE(ui::SaveSettings(path, Changed(), &problem));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'000'000'000) << "written although nothing changed";
  // One change: written.
  ui::Settings other = Changed();
  other.volume = 36;
  ASSERT_TRUE(ui::SaveSettings(path, other, &problem));
  EXPECT_EQ(ui::LoadSettings(path, &problem).volume, 36);
}

TEST(Settings, ADamagedOrUnreadableFileGivesTheDefaultsWithAReason) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    std::string content;  // "" and `folder`: a folder stands where the file should
    bool folder;
  } cases[] = {
      {"bytes of another kind", std::string("\x89PNG\r\n\x1a\n\0\0\xff", 11), false},
      {"text that is no settings file", "hello\nworld\n", false},
      {"a folder in its place", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.name) + ".ini");
    if (c.folder) {
      ASSERT_TRUE(QDir().mkpath(path));
    } else {
      std::ofstream(path.toStdString(), std::ios::binary) << c.content;
    }
    QString problem;
    EXPECT_EQ(ui::LoadSettings(path, &problem), ui::Settings{});
    EXPECT_TRUE(problem.contains(path)) << problem.toStdString();
  }
  // Values of the wrong kind or out of range keep their defaults; the rest
  // is taken.
  const QString path = dir.filePath("odd.ini");
  std::ofstream(path.toStdString()) << "[General]\nformat=1\n[sound]\nvolume=900\nreverb=maybe\n"
                                    << "chorus=false\n[queue]\nfiles=/a.mid\ncurrent=7\n";
  QString problem;
  const ui::Settings s = ui::LoadSettings(path, &problem);
  EXPECT_TRUE(problem.isEmpty());
  EXPECT_EQ(s.volume, 100);
  EXPECT_TRUE(s.reverb);
  EXPECT_FALSE(s.chorus);
  EXPECT_EQ(s.queue, QStringList{"/a.mid"});
  EXPECT_EQ(s.queueCurrent, 0);
}

// The window takes remembered settings, and gives back what it holds; a
// remembered queue comes back without the files that are gone, its current
// piece loaded but not playing.
TEST(Settings, TheWindowTakesThemAndGivesThemBack) {
  Player p;
  QTemporaryDir dir;
  const QString a = dir.filePath("a.mid");
  const QString b = dir.filePath("b.mid");
  for (const QString& f : {a, b}) {
    support::WriteFile(f.toStdString(), support::SmfOf({{0, {0xC0, 0x05}}, {10, {0x90, 60, 1}}}));
  }
  ui::Settings s = Changed();
  s.soundFont = "";
  s.queue = {a, dir.filePath("gone.mid"), b};
  s.queueCurrent = 2;
  ui::ApplySettings(p.content, s, true);
  EXPECT_TRUE(p.loop->isChecked());
  EXPECT_FALSE(p.content->findChild<QPushButton*>(ui::kChannelsButton)->isChecked());
  EXPECT_TRUE(p.content->findChild<QWidget*>(ui::kChannelPanel)->isHidden())
      << "the loaded file has a channel, and the panel stays hidden";
  EXPECT_TRUE(p.content->findChild<QCheckBox*>(ui::kRepeatOneCheckBox)->isChecked());
  EXPECT_EQ(p.content->findChild<QSlider*>(ui::kVolumeSlider)->value(), 35);
  EXPECT_DOUBLE_EQ(p.player->GetSound().gain, synth::kDefaultGain * 35 / 100);
  EXPECT_FALSE(p.player->GetSound().reverb);
  EXPECT_TRUE(p.status->text().startsWith("b.mid"));
  EXPECT_EQ(p.seq->GetState(), play::State::Stopped);

  ui::Settings back;
  ui::ReadSettings(p.content, &back);
  EXPECT_EQ(back.queue, (QStringList{a, b}));
  EXPECT_EQ(back.queueCurrent, 1);
  EXPECT_EQ(back.volume, 35);
  EXPECT_FALSE(back.reverb);
  EXPECT_FALSE(back.chorus);
  EXPECT_TRUE(back.loop);
  EXPECT_FALSE(back.channels);
  EXPECT_TRUE(back.repeatOne);
  EXPECT_TRUE(back.folder);
  EXPECT_EQ(back.lastFolder, "/music/Bach");
}

}  // namespace
}  // namespace tembro::uitest
