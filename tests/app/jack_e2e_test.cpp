// The real program against the private JACK server: a file opened through the
// dialog plays out through the "Tembro" port into a JACK MIDI input of ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "midi/reader.h"
#include "midi_recorder.h"
#include "support/note_off_burst.h"
#include "tembro_process.h"

namespace tembro::apptest {
namespace {

using tembro::support::NoteOffBurst;

// What one run delivered through JACK.
struct Delivery {
  bool exact = false;   // every message, in order, and nothing else
  std::string problem;  // the first difference when not exact
  int xruns = 0;        // late cycles the server reported (for diagnosis)
};

// One run of the program: open the file through the dialog, play it to the
// end, play again and pause, close the window while paused. The program's
// side is checked here; whether every message arrived is judged by the
// caller.
Delivery RunOnce(const std::string& file, const std::vector<Bytes>& events) {
  Delivery d;
  const std::size_t n = events.size();
  const std::vector<Bytes> burst = NoteOffBurst();
  MidiRecorder recorder;
  if (!recorder.Open()) {
    ADD_FAILURE() << "cannot reach the JACK server " << std::getenv("JACK_DEFAULT_SERVER");
    return d;
  }

  TembroProcess tembro(HeadlessEnvironment());
  EXPECT_TRUE(tembro.Start());
  const QString window = tembro.WaitLine("window ", 30s);
  if (window.isEmpty()) {
    ADD_FAILURE() << "no window; stderr:\n" << tembro.Stderr().toStdString();
    return d;
  }
  // Metadata, icon, title and size.
  EXPECT_EQ(window, "window Tembro.exe|1.0.0|org.tembro.Tembro|512x512|Tembro|500x200");

  const std::string port = recorder.FindTembroPort(10s);
  EXPECT_EQ(port, "Tembro:Tembro");
  if (port.empty() || !recorder.ConnectFrom(port)) {
    ADD_FAILURE() << "cannot connect to the Tembro port";
    return d;
  }

  const QString loaded = QStringLiteral("%1 (%2 events)")
                             .arg(QString::fromStdString(std::filesystem::path(file).filename()))
                             .arg(n);
  EXPECT_EQ(tembro.Command("open " + QString::fromStdString(file)),
            QStringList{"state Play|1|0|0|" + loaded + "|0%"});

  // The whole file.
  EXPECT_EQ(tembro.Command("play"), QStringList{"state Play|0|1|1|" + loaded + "|0%"});
  EXPECT_EQ(tembro.Command("wait-stopped", 120s),
            QStringList{"state Play|1|0|0|" + loaded + "|0%"});
  const std::vector<Bytes> whole = recorder.WaitFor(n, 5s);
  const std::size_t first = whole.size();

  // Play again and pause: the start of the file, then the 2048 note-offs.
  EXPECT_EQ(tembro.Command("play").size(), 1);
  EXPECT_EQ(tembro.Command("wait-progress").size(), 1);
  const QStringList paused = tembro.Command("pause");
  EXPECT_EQ(paused.size(), 1);
  if (!paused.empty()) {
    EXPECT_TRUE(paused[0].startsWith("state Resume|1|0|1|" + loaded + "|"))
        << paused[0].toStdString();
  }
  const std::vector<Bytes> upToPause = recorder.WaitFor(first + 1 + burst.size(), 5s);
  const std::vector<Bytes> atPause = Slice(upToPause, first, upToPause.size());

  // Closing the window while paused stops (another burst), closes the port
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
      << "after the first run: not the file's start and two note-off bursts, in order";

  if (whole != events) {
    d.problem = "the first run delivered " + std::to_string(whole.size()) + " of " +
                std::to_string(n) + " events or changed them";
  } else if (!IsPrefixThenBurst(atPause, events, burst)) {
    d.problem = "Pause: " + std::to_string(atPause.size()) +
                " messages that are not the file's start and exactly 2048 note-offs";
  } else if (atClose != burst) {
    d.problem =
        "close: " + std::to_string(atClose.size()) + " messages instead of the 2048 note-offs";
  } else {
    d.exact = true;
  }
  return d;
}

TEST(EndToEnd, OpenPlayPauseAndCloseThroughJack) {
  if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
    GTEST_SKIP() << "JACK_DEFAULT_SERVER is not set: run through scripts/test, which starts a "
                    "private JACK server";
  }
  const std::string file = std::string(TEMBRO_CORPUS_DIR) +
                           "/real/abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus file missing: " << file;

  // What the file holds, in the order of playing.
  auto info = midi::ReadFile(file);
  ASSERT_TRUE(info) << info.error().Text();
  std::vector<Bytes> events;
  for (const midi::Event& e : *info->Events) {
    events.emplace_back(e.RawData.data(), e.RawData.data() + e.RawData.size());
  }
  ASSERT_GT(events.size(), 10u);

  const Delivery d = RunOnce(file, events);
  if (!HasFailure()) {
    EXPECT_TRUE(d.exact) << d.problem << " (the server reported " << d.xruns << " late cycles)";
  }
}

}  // namespace
}  // namespace tembro::apptest
