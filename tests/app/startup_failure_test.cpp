// The real program with no MIDI layer within reach: no ALSA sequencer device
// and no JACK server under the name it is pointed at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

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
  const QString usage = "usage: tembro [--help] [--version] [FILE...]";
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h", "song.mid"}, 0, usage, ""},
      {{"--version"}, 0, "Tembro 1.0.0", ""},
      {{"--bogus"}, 2, "", "tembro: unknown option: --bogus\n" + usage + "\n"},
      {{"song.mid", "-x"}, 2, "", "tembro: unknown option: -x\n" + usage + "\n"},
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
