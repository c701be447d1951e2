// The real program with no MIDI layer within reach: no ALSA sequencer device
// and no JACK server under the name it is pointed at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include "deliver/synth/synth.h"
#include "support/require.h"
#include "support/smf_writer.h"
#include "support/test_paths.h"
#include "tembro_process.h"

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;

TEST(StartUp, WithoutMidiLayerLogsOneLineAndExitsWithStatusOneBeforeAnyWindow) {
  if (QFileInfo::exists("/dev/snd/seq")) {
    GTEST_SKIP() << "/dev/snd/seq exists: an ALSA sequencer is reachable on this machine";
  }
  QProcessEnvironment env = HeadlessEnvironment();
  env.remove("JACK_DEFAULT_SERVER");
  env.insert("JACK_DEFAULT_SERVER", QStringLiteral("tembro-absent-%1").arg(::getpid()));
  env.insert("JACK_NO_START_SERVER", "1");

  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  TembroProcess tembro(env);
  ASSERT_TRUE(tembro.Start());
  ASSERT_TRUE(tembro.WaitExit(60s)) << "the program did not end";
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);

  EXPECT_FALSE(tembro.CrashExit());
  EXPECT_EQ(tembro.ExitCode(), 1);
  // The driver was loaded but no application object was ever made, so no
  // window either.
  EXPECT_TRUE(tembro.Lines().contains("loaded")) << tembro.Lines().join('\n').toStdString();
  EXPECT_FALSE(tembro.Lines().contains("app"));

  const QString err = tembro.Stderr();
  const QRegularExpression logLine(
      QStringLiteral("^(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}) MIDI init failed: (.+)$"),
      QRegularExpression::MultilineOption);
  int count = 0;
  QRegularExpressionMatch found;
  for (auto it = logLine.globalMatch(err); it.hasNext(); ++count) found = it.next();
  ASSERT_EQ(count, 1) << err.toStdString();
  EXPECT_EQ(err.count("MIDI init failed"), 1);
  // The MIDI layers' own diagnostics are kept off standard error: the log
  // line is all there is.
  EXPECT_EQ(err, found.captured(0) + "\n");

  const QDateTime stamp = QDateTime::fromString(found.captured(1), "yyyy/MM/dd HH:mm:ss");
  ASSERT_TRUE(stamp.isValid());
  EXPECT_TRUE(before <= stamp && stamp <= after) << "local time of the failure";
  // What each MIDI layer answered, so that a user knows what to start.
  EXPECT_EQ(found.captured(2),
            QStringLiteral("cannot create virtual MIDI out port \"Tembro\": ALSA: can't open "
                           "default MIDI out: cannot open the ALSA sequencer: No such file or "
                           "directory; JACK: no JACK server is running under the name "
                           "\"tembro-absent-%1\"")
                .arg(::getpid()));
}

}  // namespace
}  // namespace tembro::apptest

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;

// The options are answered before anything else starts (no MIDI layer, no
// window): help and version on standard output with status 0, an unknown
// option with a usage line on standard error and status 2.
TEST(CommandLine, OptionsAreAnsweredWithoutAWindow) {
  struct Case {
    QStringList args;
    int status;
    QString out;  // a line standard output must hold ("" for none)
    QString err;  // what standard error must be
  };
  const QString usage = "usage: tembro [--help] [--version] [FILE...] | --export OUT FILE";
  const QString exportMisuse = "tembro: --export takes one sound file and one MIDI file\n";
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h", "song.mid"}, 0, usage, ""},
      {{"--version"}, 0, "Tembro 1.0.0", ""},
      {{"--bogus"}, 2, "", "tembro: unknown option: --bogus\n" + usage + "\n"},
      {{"song.mid", "-x"}, 2, "", "tembro: unknown option: -x\n" + usage + "\n"},
      {{"--export", "out.wav"}, 2, "", exportMisuse + usage + "\n"},
      {{"--export", "out.wav", "a.mid", "b.mid"}, 2, "", exportMisuse + usage + "\n"},
      {{"a.mid", "--export", "out.wav", "b.mid"}, 2, "", exportMisuse + usage + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    TembroProcess tembro(HeadlessEnvironment());
    ASSERT_TRUE(tembro.Start(c.args));
    ASSERT_TRUE(tembro.WaitExit(30s));
    EXPECT_FALSE(tembro.CrashExit());
    EXPECT_EQ(tembro.ExitCode(), c.status);
    if (!c.out.isEmpty()) {
      EXPECT_TRUE(tembro.Lines().contains(c.out)) << tembro.Lines().join('\n').toStdString();
    }
    EXPECT_FALSE(tembro.Lines().contains("app")) << "an application object was made";
    EXPECT_EQ(tembro.Stderr(), c.err);
  }
}

}  // namespace
}  // namespace tembro::apptest

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;

// --export renders without a window, a MIDI layer or a sound device (the
// environment offers none of them), and reports a failure on standard error
// with status 1, leaving what was there as it was.
TEST(CommandLine, ExportWritesTheSoundFileWithoutAWindow) {
  if (!std::filesystem::exists(tembro::support::TestSoundFont())) {
    TEMBRO_SKIP_OR_FAIL("no General MIDI SoundFont is installed");
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tembro-cli-export-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const QString midi = QString::fromStdString((dir / "song.mid").string());
  support::WriteFile(midi.toStdString(),
                     support::SmfOf({{0, {0x90, 60, 100}}, {400, {0x80, 60, 0}}}));
  const QString out = QString::fromStdString((dir / "song.flac").string());
  const QString kept = QString::fromStdString((dir / "kept.wav").string());
  std::ofstream(kept.toStdString()) << "kept";

  struct Case {
    QStringList args;
    int status;
    QString err;  // what standard error must be
  };
  const Case cases[] = {
      {{"--export", out, midi}, 0, ""},
      {{"--export", QString::fromStdString((dir / "song.mp3").string()), midi},
       1,
       "tembro: cannot tell the sound format of \"" +
           QString::fromStdString((dir / "song.mp3").string()) +
           "\": its name must end in .wav, .flac or .ogg\n"},
      {{"--export", midi, midi},
       1,
       "tembro: cannot tell the sound format of \"" + midi +
           "\": its name must end in .wav, .flac or .ogg\n"},
      {{"--export", kept, kept}, 1, "tembro: cannot export \"" + kept + "\" onto itself\n"},
      {{"--export", kept, out},
       1,
       "tembro: cannot read MIDI file \"" + out + "\": expected SMF Midi header\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcessEnvironment env = HeadlessEnvironment();
    env.insert("JACK_DEFAULT_SERVER", QStringLiteral("tembro-absent-%1").arg(::getpid()));
    TembroProcess tembro(env);
    ASSERT_TRUE(tembro.Start(c.args));
    ASSERT_TRUE(tembro.WaitExit(60s));
    EXPECT_FALSE(tembro.CrashExit());
    EXPECT_EQ(tembro.ExitCode(), c.status);
    EXPECT_FALSE(tembro.Lines().contains("app")) << "an application object was made";
    EXPECT_EQ(tembro.Stderr(), c.err);
  }
  std::ifstream flac(out.toStdString(), std::ios::binary);
  char magic[4] = {};
  flac.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "fLaC");
  std::ifstream keptIn(kept.toStdString());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptIn), {}), "kept");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.wav", "song.flac", "song.mid"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tembro::apptest
