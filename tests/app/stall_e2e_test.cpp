// The real program on a JACK server of this test's own, which the test stops
// and starts again under the same name, and signals sent to the program.
// Figures (how long each tap took, CPU time after the server went away) are
// printed; TEMBRO_E2E_EXE runs the same steps against another build.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QProcess>

#include "midi_recorder.h"
#include "support/golden_stream.h"
#include "support/jack_server.h"
#include "support/note_off_burst.h"
#include "support/require.h"
#include "support/test_paths.h"
#include "tembro_process.h"

namespace tembro::apptest {
namespace {

using tembro::support::JackServer;
using tembro::support::Silence;

QProcessEnvironment EnvFor(const JackServer& server) {
  QProcessEnvironment env = HeadlessEnvironment();
  env.insert("JACK_DEFAULT_SERVER", QString::fromStdString(server.Name()));
  env.insert("JACK_NO_START_SERVER", "1");
  return env;
}

// What a run of `file` from the start sends.
std::vector<Bytes> FileEvents(const std::string& file) {
  return support::FromTheStart(support::GoldenMessages(file));
}

std::string Corpus(const char* name) {
  return tembro::support::TestPath("TEMBRO_CORPUS_DIR") + "/real/" + name;
}

// Whether anything arrived (for MidiRecorder::WaitUntil).
bool AnyArrived(const std::vector<Bytes>& got) {
  return !got.empty();
}

// Opens `file` through the window and plays it until its progress shows.
testing::AssertionResult Playing(TembroProcess& tembro, const std::string& file) {
  for (const QString& cmd : {"open " + QString::fromStdString(file), QStringLiteral("play"),
                             QStringLiteral("wait-progress")}) {
    if (tembro.Command(cmd).size() != 1)
      return testing::AssertionFailure() << "no answer to " << cmd.toStdString();
  }
  return testing::AssertionSuccess();
}

// Expects the program to idle (next to no CPU time) over three seconds.
void ExpectIdle(TembroProcess& tembro, const char* when) {
  const double cpu0 = tembro.CpuSeconds();
  // Time passes on purpose: what is measured is that the program does not
  // work over it.
  std::this_thread::sleep_for(3s);
  const double cpu1 = tembro.CpuSeconds();
  std::printf("CPU time over 3 s %s: %.3f s\n", when, cpu1 - cpu0);
  EXPECT_LT(cpu1 - cpu0, 0.3) << "a thread keeps working " << when;
}

// Expects the status line to have told, among the texts it showed after the
// first `shown`, that MIDI output stopped responding. The port and the
// built-in synthesizer (the output listened to) share the server, and each
// has a one-second limit of its own: which fires first is timing. So the
// port's own notice and the synthesizer's loss may come too, before or
// after, and nothing else.
void ExpectStallSaid(TembroProcess& tembro, qsizetype shown) {
  const QString stalled = "MIDI output stopped responding";
  const QStringList allowed = {stalled, "The Tembro port stopped responding; the music goes on",
                               "The built-in synthesizer stopped: the audio device went away."};
  const QStringList said = WaitStatusLines(tembro, shown, {stalled}, 10s);
  EXPECT_TRUE(said.contains(stalled)) << said.join('|').toStdString();
  for (const QString& text : said) {
    EXPECT_TRUE(allowed.contains(text)) << "unexpected status: " << text.toStdString();
  }
}

class Stall : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
      TEMBRO_SKIP_OR_FAIL("JACK_DEFAULT_SERVER is not set: run through scripts/test");
    }
    if (std::filesystem::exists("/dev/snd/seq")) {
      GTEST_SKIP() << "an ALSA sequencer is here: the program would not use JACK";
    }
  }
};

// The server goes away during playback: playback stops by itself and the
// status line says why; the process spends (next to) no CPU while the server
// is gone; Play, Pause, Stop answer at once. When a server of the same name
// is back, the port returns by itself and carries a whole file byte-exact.
// Closing the window then ends the program with status 0.
TEST_F(Stall, ServerGoesAwayAndComesBack) {
  const std::string longFile = Corpus("freedoom__musics_d_e2m5.mid");
  const std::string shortFile =
      Corpus("abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid");
  if (!std::filesystem::exists(longFile) || !std::filesystem::exists(shortFile)) {
    TEMBRO_SKIP_OR_FAIL("corpus files missing");
  }
  JackServer server("tembro-stall");
  ASSERT_TRUE(server.Start());
  TembroProcess tembro(EnvFor(server));
  ASSERT_TRUE(tembro.Start());
  ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty()) << tembro.Stderr().toStdString();
  ASSERT_TRUE(Playing(tembro, longFile));
  {
    // The port carries the file when the server goes away.
    MidiRecorder early;
    ASSERT_TRUE(early.Open(server.Name()));
    const std::string port = early.FindTembroPort(10s);
    ASSERT_EQ(port, "Tembro:Tembro");
    ASSERT_TRUE(early.ConnectFrom(port));
    ASSERT_TRUE(AnyArrived(early.WaitUntil(AnyArrived, 10s))) << "the port carried nothing";
  }

  const qsizetype shownBefore = StatusLines(tembro).size();
  server.Stop();
  const QStringList stopped = tembro.Command("wait-stopped", 10s);
  ASSERT_EQ(stopped.size(), 1) << "playback did not stop by itself";
  EXPECT_TRUE(stopped[0].startsWith("state Play|1|0|0|")) << stopped[0].toStdString();
  ExpectStallSaid(tembro, shownBefore);

  // While no server is there: the program idles.
  ExpectIdle(tembro, "with the server gone");

  // Taps answer at once; the sends fail quietly.
  const Timed play = Tap(tembro, "play");
  const Timed pause = Tap(tembro, "pause");
  const Timed stop = Tap(tembro, "stop");
  std::printf("with the server gone: Play %.1f ms, Pause %.1f ms, Stop %.1f ms\n", play.ms,
              pause.ms, stop.ms);
  ASSERT_EQ(pause.replies.size(), 1);
  EXPECT_TRUE(pause.replies[0].startsWith("state Resume|1|0|1|")) << pause.replies[0].toStdString();
  ASSERT_EQ(stop.replies.size(), 1);
  EXPECT_TRUE(stop.replies[0].startsWith("state Play|1|0|0|")) << stop.replies[0].toStdString();

  // The server is back under its name: so are the port and the built-in
  // synthesizer, which is the chosen output again.
  const qsizetype shown = StatusLines(tembro).size();
  ASSERT_TRUE(server.Start());
  QElapsedTimer back;
  back.start();
  const QStringList after = WaitStatusLines(
      tembro, shown, {"MIDI output reconnected", "The built-in synthesizer is back"}, 20s);
  EXPECT_TRUE(after.contains("MIDI output reconnected")) << after.join('|').toStdString();
  EXPECT_TRUE(after.contains("The built-in synthesizer is back")) << after.join('|').toStdString();
  std::printf("port and synthesizer back %.1f s after the server\n",
              static_cast<double>(back.elapsed()) / 1000);
  const QStringList chosen = tembro.Command("wait-output Built-in synthesizer", 10s);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_TRUE(chosen[0].startsWith("output Built-in synthesizer|")) << chosen[0].toStdString();

  MidiRecorder recorder;
  ASSERT_TRUE(recorder.Open(server.Name()));
  const std::string port = recorder.FindTembroPort(10s);
  ASSERT_EQ(port, "Tembro:Tembro");
  ASSERT_TRUE(recorder.ConnectFrom(port));
  const std::vector<Bytes> events = FileEvents(shortFile);
  ASSERT_EQ(tembro.Command("open " + QString::fromStdString(shortFile)).size(), 1);
  ASSERT_EQ(tembro.Command("play").size(), 1);
  ASSERT_EQ(tembro.Command("wait-stopped", 120s).size(), 1);
  const std::vector<Bytes> got = recorder.WaitFor(events.size(), 10s);
  EXPECT_EQ(got.size(), events.size());
  EXPECT_TRUE(got == events) << "the file after the reconnection is not byte-exact";

  ExpectCloseEndsIt(tembro, "server back", 2s, 5s);
}

// The layer breaks during playback, in each of the ways a JACK server can:
// playback stops by itself within the one-second limit and the status line
// says why; the process then idles; Play, Pause and Stop answer at once;
// closing the window while playing again ends the program at once with
// status 0 (a send to a chosen destination once spun for good inside RtMidi
// and held the exit).
TEST_F(Stall, TheLayerBreaksDuringPlayback) {
  const std::string longFile = Corpus("freedoom__musics_d_e2m5.mid");
  if (!std::filesystem::exists(longFile)) TEMBRO_SKIP_OR_FAIL("corpus file missing");
  enum class Break : uint8_t { Stop, Freeze };
  struct Case {
    const char* what;
    Break how;
    bool toDestination;  // a JACK MIDI destination is the chosen output
  };
  const Case cases[] = {
      {"the server goes away", Break::Stop, false},
      {"the server of a chosen destination goes away", Break::Stop, true},
      {"the server stops running its cycles", Break::Freeze, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JackServer server("tembro-stall");
    ASSERT_TRUE(server.Start());
    MidiRecorder destination;
    if (c.toDestination) {
      ASSERT_TRUE(destination.Open(server.Name()));
    }
    TembroProcess tembro(EnvFor(server));
    ASSERT_TRUE(tembro.Start());
    ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty()) << tembro.Stderr().toStdString();
    if (c.toDestination) {
      ASSERT_EQ(tembro.Command("choose tembro-e2e:in"),
                QStringList{"output tembro-e2e:in (JACK)|"});
    }
    ASSERT_TRUE(Playing(tembro, longFile));
    if (c.toDestination) {
      EXPECT_TRUE(AnyArrived(destination.WaitUntil(AnyArrived, 10s)))
          << "the destination got nothing";
    }

    const qsizetype shownBefore = StatusLines(tembro).size();
    if (c.how == Break::Stop) {
      server.Stop();
    } else {
      server.Freeze();
    }
    QElapsedTimer broken;
    broken.start();
    // Stopped by itself: Play enabled, Pause not, and the Play button no
    // longer reads Resume. (Polled: a bounded wait of the driver's own.)
    QString state;
    while (broken.elapsed() < 20000) {
      const QStringList r = tembro.Command("state");
      state = r.size() == 1 ? r[0] : QString();
      if (state.startsWith("state Play|1|0|0|")) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(state.startsWith("state Play|1|0|0|"))
        << "playback did not stop by itself: " << state.toStdString();
    std::printf("%s: playback stopped after %.1f s\n", c.what,
                static_cast<double>(broken.elapsed()) / 1000);
    ExpectStallSaid(tembro, shownBefore);
    ExpectIdle(tembro, c.what);

    const Timed play = Tap(tembro, "play");
    const Timed pause = Tap(tembro, "pause");
    const Timed stop = Tap(tembro, "stop");
    std::printf("%s: Play %.1f ms, Pause %.1f ms, Stop %.1f ms\n", c.what, play.ms, pause.ms,
                stop.ms);
    ASSERT_EQ(pause.replies.size(), 1);
    EXPECT_TRUE(pause.replies[0].startsWith("state Resume|1|0|1|"))
        << pause.replies[0].toStdString();
    ASSERT_EQ(stop.replies.size(), 1);
    EXPECT_TRUE(stop.replies[0].startsWith("state Play|1|0|0|")) << stop.replies[0].toStdString();

    ASSERT_EQ(tembro.Command("play").size(), 1);
    // A frozen server never answers the port's closing: the player gives it
    // up after its own limit of 1.5 s and leaves it behind, so the exit comes
    // that long after the close, plus the window's own ending (which took
    // 0.6 s on a loaded machine).
    ExpectCloseEndsIt(tembro, c.what, c.how == Break::Freeze ? 3s : 2s, 5s);
  }
}

// SIGTERM, SIGINT and SIGHUP during playback take the close button's path:
// the note-off burst reaches the monitor, the port goes away with the
// process (no client is left behind on the server), the status is 0, and
// the next start is as quick as the first.
//
// "As quick": a start that waited on something an ended program left behind
// (its client, still on the server, or its single-instance socket, whose
// reply a start waits up to 10 s for) would take seconds longer. A start on
// a loaded two-core machine can take twice as long as the one before, and
// the first start of a quick machine is short; so each later start may take
// twice the first, or the first plus 1.5 s, whichever is more.
TEST_F(Stall, SignalsCloseLikeTheWindow) {
  const std::string file = Corpus("freedoom__musics_d_e2m5.mid");
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("corpus file missing");
  JackServer server("tembro-stall");
  ASSERT_TRUE(server.Start());
  MidiRecorder recorder;
  ASSERT_TRUE(recorder.Open(server.Name()));
  const std::vector<Bytes> burst = Silence();
  qint64 firstStartMs = -1;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    QElapsedTimer started;
    started.start();
    TembroProcess tembro(EnvFor(server));
    ASSERT_TRUE(tembro.Start());
    ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty());
    const qint64 startMs = started.elapsed();
    std::printf("signal %d: window after %lld ms\n", sig, static_cast<long long>(startMs));
    if (firstStartMs < 0) {
      firstStartMs = startMs;
    } else {
      EXPECT_LE(startMs, std::max(2 * firstStartMs, firstStartMs + 1500))
          << "the window came " << startMs << " ms after the start; the first start's came after "
          << firstStartMs << " ms";
    }
    const std::string port = recorder.FindTembroPort(10s);
    ASSERT_EQ(port, "Tembro:Tembro");
    ASSERT_TRUE(recorder.ConnectFrom(port));
    const std::size_t before = recorder.Received().size();
    ASSERT_TRUE(Playing(tembro, file));

    QElapsedTimer ending;
    ending.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(tembro.Pid()), sig), 0);
    ASSERT_TRUE(tembro.WaitExit(5s)) << "still running 5 s after the signal";
    std::printf("signal %d: exit after %lld ms\n", sig, static_cast<long long>(ending.elapsed()));
    EXPECT_LT(ending.elapsed(), 2000);
    EXPECT_FALSE(tembro.CrashExit());
    EXPECT_EQ(tembro.ExitCode(), 0) << tembro.Stderr().toStdString();

    // What arrived since the connection ends with the whole burst.
    const std::vector<Bytes> got = recorder.WaitFor(before + burst.size() + 1, 5s);
    ASSERT_GE(got.size(), before + burst.size());
    EXPECT_TRUE(Slice(got, got.size() - burst.size(), got.size()) == burst)
        << "the last messages are not the silence (2048 note-offs, sustain off, all sound off)";
    EXPECT_FALSE(recorder.PortExists(port)) << "the port outlived the program";
  }
}

// Pause and Stop within a millisecond, again and again, on JACK: each time
// the start of the file, then both bursts in full.
TEST_F(Stall, PauseThenStopAtOnceDeliversEveryNoteOff) {
  const std::string file = Corpus("freedoom__musics_d_e2m5.mid");
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("corpus file missing");
  JackServer server("tembro-stall");
  ASSERT_TRUE(server.Start());
  MidiRecorder recorder;
  ASSERT_TRUE(recorder.Open(server.Name()));
  TembroProcess tembro(EnvFor(server));
  ASSERT_TRUE(tembro.Start());
  ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty());
  const std::string port = recorder.FindTembroPort(10s);
  ASSERT_TRUE(recorder.ConnectFrom(port));
  const std::vector<Bytes> events = FileEvents(file);
  std::vector<Bytes> bursts = Silence();
  const std::vector<Bytes> one = bursts;
  bursts.insert(bursts.end(), one.begin(), one.end());
  ASSERT_EQ(tembro.Command("open " + QString::fromStdString(file)).size(), 1);
  std::size_t seen = recorder.Received().size();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(tembro.Command("play").size(), 1);
    ASSERT_EQ(tembro.Command("wait-progress").size(), 1);
    const Timed both = Tap(tembro, "pause-stop");
    ASSERT_EQ(both.replies.size(), 1);
    EXPECT_TRUE(both.replies[0].startsWith("state Play|1|0|0|")) << both.replies[0].toStdString();
    const std::vector<Bytes> got = recorder.WaitFor(seen + bursts.size() + 1, 10s);
    const std::vector<Bytes> now = Slice(got, seen, got.size());
    EXPECT_TRUE(support::FileStartThenBurst(now, events, bursts)) << "wanted two silences";
    seen = got.size();
  }
  tembro.Command("close", 5s);
  ASSERT_TRUE(tembro.WaitExit(5s));
  EXPECT_EQ(tembro.ExitCode(), 0);
}

}  // namespace
}  // namespace tembro::apptest
