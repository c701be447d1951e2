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
