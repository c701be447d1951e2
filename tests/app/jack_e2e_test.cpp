// The real program against the private JACK server: a file opened through the
// dialog plays out through the "Tembro" port into a JACK MIDI input of ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "midi_recorder.h"
#include "support/golden_stream.h"
#include "support/note_off_burst.h"
#include "support/require.h"
#include "support/smf_writer.h"
#include "support/test_paths.h"
#include "tembro_process.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tembro::apptest {
namespace {

using tembro::support::FromTheStart;
using tembro::support::Silence;

// The driver answered `command` with exactly one line, beginning with
// `prefix` (so neither a "fail ..." line nor another state).
void ExpectOneReply(const QStringList& replies, const QString& prefix, const char* command) {
  EXPECT_EQ(replies.size(), 1) << command << ": " << replies.join(" / ").toStdString();
  if (replies.size() == 1) {
    EXPECT_TRUE(replies[0].startsWith(prefix))
        << command << ": " << replies[0].toStdString() << "; wanted " << prefix.toStdString();
  }
}

// Opens `file` (listed as `loaded`, `length` long in the time label), plays
// until the place moves, pauses and goes back to the start: ready for seeks
// with the Right key.
void PauseAtTheStart(TembroProcess& tembro, const std::string& file, const QString& loaded,
                     const QString& length) {
  ASSERT_EQ(tembro.Command("open " + QString::fromStdString(file)),
            QStringList{"state Play|1|0|0|" + loaded + "|0%|0:00 / " + length});
  ExpectOneReply(tembro.Command("play"), "state Play|0|1|1|" + loaded + "|", "play");
  ExpectOneReply(tembro.Command("wait-progress"), "state Play|0|1|1|" + loaded + "|",
                 "wait-progress");
  ExpectOneReply(tembro.Command("pause"), "state Resume|1|0|1|" + loaded + "|", "pause");
  EXPECT_EQ(tembro.Command("key Home"),
            QStringList{"state Resume|1|0|1|" + loaded + "|0%|0:00 / " + length});
}

// Waits until the silence of the pause in PauseAtTheStart has arrived (what
// came so far ends with it) and returns how many messages came; a failure
// when it did not within 5 s. Nothing comes after it while paused.
std::size_t PauseArrived(MidiRecorder& recorder) {
  const std::vector<Bytes> silence = Silence();
  const std::vector<Bytes> got = recorder.WaitUntil(
      [&](const std::vector<Bytes>& soFar) { return EndsWith(soFar, silence); }, 5s);
  EXPECT_TRUE(EndsWith(got, silence)) << "the pause's silence did not arrive";
  return got.size();
}

// What one run delivered through JACK.
struct Delivery {
  bool exact = false;   // every message, in order, and nothing else
  std::string problem;  // the first difference when not exact
  int xruns = 0;        // late cycles the server reported (for diagnosis)
};

// The time label's form of a duration: m:ss below an hour.
QString Clock(std::chrono::nanoseconds t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A corpus file's stream as its golden list has it (not as Tembro reads it).
struct FileList {
  std::vector<Bytes> events;
  std::vector<std::chrono::nanoseconds> times;
  std::chrono::nanoseconds total{0};
};

FileList Read(const std::string& file) {
  support::GoldenStream golden = support::ReadGolden(std::filesystem::path(file).filename());
  FileList f;
  f.events = std::move(golden.messages);
  f.times.assign(golden.times.begin(), golden.times.end());
  f.total = golden.End();
  return f;
}

// Opens the program with a recorder connected to its port; empty on failure.
struct Session {
  MidiRecorder recorder;
  std::unique_ptr<TembroProcess> tembro;
  std::string port;
};

bool StartSession(Session& s) {
  if (!s.recorder.Open()) {
    ADD_FAILURE() << "cannot reach the JACK server " << std::getenv("JACK_DEFAULT_SERVER");
    return false;
  }
  s.tembro = std::make_unique<TembroProcess>(HeadlessEnvironment());
  EXPECT_TRUE(s.tembro->Start());
  const QString window = s.tembro->WaitLine("window ", 30s);
  if (window.isEmpty()) {
    ADD_FAILURE() << "no window; stderr:\n" << s.tembro->Stderr().toStdString();
    return false;
  }
  // Metadata, icon, title and size.
  EXPECT_EQ(window, "window Tembro.exe|1.0.0|org.tembro.Tembro|512x512|Tembro|500x420");
  s.port = s.recorder.FindTembroPort(10s);
  EXPECT_EQ(s.port, "Tembro:Tembro");
  if (s.port.empty() || !s.recorder.ConnectFrom(s.port)) {
    ADD_FAILURE() << "cannot connect to the Tembro port";
    return false;
  }
  return true;
}

// One run of the program: open the file through the dialog, play it to the
// end, play again and pause, close the window while paused. The program's
// side is checked here; whether every message arrived is judged by the
// caller. `events` is what a run from the start sends.
Delivery RunOnce(const std::string& file, std::size_t fileEvents, const std::vector<Bytes>& events,
                 std::chrono::nanoseconds total) {
  Delivery d;
  const std::size_t n = events.size();
  const std::vector<Bytes> burst = Silence();
  Session session;
  if (!StartSession(session)) return d;
  MidiRecorder& recorder = session.recorder;
  TembroProcess& tembro = *session.tembro;
  const std::string port = session.port;

  const QString loaded = QStringLiteral("%1 (%2 events)")
                             .arg(QString::fromStdString(std::filesystem::path(file).filename()))
                             .arg(fileEvents);
  const QString atStart = "|0%|0:00 / " + Clock(total);
  EXPECT_EQ(tembro.Command("open " + QString::fromStdString(file)),
            QStringList{"state Play|1|0|0|" + loaded + atStart});

  // The whole file.
  EXPECT_EQ(tembro.Command("play"), QStringList{"state Play|0|1|1|" + loaded + atStart});
  EXPECT_EQ(tembro.Command("wait-stopped", 120s),
            QStringList{"state Play|1|0|0|" + loaded + atStart});
  const std::vector<Bytes> whole = recorder.WaitFor(n, 5s);
  const std::size_t first = whole.size();

  // Play again and pause: the start of the file, then the silence.
  // While playing, the bar's caption depends on how far playback got.
  const QString playing = "state Play|0|1|1|" + loaded + "|";
  ExpectOneReply(tembro.Command("play"), playing, "play");
  ExpectOneReply(tembro.Command("wait-progress"), playing, "wait-progress");
  ExpectOneReply(tembro.Command("pause"), "state Resume|1|0|1|" + loaded + "|", "pause");
  const std::vector<Bytes> upToPause = recorder.WaitFor(first + 1 + burst.size(), 5s);
  const std::vector<Bytes> atPause = Slice(upToPause, first, upToPause.size());

  // Closing the window while paused stops (another silence), closes the port
  // and ends the program normally.
  tembro.Command("close");
  EXPECT_TRUE(tembro.WaitExit(30s));
  EXPECT_FALSE(tembro.CrashExit());
  EXPECT_EQ(tembro.ExitCode(), 0) << tembro.Stderr().toStdString();
  const std::vector<Bytes> all = recorder.WaitFor(first + atPause.size() + burst.size(), 5s);
  const std::vector<Bytes> atClose = Slice(all, first + atPause.size(), all.size());
  EXPECT_FALSE(recorder.PortExists(port)) << "the port is gone";
  d.xruns = recorder.XRuns();

  // Whatever arrived is in order and nothing foreign came.
  EXPECT_TRUE(IsSubsequence(whole, events)) << "the file's events out of order or foreign";
  std::vector<Bytes> later = events;
  later.insert(later.end(), burst.begin(), burst.end());
  later.insert(later.end(), burst.begin(), burst.end());
  EXPECT_TRUE(IsSubsequence(Slice(all, first, all.size()), later))
      << "after the first run: not the file's start and two silences, in order";

  if (whole != events) {
    d.problem = "the first run delivered " + std::to_string(whole.size()) + " of " +
                std::to_string(n) + " events or changed them";
  } else if (!support::FileStartThenBurst(atPause, events, burst)) {
    d.problem = "Pause: " + std::to_string(atPause.size()) +
                " messages that are not the file's start and exactly the silence";
  } else if (atClose != burst) {
    d.problem = "close: " + std::to_string(atClose.size()) + " messages instead of the silence";
  } else {
    d.exact = true;
  }
  return d;
}

TEST(EndToEnd, OpenPlayPauseAndCloseThroughJack) {
  if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
    TEMBRO_SKIP_OR_FAIL(
        "JACK_DEFAULT_SERVER is not set: run through scripts/test, which starts a private JACK "
        "server");
  }
  const std::string file = tembro::support::TestPath("TEMBRO_CORPUS_DIR") +
                           "/real/abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid";
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << file);

  // What the file holds, in the order of playing.
  const FileList f = Read(file);
  ASSERT_GT(f.events.size(), 10u);

  const Delivery d = RunOnce(file, f.events.size(), FromTheStart(f.events), f.total);
  if (!HasFailure()) {
    EXPECT_TRUE(d.exact) << d.problem << " (the server reported " << d.xruns << " late cycles)";
  }
}

// A seek to the middle of a real file while paused, through the window's keys:
// Resume sends the channel state of the file up to that place, then exactly
// the file's events from there, each at its time from the place.
TEST(EndToEnd, SeekToTheMiddleSendsTheChaseThenTheRestOnTime) {
  if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
    TEMBRO_SKIP_OR_FAIL(
        "JACK_DEFAULT_SERVER is not set: run through scripts/test, which starts a private JACK "
        "server");
  }
  // 38 s, 7 channels with programs and controllers.
  const std::string file = tembro::support::TestPath("TEMBRO_CORPUS_DIR") +
                           "/real/mma___usr_share_doc_mma_examples_solo_solo.mid";
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << file);
  const FileList f = Read(file);
  ASSERT_EQ(Clock(f.total), "0:38");
  constexpr auto kPlace = std::chrono::seconds(20);
  const auto first = static_cast<std::size_t>(
      std::lower_bound(f.times.begin(), f.times.end(), std::chrono::nanoseconds(kPlace)) -
      f.times.begin());
  ASSERT_LT(first, f.events.size());

  Session session;
  ASSERT_TRUE(StartSession(session));
  TembroProcess& tembro = *session.tembro;
  const QString loaded =
      QStringLiteral("mma___usr_share_doc_mma_examples_solo_solo.mid (%1 events)")
          .arg(f.events.size());
  PauseAtTheStart(tembro, file, loaded, QStringLiteral("0:38"));
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tembro.Command("key Right").size(), 1);
  EXPECT_EQ(tembro.Command("key Right"),
            QStringList{"state Resume|1|0|1|" + loaded + "|52%|0:20 / 0:38"});
  const std::size_t before = PauseArrived(session.recorder);

  EXPECT_EQ(tembro.Command("play").size(), 1);
  EXPECT_EQ(tembro.Command("wait-stopped", 120s),
            QStringList{"state Play|1|0|0|" + loaded + "|0%|0:00 / 0:38"});
  // Everything has been sent once the player stopped; WaitFor then waits
  // until the input has been quiet since the last message, so that a surplus
  // shows in the count.
  const std::size_t rest = f.events.size() - first;
  const std::vector<Bytes> all = session.recorder.WaitFor(before + rest, 5s);
  const std::vector<std::chrono::nanoseconds> arrivals = session.recorder.Arrivals();
  tembro.Command("close");
  EXPECT_TRUE(tembro.WaitExit(30s));
  ASSERT_GT(all.size(), before + rest)
      << "no chase; the server reported " << session.recorder.XRuns() << " late cycles";

  // The chase block (its exact bytes are checked on a small file below):
  // channel messages only, and for each channel used before the place,
  // Reset All Controllers first and its last program change after it.
  const std::size_t chaseSize = all.size() - before - rest;
  const std::vector<Bytes> block = Slice(all, before, before + chaseSize);
  for (const Bytes& m : block) {
    ASSERT_TRUE(m.size() >= 2 && m[0] >= 0x80 && m[0] < 0xF0) << "not a channel message";
  }
  for (int ch = 0; ch < 16; ++ch) {
    Bytes program;
    bool used = false;
    for (std::size_t i = 0; i < first; ++i) {
      const Bytes& m = f.events[i];
      if ((m[0] & 0x0F) != ch) continue;
      used = true;
      if ((m[0] & 0xF0) == 0xC0) program = m;
    }
    if (!used) continue;
    const auto reset =
        std::find(block.begin(), block.end(), Bytes{static_cast<uint8_t>(0xB0 | ch), 0x79, 0x00});
    ASSERT_NE(reset, block.end()) << "channel " << ch;
    if (!program.empty()) {
      EXPECT_NE(std::find(reset, block.end(), program), block.end()) << "channel " << ch;
    }
  }
  const std::size_t chaseEnd = before + chaseSize;

  // Then exactly the file's events from the place.
  EXPECT_EQ(Slice(all, chaseEnd, all.size()), Slice(f.events, first, f.events.size()));

  // On time: each event at its time from the place, counted from the chase.
  const auto start = arrivals[before];
  std::vector<double> offMs;
  for (std::size_t i = first; i < f.events.size(); ++i) {
    const auto got = arrivals[chaseEnd + (i - first)] - start;
    offMs.push_back(std::chrono::duration<double, std::milli>(got - (f.times[i] - kPlace)).count());
  }
  std::vector<double> sorted = offMs;
  std::sort(sorted.begin(), sorted.end());
  const double worst = std::max(-sorted.front(), sorted.back());
  std::printf(
      "after the seek: %zu events, off their time by median %.2f ms, worst %.2f ms "
      "(the server reported %d late cycles)\n",
      sorted.size(), sorted[sorted.size() / 2], worst, static_cast<int>(session.recorder.XRuns()));
  // A wrong anchor would put every event off by the gap before it (seconds),
  // and so the median; the bound is generous, for a loaded machine or a
  // sanitizer. How close the events come is a figure (bench/timing measures
  // it), not a verdict here.
  EXPECT_LT(std::abs(sorted[sorted.size() / 2]), 250.0) << "median off by ms";
}

// A seek on a small file written here, whose stream after the seek is known
// byte for byte. Resume at 0:05 sends, channel by channel (lowest first):
// Reset All Controllers; the bank select in force at the last program change
// and that program; the bank select registers where a later bank select
// changed them; the last value of every other controller, in controller
// order, minus what a Reset All Controllers in the file forgot (modulation,
// the pedals, channel pressure, pitch bend, the parameter selection); each
// RPN and NRPN the file set, in the order first set, with its data entry;
// the parameter selection in force; channel pressure; pitch bend. A channel
// that only plays after the place gets Reset All Controllers alone. Notes are
// not chased. Then the events after the place, each at its time from there.
TEST(EndToEnd, SeekInAWrittenFileSendsExactlyTheChaseAndTheRest) {
  if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
    TEMBRO_SKIP_OR_FAIL("JACK_DEFAULT_SERVER is not set: run through scripts/test");
  }
  // Ticks are milliseconds (see SmfOf).
  const std::vector<support::TrackEvent> events = {
      {0, {0xB0, 0x00, 0x01}},  // bank select MSB 1
      {0, {0xB0, 0x20, 0x02}},  // bank select LSB 2
      {0, {0xC0, 0x05}},        // program 5 in bank 1/2
      {0, {0xB0, 0x07, 0x64}},  // volume 100
      {0, {0xB0, 0x0A, 0x20}},  // pan 32
      {0, {0xB0, 0x65, 0x00}},  // RPN 0/0 (bend range)
      {0, {0xB0, 0x64, 0x00}},
      {0, {0xB0, 0x06, 0x0C}},  // data entry MSB 12
      {0, {0xD0, 0x30}},        // channel pressure 48, then forgotten
      {0, {0xE0, 0x00, 0x50}},  // pitch bend, then forgotten
      {0, {0x90, 0x3C, 0x64}},
      {1000, {0xB0, 0x01, 0x20}},  // modulation, then forgotten
      {0, {0xB0, 0x40, 0x7F}},     // sustain, then forgotten
      {0, {0x80, 0x3C, 0x00}},
      {500, {0xB0, 0x79, 0x00}},  // the file's own Reset All Controllers
      {500, {0xB0, 0x00, 0x03}},  // bank select MSB 3 after the program
      {0, {0xC9, 0x10}},          // drums: program 16, then 17
      {0, {0x99, 0x24, 0x64}},
      {0, {0xB0, 0x07, 0x50}},  // volume 80
      {0, {0xE0, 0x10, 0x40}},  // pitch bend 8208
      {1000, {0xC9, 0x11}},
      {0, {0x89, 0x24, 0x00}},
      {1000, {0xB0, 0x63, 0x01}},  // NRPN 1/8, selected at the place
      {0, {0xB0, 0x62, 0x08}},
      {0, {0xB0, 0x06, 0x40}},  // data entry MSB 64
      // The place: 0:05.
      {2000, {0x90, 0x40, 0x50}},  // 0:06
      {1000, {0x93, 0x3C, 0x40}},  // 0:07, a channel first heard after the place
      {1000, {0x80, 0x40, 0x00}},  // 0:08
      {0, {0x83, 0x3C, 0x00}},
  };
  const std::vector<Bytes> wantChase = {
      {0xB0, 0x79, 0x00}, {0xB0, 0x00, 0x01}, {0xB0, 0x20, 0x02}, {0xC0, 0x05},
      {0xB0, 0x00, 0x03}, {0xB0, 0x07, 0x50}, {0xB0, 0x0A, 0x20}, {0xB0, 0x65, 0x00},
      {0xB0, 0x64, 0x00}, {0xB0, 0x06, 0x0C}, {0xB0, 0x63, 0x01}, {0xB0, 0x62, 0x08},
      {0xB0, 0x06, 0x40}, {0xB0, 0x63, 0x01}, {0xB0, 0x62, 0x08}, {0xE0, 0x10, 0x40},
      {0xB3, 0x79, 0x00}, {0xB9, 0x79, 0x00}, {0xC9, 0x11},
  };
  const std::vector<Bytes> wantRest = {
      {0x90, 0x40, 0x50}, {0x93, 0x3C, 0x40}, {0x80, 0x40, 0x00}, {0x83, 0x3C, 0x00}};
  const std::vector<double> wantMsFromPlace = {1000, 2000, 3000, 3000};

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tembro-e2e-seek-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "seek.mid").string();
  support::WriteFile(file, support::SmfOf(events));

  Session session;
  ASSERT_TRUE(StartSession(session));
  TembroProcess& tembro = *session.tembro;
  const QString loaded = QStringLiteral("seek.mid (%1 events)").arg(events.size());
  PauseAtTheStart(tembro, file, loaded, QStringLiteral("0:08"));
  ASSERT_FALSE(HasFatalFailure());
  const QStringList atPlace = tembro.Command("key Right");
  ASSERT_EQ(atPlace.size(), 1);
  EXPECT_TRUE(atPlace[0].endsWith("|0:05 / 0:08")) << atPlace[0].toStdString();
  const std::size_t before = PauseArrived(session.recorder);

  EXPECT_EQ(tembro.Command("play").size(), 1);
  EXPECT_EQ(tembro.Command("wait-stopped", 60s),
            QStringList{"state Play|1|0|0|" + loaded + "|0%|0:00 / 0:08"});
  const std::vector<Bytes> all =
      session.recorder.WaitFor(before + wantChase.size() + wantRest.size(), 5s);
  const std::vector<std::chrono::nanoseconds> arrivals = session.recorder.Arrivals();
  tembro.Command("close");
  EXPECT_TRUE(tembro.WaitExit(30s));
  std::filesystem::remove_all(dir);

  std::vector<Bytes> want = wantChase;
  want.insert(want.end(), wantRest.begin(), wantRest.end());
  ASSERT_EQ(support::HexLines(Slice(all, before, all.size())), support::HexLines(want));
  // Each event at its time from the place (the chase goes out at the place):
  // a generous bound, which a wrong anchor (seconds off) still breaks.
  for (std::size_t i = 0; i < wantRest.size(); ++i) {
    const double gotMs = std::chrono::duration<double, std::milli>(
                             arrivals[before + wantChase.size() + i] - arrivals[before])
                             .count();
    EXPECT_NEAR(gotMs, wantMsFromPlace[i], 500.0) << "event " << i << " after the place";
  }
}

}  // namespace
}  // namespace tembro::apptest

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;

// Files given on the command line: the first opens as if chosen in the window
// and plays at once; one that cannot be read gets the usual error dialog and
// the window waits, empty.
TEST(EndToEnd, FilesOnTheCommandLineOpenAndTheFirstPlays) {
  if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
    TEMBRO_SKIP_OR_FAIL("JACK_DEFAULT_SERVER is not set: run through scripts/test");
  }
  const std::string dir = tembro::support::TestPath("TEMBRO_CORPUS_DIR") + "/real/";
  const std::string first = dir + "abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid";
  const std::string second = dir + "nottingham__MIDI_jigs169.mid";
  if (!std::filesystem::exists(first) || !std::filesystem::exists(second)) {
    TEMBRO_SKIP_OR_FAIL("corpus files missing in " << dir);
  }
  const QString firstLabel = "abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid";
  struct Case {
    const char* what;
    QStringList args;
    QString state;    // how the state line starts
    QString message;  // how the dialog's text starts ("" for none)
  };
  const Case cases[] = {
      {"one file", {QString::fromStdString(first)}, "state Play|0|1|1|" + firstLabel, ""},
      {"two files",
       {QString::fromStdString(first), QString::fromStdString(second)},
       "state Play|0|1|1|" + firstLabel,
       ""},
      {"after --", {"--", QString::fromStdString(first)}, "state Play|0|1|1|" + firstLabel, ""},
      {"a file that is not there",
       {"/nonexistent-tembro/song.mid"},
       "state Play|0|0|0|",
       "Cannot read MIDI file \"/nonexistent-tembro/song.mid\": open "},
      {"a folder", {QString::fromStdString(dir)}, "state Play|0|0|0|", "Cannot read MIDI file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TembroProcess tembro(HeadlessEnvironment());
    ASSERT_TRUE(tembro.Start(c.args));
    ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty()) << tembro.Stderr().toStdString();
    const QStringList state = tembro.Command("state");
    ASSERT_EQ(state.size(), 1);
    EXPECT_TRUE(state[0].startsWith(c.state)) << state[0].toStdString();
    const QStringList message = tembro.Command("message");
    ASSERT_EQ(message.size(), 1);
    if (c.message.isEmpty()) {
      EXPECT_EQ(message[0], "message none");
    } else {
      EXPECT_TRUE(message[0].startsWith("message " + c.message)) << message[0].toStdString();
    }
    tembro.Command("close");
    EXPECT_TRUE(tembro.WaitExit(30s));
    EXPECT_EQ(tembro.ExitCode(), 0) << tembro.Stderr().toStdString();
  }
}

}  // namespace
}  // namespace tembro::apptest
