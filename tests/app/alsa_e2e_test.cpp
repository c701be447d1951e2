// The real program on the ALSA sequencer. Not a CTest test: these need an
// ALSA sequencer, which scripts/alsa-tests provides (in a virtual machine where
// this machine has none) and runs them through tests/alsa/suite.sh.
//   NoMidiLayer.*  with neither an ALSA sequencer nor a JACK server
//   AlsaAlone.*    with the ALSA sequencer only
//   AlsaPlayer.*   with the ALSA sequencer and a JACK server (JACK_DEFAULT_SERVER)
//   AlsaHeld.*     the same, with the player's ALSA sends held on demand
//   AlsaTimingFigures.*  as AlsaPlayer.*; figures for benchmarking, taken only
//                  with TEMBRO_ALSA_FIGURES=1 (see bench/README.md)
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include "alsa_receiver.h"
#include "support/golden_stream.h"
#include "support/note_off_burst.h"
#include "support/require.h"
#include "support/stream_checks.h"
#include "support/test_paths.h"
#include "tembro_process.h"

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// The ports of the JACK server under JACK_DEFAULT_SERVER whose names match
// `pattern`; false when no server answers.
bool JackPorts(const char* pattern, std::vector<std::string>* ports) {
  jack_status_t status{};
  jack_client_t* c = jack_client_open("tembro-alsa-test", JackNoStartServer, &status);
  if (c == nullptr) return false;
  ports->clear();
  if (const char** found = jack_get_ports(c, pattern, nullptr, 0)) {
    for (const char** p = found; *p != nullptr; ++p) ports->emplace_back(*p);
    jack_free(found);
  }
  jack_client_close(c);
  return true;
}

std::string Describe(const std::vector<AlsaReceiver::Client>& clients) {
  std::string s;
  for (const auto& c : clients) {
    s += std::to_string(c.id) + " \"" + c.name + "\":";
    for (const auto& p : c.ports) s += " " + std::to_string(p.port) + " \"" + p.name + "\"";
    s += "\n";
  }
  return s;
}

// Looks at `holds` every 10 ms until it is true or `limit` has passed;
// returns its last answer.
template <typename Holds>
bool Eventually(Holds holds, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!holds()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until nothing has reached `r` for `quiet`, counted from its last
// arrival or from the call, whichever is later: what was under way when the
// call came has arrived. False when arrivals still came after `limit`.
bool WaitQuiet(AlsaReceiver& r, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto called = Clock::now();
  return Eventually(
      [&] {
        const auto got = r.Received();
        const auto last = got.empty() ? called : std::max(called, got.back().at);
        return Clock::now() - last >= quiet;
      },
      limit);
}

// ---------------------------------------------------------------------------

// The layers that the start-up failure line must name. JACK is named once the
// line tells what each layer answered; until then its absence is only noted.
// To require it, set `required` to true.
struct Layer {
  const char* name;
  bool required;
};
constexpr Layer kNamedLayers[] = {{"ALSA", true}, {"JACK", true}};

TEST(NoMidiLayer, StartUpFailureLineHasTheLoggersFormatAndNamesTheLayers) {
  if (::access("/dev/snd/seq", F_OK) == 0) {
    GTEST_SKIP() << "/dev/snd/seq is there: this test needs a machine without an ALSA sequencer";
  }
  QProcessEnvironment env = HeadlessEnvironment();
  env.insert("JACK_DEFAULT_SERVER", QStringLiteral("tembro-absent-%1").arg(::getpid()));
  env.insert("JACK_NO_START_SERVER", "1");
  TembroProcess tembro(env);
  ASSERT_TRUE(tembro.Start());
  ASSERT_TRUE(tembro.WaitExit(120s)) << "the program did not end";
  EXPECT_FALSE(tembro.CrashExit());
  EXPECT_EQ(tembro.ExitCode(), 1);
  EXPECT_FALSE(tembro.Lines().contains("app")) << "an application object was made";

  const QString err = tembro.Stderr();
  static const QRegularExpression kLine(
      QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} MIDI init failed: "
                     "cannot create virtual MIDI out port \"Tembro\": ([^\n]+)\n$"));
  const QRegularExpressionMatch m = kLine.match(err);
  ASSERT_TRUE(m.hasMatch()) << "standard error is not the one log line:\n" << err.toStdString();
  const QString why = m.captured(1);
  for (const Layer& layer : kNamedLayers) {
    if (layer.required) {
      EXPECT_TRUE(why.contains(QLatin1String(layer.name)))
          << layer.name << ": " << why.toStdString();
    } else if (!why.contains(QLatin1String(layer.name))) {
      std::printf("note: the line does not name %s yet: %s\n", layer.name, qPrintable(why));
    }
  }
}

// ---------------------------------------------------------------------------

// The ALSA sequencer alone (the JACK server named is not there): the player
// runs on it, with or without other ports on the sequencer.
TEST(AlsaAlone, ThePlayerStartsOnTheSequencer) {
  QProcessEnvironment env = HeadlessEnvironment();
  env.insert("JACK_DEFAULT_SERVER", QStringLiteral("tembro-absent-%1").arg(::getpid()));
  env.insert("JACK_NO_START_SERVER", "1");
  TembroProcess tembro(env);
  ASSERT_TRUE(tembro.Start());
  const QString window = tembro.WaitLine("window ", 120s);
  ASSERT_FALSE(window.isEmpty()) << "no window; stderr:\n" << tembro.Stderr().toStdString();
  AlsaReceiver receiver;
  ASSERT_TRUE(receiver.Open()) << "cannot open the ALSA sequencer";
  EXPECT_EQ(receiver.WaitForClient("Tembro", 30s).size(), 1u) << Describe(receiver.Clients());
  tembro.Command("close");
  EXPECT_TRUE(tembro.WaitExit(60s));
  EXPECT_EQ(tembro.ExitCode(), 0) << tembro.Stderr().toStdString();
}

// The player, started with a JACK server beside the ALSA sequencer.
class AlsaPlayer : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> jackPorts;
    ASSERT_TRUE(JackPorts(".*", &jackPorts))
        << "no JACK server answers under JACK_DEFAULT_SERVER: these tests need one beside ALSA";
    // The player first: the MIDI layer it takes must not depend on this
    // receiver's port.
    tembro_ = std::make_unique<TembroProcess>(Environment());
    ASSERT_TRUE(tembro_->Start());
    const QString window = tembro_->WaitLine("window ", 120s);
    ASSERT_FALSE(window.isEmpty()) << "no window; stderr:\n" << tembro_->Stderr().toStdString();
    ASSERT_TRUE(receiver_.Open()) << "cannot open the ALSA sequencer";
  }

  virtual QProcessEnvironment Environment() { return HeadlessEnvironment(); }

  // Subscribes `r` to the player's port.
  void SubscribeToThePort(AlsaReceiver& r) {
    const auto clients = receiver_.WaitForClient("Tembro", 30s);
    ASSERT_EQ(clients.size(), 1u) << Describe(receiver_.Clients());
    ASSERT_FALSE(clients[0].ports.empty());
    ASSERT_TRUE(r.SubscribeTo(clients[0].ports[0]));
  }

  AlsaReceiver receiver_;
  std::unique_ptr<TembroProcess> tembro_;
};

TEST_F(AlsaPlayer, ClientAndPortAreBothNamedTembro) {
  const auto clients = receiver_.WaitForClient("Tembro", 30s);
  ASSERT_EQ(clients.size(), 1u) << Describe(receiver_.Clients());
  ASSERT_EQ(clients[0].ports.size(), 1u) << Describe(clients);
  const AlsaReceiver::Port& port = clients[0].ports[0];
  EXPECT_EQ(port.name, "Tembro");
  // Others read from it and subscribe to it.
  const unsigned want = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  EXPECT_EQ(port.caps & want, want) << "capabilities " << port.caps;
}

TEST_F(AlsaPlayer, AlsaIsChosenWhenAJackServerRunsToo) {
  EXPECT_EQ(receiver_.WaitForClient("Tembro", 30s).size(), 1u) << Describe(receiver_.Clients());
  std::vector<std::string> onJack;
  ASSERT_TRUE(JackPorts("Tembro", &onJack));
  EXPECT_TRUE(onJack.empty()) << "a port on JACK: " << onJack.front();
}

TEST_F(AlsaPlayer, AFileReachesASubscriberByteExactAndOnTime) {
  const std::string file = tembro::support::TestPath("TEMBRO_CORPUS_DIR") +
                           "/real/abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid";
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << file);
  // One tempo, 468750 us per quarter note at 480 ticks; the events lie from
  // tick 1 to tick 9600: 9599 ticks, 9374023.4375 us (the list rounds each
  // time down to the microsecond: 976 to 9375000).
  const support::GoldenStream golden = support::ReadGolden(std::filesystem::path(file).filename());
  const std::vector<Bytes>& fileEvents = golden.messages;
  ASSERT_EQ(fileEvents.size(), 74u);
  const std::chrono::microseconds kSpan = golden.End() - golden.times.front();
  ASSERT_EQ(kSpan, 9'374'024us);
  const std::vector<Bytes> events = support::FromTheStart(fileEvents);
  const std::size_t chase = events.size() - fileEvents.size();

  const auto clients = receiver_.WaitForClient("Tembro", 30s);
  ASSERT_EQ(clients.size(), 1u) << Describe(receiver_.Clients());
  ASSERT_FALSE(clients[0].ports.empty());
  ASSERT_TRUE(receiver_.SubscribeTo(clients[0].ports[0]));

  const QString loaded = QStringLiteral("%1 (74 events)")
                             .arg(QString::fromStdString(std::filesystem::path(file).filename()));
  ASSERT_EQ(tembro_->Command("open " + QString::fromStdString(file)),
            QStringList{"state Play|1|0|0|" + loaded + "|0%|0:00 / 0:09"});

  // The whole file: every message as sent, in order, and nothing else.
  EXPECT_EQ(tembro_->Command("play"),
            QStringList{"state Play|0|1|1|" + loaded + "|0%|0:00 / 0:09"});
  EXPECT_EQ(tembro_->Command("wait-stopped", 180s),
            QStringList{"state Play|1|0|0|" + loaded + "|0%|0:00 / 0:09"});
  const std::vector<AlsaReceiver::Arrival> whole = receiver_.WaitFor(events.size(), 10s);
  ASSERT_EQ(BytesOf(whole, 0, whole.size()), events);
  EXPECT_EQ(receiver_.Foreign(), 0);

  // On time: from the first message to the last as long as the file says.
  // The bound allows for a late first or last wake-up on a loaded machine
  // (the virtual machine emulates its processor in software) and still
  // breaks on a tempo taken wrong: the default tempo instead of the file's
  // would be 6.7 %, 625 ms, off.
  // (The channel reset before the first event is not part of it.)
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(whole.back().at - whole[chase].at);
  std::printf("span of the file at arrival: %lld us (the file: %lld us)\n",
              static_cast<long long>(span.count()), static_cast<long long>(kSpan.count()));
  EXPECT_LT(std::chrono::abs(span - kSpan), 400ms) << "span " << span.count() << " us";

  // Play again and pause: the start of the run, then the 2048 note-offs.
  EXPECT_EQ(tembro_->Command("play").size(), 1);
  EXPECT_EQ(tembro_->Command("wait-progress").size(), 1);
  const QStringList paused = tembro_->Command("pause");
  ASSERT_EQ(paused.size(), 1);
  EXPECT_TRUE(paused[0].startsWith("state Resume|1|0|1|" + loaded + "|"))
      << paused[0].toStdString();
  const auto upToPause = receiver_.WaitFor(whole.size() + 1 + 2048, 30s);
  EXPECT_TRUE(support::FileStartThenBurst(BytesOf(upToPause, whole.size(), upToPause.size()),
                                          events, support::NoteOffBurst(),
                                          support::AfterBurst::Controllers, 0));

  // Closing the window while paused stops (the burst again), then the port goes.
  const std::size_t beforeClose = upToPause.size();
  tembro_->Command("close");
  EXPECT_TRUE(tembro_->WaitExit(60s));
  EXPECT_EQ(tembro_->ExitCode(), 0) << tembro_->Stderr().toStdString();
  const auto all = receiver_.WaitFor(beforeClose + 2048, 30s);
  const std::vector<Bytes> atClose = BytesOf(all, beforeClose, beforeClose + 2048);
  EXPECT_EQ(atClose, support::NoteOffBurst());
  EXPECT_TRUE(receiver_.WaitForClient("Tembro", 0ms).empty()) << "the client is gone";
  EXPECT_EQ(receiver_.Overruns(), 0) << "the receiver lost messages: a failure above is its own";
}

// Per-event timing of a real file at a subscriber, with the kernel stamping
// each arrival: each arrival against the file's time of its event, after a
// straight-line fit (the start and a constant latency drop out), as the
// distance from the line at the median, at the 99th percentile and at worst.
//
// Read the figures knowing how the kernel stamps: a queue's time is its last
// tick's nominal time plus the time since that tick was handled. When the
// machine handles a tick late, stamps until the next tick come out early by
// as much. A sender whose queue ticks at the very moments of the receiver's
// can have its late ticks hidden: the receiver's tick, handled in the same
// late interrupt, renews the base of the stamp. In traces of the kernel's
// timers, aplaymidi's queue (1000 ticks a second, like the receiver's) ticked
// at the receiver's moments; the player's (4000 a second) mostly did not.
struct Spread {
  double p50 = 0, p99 = 0, worst = 0;  // ms
  std::size_t worstAt = 0;             // the event
};

Spread SpreadOf(const std::vector<double>& fileMs, const std::vector<double>& arrivalMs) {
  const auto n = static_cast<double>(fileMs.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < fileMs.size(); ++i) {
    sx += fileMs[i];
    sy += arrivalMs[i];
    sxx += fileMs[i] * fileMs[i];
    sxy += fileMs[i] * arrivalMs[i];
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double offset = (sy - slope * sx) / n;
  std::vector<double> off;
  std::size_t worstAt = 0;
  for (std::size_t i = 0; i < fileMs.size(); ++i) {
    off.push_back(std::abs(arrivalMs[i] - (offset + slope * fileMs[i])));
    if (off[i] > off[worstAt]) worstAt = i;
  }
  std::sort(off.begin(), off.end());
  return {off[off.size() / 2], off[std::min(off.size() - 1, off.size() * 99 / 100)], off.back(),
          worstAt};
}

// The arrival times (ms from the first) of `want` in `got`, matched in order
// (arrivals that are not the next wanted message are passed over); fewer
// than `want` when some never came.
std::vector<double> MatchedMs(const std::vector<AlsaReceiver::Arrival>& got,
                              const std::vector<Bytes>& want) {
  std::vector<double> out;
  std::size_t j = 0;
  for (std::size_t i = 0; i < got.size() && j < want.size(); ++i) {
    if (got[i].bytes != want[j]) continue;
    out.push_back(std::chrono::duration<double, std::milli>(got[i].at - got[0].at).count());
    ++j;
  }
  const double first = out.empty() ? 0 : out.front();
  for (double& ms : out) ms -= first;
  return out;
}

// How hard the machine's timers were pressed: the kernel's counts, summed
// over the processors, of high-resolution timer interrupts that found more
// timers due once they were done (retries), and of those that then gave up
// and put every timer off by as long as they had taken (hangs). A timer put
// off holds back what a sequencer queue delivers and the stamps of a
// receiver's queue alike. -1 where /proc/timer_list cannot be read.
struct TimerPress {
  long retries = -1, hangs = -1;
};

TimerPress ReadTimerPress() {
  TimerPress t;
  FILE* f = std::fopen("/proc/timer_list", "r");
  if (f == nullptr) return t;
  char line[256];
  long value = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, " .nr_retries : %ld", &value) == 1) {
      t.retries = std::max(t.retries, 0L) + value;
    } else if (std::sscanf(line, " .nr_hangs : %ld", &value) == 1) {
      t.hangs = std::max(t.hangs, 0L) + value;
    }
  }
  std::fclose(f);
  return t;
}

std::string PressSince(const TimerPress& before) {
  const TimerPress now = ReadTimerPress();
  if (before.retries < 0 || now.retries < 0) return "timer interrupts: not known";
  return fmt::format("timer interrupts meanwhile: {} retried, {} put every timer off",
                     now.retries - before.retries, now.hangs - before.hangs);
}

// The file of the timing tests, as its golden list has it: its events, each
// with its time in ms from the first, and what a run from the start sends
// (the channel resets, then the events).
struct TimingFile {
  std::string path;
  std::vector<Bytes> fileEvents;
  std::vector<double> fileMs;
  std::vector<Bytes> events;
};

TimingFile ReadTimingFile() {
  TimingFile f;
  f.path = tembro::support::TestPath("TEMBRO_CORPUS_DIR") +
           "/real/mma___usr_share_doc_mma_examples_rndset_rndchords.mid";
  const support::GoldenStream golden =
      support::ReadGolden(std::filesystem::path(f.path).filename());
  for (const auto t : golden.times) {
    f.fileMs.push_back(std::chrono::duration<double, std::milli>(t).count());
  }
  const double firstMs = f.fileMs.empty() ? 0 : f.fileMs.front();
  for (double& ms : f.fileMs) ms -= firstMs;
  f.fileEvents = golden.messages;
  f.events = support::FromTheStart(f.fileEvents);
  return f;
}

// The player plays `f` from the start to the end to `ears`, a stamping
// receiver subscribed to its port; the stream must arrive whole and in order.
// Sets the spread of the file's events at arrival and how hard the machine's
// timers were pressed meanwhile, and prints both.
void PlayerRun(TembroProcess& tembro, AlsaReceiver& ears, const TimingFile& f, Spread* spread,
               std::string* press) {
  ASSERT_EQ(tembro.Command("open " + QString::fromStdString(f.path)).size(), 1);
  const TimerPress before = ReadTimerPress();
  ASSERT_EQ(tembro.Command("play").size(), 1);
  ASSERT_EQ(tembro.Command("wait-stopped", 180s).size(), 1);
  *press = PressSince(before);
  const auto got = ears.WaitFor(f.events.size(), 10s);
  ASSERT_EQ(BytesOf(got, 0, got.size()), f.events);
  const auto resets = static_cast<long>(f.events.size() - f.fileEvents.size());
  const std::vector<AlsaReceiver::Arrival> played(got.begin() + resets, got.end());
  *spread = SpreadOf(f.fileMs, MatchedMs(played, f.fileEvents));
  std::printf(
      "player:    %zu events, per-event error p50 %.2f ms, p99 %.2f ms, worst %.2f ms (event "
      "%zu at %.1f ms); %s\n",
      f.fileEvents.size(), spread->p50, spread->p99, spread->worst, spread->worstAt,
      f.fileMs[spread->worstAt], press->c_str());
}

// The player's per-event timing of a real file (1322 events over 28 s): the
// stream arrives whole and in order, and the events keep to the file's times
// (the figures are printed beside the verdict). In the virtual machine on an
// idle two-core machine the median event was 0.13 ms off the line, the 99th
// percentile 3.9 ms and the worst 11 ms. The bounds, 5 ms at the median and
// 100 ms at the 99th percentile, leave room for a loaded machine, where the
// emulated processor runs late now and then and a few timer interrupts come
// tens of milliseconds late (the worst event is not bounded for that), and
// still break on events put at wrong times: a tempo taken wrong for part of
// the file moves a whole stretch of it hundreds of milliseconds off the line.
TEST_F(AlsaPlayer, PerEventTimingOfARealFile) {
  const TimingFile f = ReadTimingFile();
  if (!std::filesystem::exists(f.path)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << f.path);
  ASSERT_FALSE(f.fileEvents.empty());
  AlsaReceiver ears("tembro-timing-ears");
  ASSERT_TRUE(ears.Open(/*reading=*/true, /*inputPool=*/2000, /*stamped=*/true));
  SubscribeToThePort(ears);
  Spread player;
  std::string press;
  PlayerRun(*tembro_, ears, f, &player, &press);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_LT(player.p50, 5.0) << "ms off the line at the median; " << press;
  EXPECT_LT(player.p99, 100.0) << "ms off the line at the 99th percentile; " << press;
}

// A figure for benchmarking, not a check of the player: the per-event timing
// of the player and of aplaymidi (which hands every event to a kernel queue
// of its own) on the same file, in the same machine, one after the other,
// each with how hard the machine's timers were pressed meanwhile. It skips
// unless TEMBRO_ALSA_FIGURES=1; run it by hand with
//   TEMBRO_ALSA_FIGURES=1 TEMBRO_ALSA_ONLY='AlsaTimingFigures.*' scripts/alsa-tests
// (see bench/README.md). aplaymidi must play the file: it is part of the
// figure.
class AlsaTimingFigures : public AlsaPlayer {
 protected:
  void SetUp() override {
    const char* figures = std::getenv("TEMBRO_ALSA_FIGURES");
    if (figures == nullptr || std::string(figures) != "1") {
      GTEST_SKIP() << "a figure for benchmarking, taken only with TEMBRO_ALSA_FIGURES=1";
    }
    AlsaPlayer::SetUp();
  }
};

TEST_F(AlsaTimingFigures, PlayerBesideAplaymidi) {
  const TimingFile f = ReadTimingFile();
  if (!std::filesystem::exists(f.path)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << f.path);
  ASSERT_FALSE(f.fileEvents.empty());
  AlsaReceiver ears("tembro-timing-ears");
  ASSERT_TRUE(ears.Open(/*reading=*/true, /*inputPool=*/2000, /*stamped=*/true));
  SubscribeToThePort(ears);
  Spread player;
  std::string playerPress;
  PlayerRun(*tembro_, ears, f, &player, &playerPress);
  ASSERT_FALSE(HasFatalFailure());
  // aplaymidi plays with the player gone: its idle window and its queue's
  // timer would otherwise weigh on aplaymidi's run.
  ExpectCloseEndsIt(*tembro_, "the player's run measured", 60s, 60s);

  AlsaReceiver other("tembro-aplaymidi-ears");
  ASSERT_TRUE(other.Open(/*reading=*/true, /*inputPool=*/2000, /*stamped=*/true));
  const std::string command = fmt::format("aplaymidi -p {}:0 '{}' 2>&1", other.Id(), f.path);
  const TimerPress beforeThem = ReadTimerPress();
  const int status = std::system(command.c_str());
  const std::string theirPress = PressSince(beforeThem);
  ASSERT_EQ(status, 0) << "aplaymidi did not play the file (its output is above): " << command;
  const auto theirs = other.WaitFor(f.fileEvents.size(), 10s);
  const std::vector<double> theirMs = MatchedMs(theirs, f.fileEvents);
  ASSERT_EQ(theirMs.size(), f.fileEvents.size()) << "of aplaymidi's events, only so many arrived";
  const Spread them = SpreadOf(f.fileMs, theirMs);
  std::printf(
      "aplaymidi: %zu events, per-event error p50 %.2f ms, p99 %.2f ms, worst %.2f ms (event "
      "%zu at %.1f ms); %s\n",
      theirMs.size(), them.p50, them.p99, them.worst, them.worstAt, f.fileMs[them.worstAt],
      theirPress.c_str());
}

std::string Corpus(const char* name) {
  return tembro::support::TestPath("TEMBRO_CORPUS_DIR") + "/real/" + name;
}
constexpr char kShortFile[] = "abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid";
constexpr char kLongFile[] = "freedoom__musics_d_e2m5.mid";

// The output choice lists the sequencer's destinations, the player's own
// port left out. A chosen one gets the whole list byte-exact, as the port's
// subscriber does, and the 2048 note-offs when another output is chosen.
TEST_F(AlsaPlayer, AnAlsaDestinationIsListedAndFedBesideThePort) {
  const std::string file = Corpus(kShortFile);
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << file);
  const std::vector<Bytes> events = support::FromTheStart(support::GoldenMessages(file));
  ASSERT_FALSE(events.empty());
  AlsaReceiver destination("tembro-alsa-destination");
  ASSERT_TRUE(destination.Open());
  SubscribeToThePort(receiver_);

  // RtMidi's name of an ALSA port: "client:port client-id:port-id".
  const QString entry =
      QStringLiteral("tembro-alsa-destination:in %1:0 (ALSA)").arg(destination.Id());
  const QStringList listed = tembro_->Command("outputs");
  ASSERT_EQ(listed.size(), 1);
  const QStringList entries = listed[0].mid(QStringLiteral("outputs ").size()).split('|');
  EXPECT_TRUE(entries.contains(entry)) << listed[0].toStdString();
  EXPECT_TRUE(entries.first().startsWith("Built-in synthesizer")) << listed[0].toStdString();
  EXPECT_EQ(entries.last(), "Only the Tembro port");
  for (const QString& e : entries) EXPECT_FALSE(e.startsWith("Tembro:")) << e.toStdString();

  const QStringList chosen = tembro_->Command("choose " + entry);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_TRUE(chosen[0].startsWith("output " + entry + "|")) << chosen[0].toStdString();
  // Fed by a sequencer client of the player's own, which sends straight to it.
  EXPECT_EQ(receiver_.WaitForClient("Tembro destination", 10s).size(), 1u)
      << Describe(receiver_.Clients());
  ASSERT_EQ(tembro_->Command("open " + QString::fromStdString(file)).size(), 1);
  EXPECT_EQ(tembro_->Command("play").size(), 1);
  EXPECT_EQ(tembro_->Command("wait-stopped", 180s).size(), 1);
  for (AlsaReceiver* r : {&receiver_, &destination}) {
    SCOPED_TRACE(r == &receiver_ ? "at the port's subscriber" : "at the destination");
    const auto got = r->WaitFor(events.size(), 30s);
    EXPECT_EQ(BytesOf(got, 0, got.size()), events);
  }

  // Leaving the destination silences it.
  EXPECT_EQ(tembro_->Command("choose Only the Tembro port"),
            QStringList{"output Only the Tembro port|"});
  std::vector<Bytes> withBurst = events;
  for (const auto& m : support::NoteOffBurst()) withBurst.push_back(m);
  const auto atDestination = destination.WaitFor(withBurst.size(), 30s);
  EXPECT_EQ(BytesOf(atDestination, 0, atDestination.size()), withBurst);
  const auto atPort = receiver_.Received();
  EXPECT_EQ(BytesOf(atPort, 0, atPort.size()), events) << "the port carries no extra note-offs";
  EXPECT_TRUE(receiver_.WaitForClient("Tembro destination", 0ms).empty())
      << "the destination's client is gone once it is left";
  EXPECT_EQ(destination.Overruns() + receiver_.Overruns(), 0)
      << "a receiver lost messages: a failure above is its own";
  ExpectCloseEndsIt(*tembro_, "destination left", 60s, 60s);
}

// A subscriber that stops reading: the sequencer drops what no longer fits
// its input pool, and the player's sends go on. The window answers at once,
// the other subscriber gets every message up to the note-offs of Pause, and
// the window closes as usual.
TEST_F(AlsaPlayer, ASubscriberThatStopsReadingDoesNotFreezeTheWindow) {
  const std::string file = Corpus(kLongFile);
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << file);
  const std::vector<Bytes> events = support::FromTheStart(support::GoldenMessages(file));
  ASSERT_GT(events.size(), 1000u);
  AlsaReceiver stuck("tembro-alsa-stuck");
  ASSERT_TRUE(stuck.Open(/*reading=*/false, /*inputPool=*/64));
  SubscribeToThePort(stuck);
  SubscribeToThePort(receiver_);

  ASSERT_EQ(tembro_->Command("open " + QString::fromStdString(file)).size(), 1);
  ASSERT_EQ(tembro_->Command("play").size(), 1);
  ASSERT_EQ(tembro_->Command("wait-progress").size(), 1);
  QElapsedTimer filling;
  filling.start();
  while (stuck.InputFree() != 0 && filling.elapsed() < 60000) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(stuck.InputFree(), 0) << "the subscriber's input pool never filled";
  std::printf("the subscriber that stopped reading was full after %.1f s\n",
              static_cast<double>(filling.elapsed()) / 1000);

  // Taps while it stays full: each answers, and playback goes on.
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    const Timed t = Tap(*tembro_, "state");
    ASSERT_EQ(t.replies.size(), 1) << "no answer";
    EXPECT_TRUE(t.replies[0].startsWith("state Play|0|1|1|")) << t.replies[0].toStdString();
    slowest = std::max(slowest, t.ms);
    std::this_thread::sleep_for(100ms);
  }
  const Timed pause = Tap(*tembro_, "pause");
  std::printf("with a subscriber full: slowest state %.1f ms, Pause %.1f ms\n", slowest, pause.ms);
  // Generous: the virtual machine emulates its processor in software.
  EXPECT_LT(slowest, 2000.0);
  ASSERT_EQ(pause.replies.size(), 1);
  EXPECT_TRUE(pause.replies[0].startsWith("state Resume|1|0|1|")) << pause.replies[0].toStdString();
  EXPECT_NE(StatusLine(*tembro_), "MIDI output stopped responding");

  // The reading subscriber lost nothing: the file up to the place, then the
  // silence, which ends with All Sound Off on channel 16.
  const Bytes lastOfSilence = support::Silence().back();
  EXPECT_TRUE(Eventually(
      [&] {
        const auto got = receiver_.Received();
        return !got.empty() && got.back().bytes == lastOfSilence;
      },
      30s))
      << "the silence did not end at the reading subscriber";
  const auto upToPause = receiver_.Received();
  EXPECT_TRUE(support::FileStartThenBurst(BytesOf(upToPause, 0, upToPause.size()), events,
                                          support::NoteOffBurst(), support::AfterBurst::Controllers,
                                          0));
  EXPECT_EQ(receiver_.Overruns(), 0) << "the reading receiver lost messages itself";

  // The stuck one, reading again, learns that the sequencer dropped events.
  stuck.StartReading();
  EXPECT_TRUE(Eventually([&] { return stuck.Overruns() > 0; }, 10s))
      << "the subscriber that stopped reading was not told that events were dropped";
  ExpectCloseEndsIt(*tembro_, "a subscriber full", 60s, 60s);
}

// The player with every send through the ALSA sequencer held in the ALSA
// library while a file exists (tests/app/alsa_hold.cpp).
class AlsaHeld : public AlsaPlayer {
 protected:
  void SetUp() override {
    hold_ =
        std::filesystem::temp_directory_path() / ("tembro-alsa-hold-" + std::to_string(::getpid()));
    std::filesystem::remove(hold_);
    AlsaPlayer::SetUp();
  }
  void TearDown() override { std::filesystem::remove(hold_); }

  QProcessEnvironment Environment() override {
    QProcessEnvironment env = HeadlessEnvironment();
    env.insert("LD_PRELOAD",
               QString::fromStdString(tembro::support::TestPath("TEMBRO_TEST_ALSA_HOLD_LIB")));
    env.insert("TEMBRO_ALSA_HOLD", QString::fromStdString(hold_.string()));
    return env;
  }

  void Hold() { std::fclose(std::fopen(hold_.c_str(), "w")); }
  void Release() { std::filesystem::remove(hold_); }

  // Waits until playback stopped by itself; how long that took in seconds,
  // or -1.
  double WaitStoppedByItself() {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
      const QStringList r = tembro_->Command("state");
      if (r.size() == 1 && r[0].startsWith("state Play|1|0|0|")) {
        return static_cast<double>(waited.elapsed()) / 1000;
      }
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

  std::filesystem::path hold_;
};

// A send that waits inside the ALSA library, as on a desktop whose sequencer
// stopped taking events: after about a second playback stops by itself and
// the status line says why, and Play, Pause and Stop answer. Once sends go
// through again the status line says so, and a file reaches the subscriber
// byte-exact.
TEST_F(AlsaHeld, ASendThatWaitsStopsPlaybackNotTheWindow) {
  const std::string longFile = Corpus(kLongFile);
  const std::string shortFile = Corpus(kShortFile);
  if (!std::filesystem::exists(longFile) || !std::filesystem::exists(shortFile)) {
    TEMBRO_SKIP_OR_FAIL("corpus files missing");
  }
  SubscribeToThePort(receiver_);
  ASSERT_EQ(tembro_->Command("open " + QString::fromStdString(longFile)).size(), 1);
  ASSERT_EQ(tembro_->Command("play").size(), 1);
  ASSERT_EQ(tembro_->Command("wait-progress").size(), 1);
  // The file's own events reach the subscriber (not only the channel resets
  // of the start) before the sends are held.
  const std::vector<Bytes> longFileEvents = support::GoldenMessages(longFile);
  const std::size_t resets = support::FromTheStart(longFileEvents).size() - longFileEvents.size();
  ASSERT_TRUE(Eventually([&] { return receiver_.Received().size() > resets; }, 30s))
      << "none of the file reached the subscriber";

  Hold();
  const double stoppedAfter = WaitStoppedByItself();
  ASSERT_GE(stoppedAfter, 0) << "playback did not stop by itself";
  std::printf("sends held: playback stopped after %.1f s\n", stoppedAfter);
  EXPECT_EQ(StatusLine(*tembro_), "MIDI output stopped responding");
  const Timed play = Tap(*tembro_, "play");
  const Timed pause = Tap(*tembro_, "pause");
  const Timed stop = Tap(*tembro_, "stop");
  std::printf("sends held: Play %.1f ms, Pause %.1f ms, Stop %.1f ms\n", play.ms, pause.ms,
              stop.ms);
  ASSERT_EQ(pause.replies.size(), 1);
  EXPECT_TRUE(pause.replies[0].startsWith("state Resume|1|0|1|")) << pause.replies[0].toStdString();
  ASSERT_EQ(stop.replies.size(), 1);
  EXPECT_TRUE(stop.replies[0].startsWith("state Play|1|0|0|")) << stop.replies[0].toStdString();

  Release();
  EXPECT_EQ(WaitStatusLine(*tembro_, "MIDI output reconnected", 10s), "MIDI output reconnected");
  // What the held send still carried arrives now (the port's queue hands
  // on a message 40 ms after its time); after it, only the file.
  ASSERT_TRUE(WaitQuiet(receiver_, 500ms, 30s)) << "messages kept coming after the release";
  const std::size_t before = receiver_.Received().size();
  const std::vector<Bytes> events = support::FromTheStart(support::GoldenMessages(shortFile));
  ASSERT_EQ(tembro_->Command("open " + QString::fromStdString(shortFile)).size(), 1);
  ASSERT_EQ(tembro_->Command("play").size(), 1);
  ASSERT_EQ(tembro_->Command("wait-stopped", 180s).size(), 1);
  const auto got = receiver_.WaitFor(before + events.size(), 30s);
  EXPECT_EQ(BytesOf(got, before, got.size()), events);
  EXPECT_EQ(receiver_.Overruns(), 0) << "the receiver lost messages: a failure above is its own";
  ExpectCloseEndsIt(*tembro_, "sends released", 60s, 60s);
}

// Closing the window while a send waits in the ALSA library ends the
// program at once with status 0.
TEST_F(AlsaHeld, CloseWhileASendWaits) {
  const std::string file = Corpus(kLongFile);
  if (!std::filesystem::exists(file)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << file);
  // The longest the file is silent between two events.
  const support::GoldenStream golden = support::ReadGolden(std::filesystem::path(file).filename());
  ASSERT_GT(golden.times.size(), 1u);
  std::chrono::microseconds longestGap{0};
  for (std::size_t i = 1; i < golden.times.size(); ++i) {
    longestGap = std::max(longestGap, golden.times[i] - golden.times[i - 1]);
  }
  SubscribeToThePort(receiver_);
  ASSERT_EQ(tembro_->Command("open " + QString::fromStdString(file)).size(), 1);
  ASSERT_EQ(tembro_->Command("play").size(), 1);
  ASSERT_EQ(tembro_->Command("wait-progress").size(), 1);
  Hold();
  // A send waits once the subscriber gets nothing for longer than the file
  // is ever silent, plus the 40 ms that the port's queue holds a message and
  // a margin for a late wake-up.
  ASSERT_TRUE(
      WaitQuiet(receiver_, std::chrono::ceil<std::chrono::milliseconds>(longestGap) + 200ms, 10s))
      << "messages kept coming with the sends held";
  ExpectCloseEndsIt(*tembro_, "sends held", 5s, 10s);
}

}  // namespace
}  // namespace tembro::apptest
