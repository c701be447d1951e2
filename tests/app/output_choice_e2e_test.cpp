// The real program on the private JACK server, driven through its window:
// the built-in synthesizer's JACK outputs sound while a file plays and fall
// silent on Pause, and a chosen JACK MIDI destination gets the whole list
// while the port "Tembro" still does.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "deliver/layers/jack_receiver.h"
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

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// The clock runs across processes, so stamps taken here in the JACK thread and the test thread can
// be compared with the one the program prints. Seconds are widened before they are scaled: 12 s
// and 345 ns give 12000000345.
int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A JACK client with two audio inputs that notes, for every cycle, when it
// ran (CLOCK_MONOTONIC: the dummy driver's frame counter lags wall time) and
// the loudest sample it heard.
class Ears {
 public:
  // One record per process cycle. It crosses the ring buffer as raw bytes, so it must stay
  // trivially copyable.
  struct Cycle {
    int64_t ns;
    float peak;
  };

  // The ring and both ports must exist before the client is activated, because the callback uses
  // them from its first cycle. On a false return, whatever was already made is left to the
  // destructor.
  bool Open() {
    client_ = jack_client_open(testing::UniqueName("tembro-e2e-ears").c_str(), JackNoStartServer,
                               nullptr);
    if (client_ == nullptr) return false;
    // Allocated up front so that the callback needs no memory of its own. At 48 kHz and 64 frames
    // there are 750 cycles a second, so 200000 records last over four minutes without a read.
    ring_ = jack_ringbuffer_create(sizeof(Cycle) * 200000);
    for (int i = 0; i < 2; ++i) {
      ports_[i] = jack_port_register(client_, i == 0 ? "left" : "right", JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsInput, 0);
      if (ports_[i] == nullptr) return false;
    }
    jack_set_process_callback(client_, &Ears::process, this);
    return jack_activate(client_) == 0;
  }
  // The client is closed first, which ends the callbacks; freeing the ring before that would let a
  // running cycle write into freed memory.
  ~Ears() {
    if (client_ != nullptr) jack_client_close(client_);
    if (ring_ != nullptr) jack_ringbuffer_free(ring_);
  }
  Ears() = default;
  // JACK holds the address of this object as the callback's argument, and the handles have a
  // single owner, so a copy must not exist.
  Ears(const Ears&) = delete;
  Ears& operator=(const Ears&) = delete;

  // Connects to `client`'s two outputs once they are there.
  bool ListenTo(const std::string& client, std::chrono::milliseconds timeout) {
    // Polls every 20 ms until both ports exist, since a client registers its ports one after the
    // other. Needs a successful Open() first. A refused connection returns false at once, without
    // another try.
    const auto limit = std::chrono::steady_clock::now() + timeout;
    const std::string left = client + ":left";
    const std::string right = client + ":right";
    while (std::chrono::steady_clock::now() < limit) {
      if (jack_port_by_name(client_, left.c_str()) && jack_port_by_name(client_, right.c_str())) {
        return jack_connect(client_, left.c_str(), jack_port_name(ports_[0])) == 0 &&
               jack_connect(client_, right.c_str(), jack_port_name(ports_[1])) == 0;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Every cycle heard so far.
  const std::vector<Cycle>& Heard() {
    // Moves the whole records waiting in the ring into heard_ and returns that same vector, so a
    // later call appends to what the caller already refers to. The ring allows one reader, so call
    // this from one thread only.
    Cycle c{};
    while (jack_ringbuffer_read_space(ring_) >= sizeof c) {
      jack_ringbuffer_read(ring_, reinterpret_cast<char*>(&c), sizeof c);
      heard_.push_back(c);
    }
    return heard_;
  }

 private:
  // Runs in JACK's real-time thread, so it neither locks nor allocates; the ring is its only way
  // to hand data to the test thread.
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Ears*>(arg);
    Cycle c{monotonicNs(), 0.0F};
    for (jack_port_t* p : self->ports_) {
      const auto* buf = static_cast<const float*>(jack_port_get_buffer(p, frames));
      // Both channels fold into one peak by magnitude: samples of 0.2 on the left and -0.5 on the
      // right give 0.5.
      for (jack_nframes_t i = 0; i < frames; ++i) c.peak = std::max(c.peak, std::fabs(buf[i]));
    }
    // When the ring is full the whole cycle is dropped. A partly written record would shift every
    // later one for the reader.
    if (jack_ringbuffer_write_space(self->ring_) >= sizeof c) {
      jack_ringbuffer_write(self->ring_, reinterpret_cast<const char*>(&c), sizeof c);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  // Written by process() and read by Heard(), one thread on each side, which is what lets it work
  // without a lock.
  jack_ringbuffer_t* ring_ = nullptr;
  std::vector<Cycle> heard_;
};

// Loud: about -40 dB. Silent: below about -80 dB.
constexpr float kLoud = 0.01F;
// A peak between the two limits passes neither check: too quiet to prove playing, too loud to
// count as silence.
constexpr float kSilent = 1e-4F;

const char kFile[] = "/real/abc2midi_abcm2ps___usr_share_doc_abcm2ps_examples_voices_X1.mid";

// The tests compare texts the window shows, such as "Only the Tembro port", so the language must
// not depend on the machine's locale.
QProcessEnvironment englishEnvironment() {
  QProcessEnvironment env = HeadlessEnvironment();
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env.remove(v);
  env.insert("LANGUAGE", "en");
  return env;
}

// A macro, so that leaving early leaves the test itself and not a helper. The path is expanded
// twice, so pass a plain variable.
#define TEMBRO_NEEDS_JACK_AND_FILE(path)                                                        \
  do {                                                                                          \
    if (std::getenv("JACK_DEFAULT_SERVER") == nullptr)                                          \
      TEMBRO_SKIP_OR_FAIL(                                                                      \
          "JACK_DEFAULT_SERVER is not set: run through scripts/test, which "                    \
          "starts a private JACK server");                                                      \
    if (!std::filesystem::exists(path)) TEMBRO_SKIP_OR_FAIL("corpus file missing: " << (path)); \
  } while (0)

TEST(OutputChoiceEndToEnd, TheBuiltInSynthesizerSoundsAndFallsSilentWithin50MsOfPause) {
  const std::string file = tembro::support::TestPath("TEMBRO_CORPUS_DIR") + kFile;
  TEMBRO_NEEDS_JACK_AND_FILE(file);
  Ears ears;
  ASSERT_TRUE(ears.Open()) << "cannot reach the JACK server";

  TembroProcess tembro(englishEnvironment());
  ASSERT_TRUE(tembro.Start());
  ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty()) << tembro.Stderr().toStdString();
  // Chosen at start, and ready once its SoundFont is in.
  EXPECT_EQ(tembro.Command("wait-output Built-in synthesizer"),
            QStringList{"output Built-in synthesizer|"});
  ASSERT_TRUE(ears.ListenTo("Tembro synthesizer", 10s)) << "no JACK client \"Tembro synthesizer\"";

  ASSERT_EQ(tembro.Command("open " + QString::fromStdString(file)).size(), 1);
  // Taken before the play command, so that the loudness check covers only cycles between here and
  // Pause.
  const int64_t before = monotonicNs();
  EXPECT_EQ(tembro.Command("play").size(), 1);
  EXPECT_EQ(tembro.Command("wait-progress").size(), 1);
  std::this_thread::sleep_for(600ms);
  // Two lines come back, the first being "at " and the moment of the tap in nanoseconds; mid(3)
  // cuts off those three characters.
  const QStringList paused = tembro.Command("timed pause");
  ASSERT_EQ(paused.size(), 2) << paused.join('\n').toStdString();
  ASSERT_TRUE(paused[0].startsWith("at ")) << paused[0].toStdString();
  const int64_t pauseNs = paused[0].mid(3).toLongLong();
  // The first 50 ms are the allowance and the other 650 ms are judged. More than 100 cycles must
  // fall in them: at 48 kHz, 256 frames give about 121, while 512 would give only about 60.
  std::this_thread::sleep_for(700ms);

  const auto& heard = ears.Heard();
  float loudest = 0;
  float afterLimit = 0;
  int64_t lastLoudNs = 0;
  int64_t firstSilentNs = 0;
  size_t cyclesAfter = 0;
  for (const Ears::Cycle& c : heard) {
    if (c.ns >= before && c.ns < pauseNs) loudest = std::max(loudest, c.peak);
    // Overwritten by each later cycle that is not silent, so it ends at the last one; 0 means
    // there was none after the tap.
    if (c.ns >= pauseNs && c.peak >= kSilent) lastLoudNs = c.ns;
    if (c.ns >= pauseNs && c.peak < kSilent && firstSilentNs == 0) firstSilentNs = c.ns;
    // 50 ms in nanoseconds. From here on a single cycle at or above kSilent fails the test.
    if (c.ns >= pauseNs + 50'000'000) {
      afterLimit = std::max(afterLimit, c.peak);
      ++cyclesAfter;
    }
  }
  EXPECT_GT(loudest, kLoud) << "no sound while playing (" << heard.size() << " cycles heard)";
  EXPECT_GT(cyclesAfter, 100u) << "too few cycles heard after Pause to judge";
  EXPECT_LT(afterLimit, kSilent) << "still sounding 50 ms after Pause; last sound "
                                 << (lastLoudNs - pauseNs) / 1000 << " us after the tap";
  std::printf(
      "Pause tapped: first silent cycle %lld us later, last sounding cycle %s (loudest "
      "while playing %.3f)\n",
      static_cast<long long>((firstSilentNs - pauseNs) / 1000),
      lastLoudNs > 0 ? std::to_string((lastLoudNs - pauseNs) / 1000).append(" us later").c_str()
                     : "none after the tap",
      static_cast<double>(loudest));

  tembro.Command("close");
  EXPECT_TRUE(tembro.WaitExit(30s));
  EXPECT_EQ(tembro.ExitCode(), 0) << tembro.Stderr().toStdString();
}

TEST(OutputChoiceEndToEnd, AChosenJackDestinationGetsTheListByteExactBesideThePort) {
  const std::string file = tembro::support::TestPath("TEMBRO_CORPUS_DIR") + kFile;
  TEMBRO_NEEDS_JACK_AND_FILE(file);
  const std::vector<Bytes> events = support::FromTheStart(support::GoldenMessages(file));
  ASSERT_FALSE(events.empty());

  testing::JackReceiver monitor;
  // Left unconnected on purpose: the link to this receiver has to come from the program once it is
  // chosen.
  monitor.OpenUnconnected();
  const QString dest = QString::fromStdString(monitor.Name() + ":in");

  TembroProcess tembro(englishEnvironment());
  ASSERT_TRUE(tembro.Start());
  ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty()) << tembro.Stderr().toStdString();
  testing::JackReceiver atPort;
  ASSERT_TRUE(atPort.Connect("Tembro:Tembro"));

  // Listed afresh when opened; Tembro's own port is not offered.
  const QStringList listed = tembro.Command("outputs");
  ASSERT_EQ(listed.size(), 1);
  const QStringList entries = listed[0].mid(QStringLiteral("outputs ").size()).split('|');
  EXPECT_TRUE(entries.contains(dest + " (JACK)")) << listed[0].toStdString();
  EXPECT_EQ(entries.last(), "Only the Tembro port");
  EXPECT_TRUE(entries.first().startsWith("Built-in synthesizer")) << listed[0].toStdString();
  for (const QString& e : entries) EXPECT_FALSE(e.startsWith("Tembro:")) << e.toStdString();

  // Chosen before the file is opened and played, so that the destination gets the list from its
  // first message.
  EXPECT_EQ(tembro.Command("choose " + dest), QStringList{"output " + dest + " (JACK)|"});
  ASSERT_EQ(tembro.Command("open " + QString::fromStdString(file)).size(), 1);
  EXPECT_EQ(tembro.Command("play").size(), 1);
  EXPECT_EQ(tembro.Command("wait-stopped", 120s).size(), 1);
  for (testing::JackReceiver* r : {&atPort, &monitor}) {
    SCOPED_TRACE(r == &atPort ? "at the port" : "at the destination");
    // Reaching the count alone would miss surplus messages that come later, so the stream must
    // also fall quiet before the lists are compared.
    EXPECT_TRUE(r->WaitForCount(events.size())) << r->Received().size() << " arrived";
    EXPECT_TRUE(r->WaitQuiet()) << "messages kept arriving";
    EXPECT_EQ(r->Received(), events);
  }

  // Choosing another output silences the destination: the 2048 note-offs.
  EXPECT_EQ(tembro.Command("choose Only the Tembro port"),
            QStringList{"output Only the Tembro port|"});
  // The receiver keeps all it has got, so the expected list is the piece followed by the burst:
  // 1000 events would make 3048 messages.
  std::vector<Bytes> withBurst = events;
  for (const auto& m : support::NoteOffBurst()) withBurst.emplace_back(m.begin(), m.end());
  EXPECT_TRUE(monitor.WaitForCount(withBurst.size())) << monitor.Received().size() << " arrived";
  EXPECT_TRUE(monitor.WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(monitor.Received(), withBurst);
  // Checked after the destination has received its burst and gone quiet, so note-offs sent to the
  // port as well would have had time to show.
  EXPECT_EQ(atPort.Received(), events) << "the port carries no extra note-offs";

  tembro.Command("close");
  EXPECT_TRUE(tembro.WaitExit(30s));
  EXPECT_EQ(tembro.ExitCode(), 0) << tembro.Stderr().toStdString();
}

// What the user left is there at the next start on the same configuration
// folder: the output (a JACK destination, found again by its name) that the
// piece then plays through, the queue at the piece it had come to (loaded,
// not playing), the sound and play settings and the window's size. Every
// value left differs from the first start's.
TEST(OutputChoiceEndToEnd, ARestartBringsBackTheOutputTheQueueAndTheSettings) {
  if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
    TEMBRO_SKIP_OR_FAIL("JACK_DEFAULT_SERVER is not set: run through scripts/test");
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Half a minute each, each with its own key.
  QStringList files;
  // The first element names std::pair so that the list's type can be deduced; the bare braces
  // after it take the same type.
  for (const auto& [name, key] : {std::pair{"a.mid", 60}, {"b.mid", 62}, {"c.mid", 64}}) {
    const uint8_t k = static_cast<uint8_t>(key);
    files << dir.filePath(name);
    support::WriteFile(files.back().toStdString(),
                       support::SmfOf({{0, {0x90, k, 100}}, {30000, {0x80, k, 0}}}));
  }
  testing::JackReceiver monitor;
  monitor.OpenUnconnected();
  const QString dest = QString::fromStdString(monitor.Name() + ":in");
  const QProcessEnvironment env = englishEnvironment();  // one configuration folder

  const QString fresh =
      "controls loop=0|repeatOne=0|folder=0|reverb=1|chorus=1|channels=1|volume=100|"
      "queue=*a.mid,b.mid,c.mid|size=500x420";
  const QString left =
      "controls loop=1|repeatOne=1|folder=1|reverb=0|chorus=0|channels=0|volume=150|"
      "queue=a.mid,*b.mid,c.mid|size=640x480";
  {
    // The inner scope ends this process object before the second start, which must read what a
    // finished run has saved.
    TembroProcess tembro(env);
    ASSERT_TRUE(tembro.Start(files));
    ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty()) << tembro.Stderr().toStdString();
    EXPECT_EQ(tembro.Command("controls"), QStringList{fresh});
    EXPECT_EQ(tembro.Command("choose " + dest), QStringList{"output " + dest + " (JACK)|"});
    // Moves the current piece, marked by the star, from a.mid to b.mid.
    ASSERT_EQ(tembro.Command("next").size(), 1);
    // Each tick flips its control, so those that start at 0 end at 1 and the other way round.
    for (const char* box : {"loopCheckBox", "repeatOneCheckBox", "folderCheckBox", "reverbCheckBox",
                            "chorusCheckBox", "channelsButton"}) {
      ASSERT_EQ(tembro.Command(QStringLiteral("tick ") + box).size(), 1) << box;
    }
    ASSERT_EQ(tembro.Command("volume 150").size(), 1);
    ASSERT_EQ(tembro.Command("resize 640x480").size(), 1);
    // Compared before closing, so that a mismatch after the restart points to saving or loading
    // and not to the commands above.
    EXPECT_EQ(tembro.Command("controls"), QStringList{left});
    tembro.Command("close");
    ASSERT_TRUE(tembro.WaitExit(30s));
    ASSERT_EQ(tembro.ExitCode(), 0) << tembro.Stderr().toStdString();
  }
  // Late messages of the first run must be in before they are counted, or they would pass for
  // output of the second.
  ASSERT_TRUE(monitor.WaitQuiet());
  const std::size_t before = monitor.Received().size();

  TembroProcess again(env);
  // Started without files, so the queue can come only from the saved configuration.
  ASSERT_TRUE(again.Start());
  const QString window = again.WaitLine("window ", 30s);
  EXPECT_TRUE(window.endsWith("|640x480")) << window.toStdString();
  // The output row shows the destination in force (the driver waits up to
  // 30 s for it).
  EXPECT_EQ(again.Command("wait-output " + dest + " (JACK)", 40s),
            QStringList{"output " + dest + " (JACK)|"});
  EXPECT_EQ(again.Command("controls"), QStringList{left});
  const QStringList state = again.Command("state");
  ASSERT_EQ(state.size(), 1);
  EXPECT_TRUE(state[0].startsWith("state Play|1|0|0|b.mid (")) << state[0].toStdString();

  // It plays through the destination it had.
  ASSERT_EQ(again.Command("play").size(), 1);
  // The note-on written into b.mid above; key 62 occurs in no other file, so it also proves which
  // piece plays.
  const Bytes bNote{0x90, 62, 100};
  // Looks only past the messages of the first run: with 5 of those, the search begins at index 5.
  EXPECT_TRUE(monitor.WaitFor([&](const std::vector<Bytes>& got) {
    return std::find(got.begin() + static_cast<std::ptrdiff_t>(before), got.end(), bNote) !=
           got.end();
  })) << "b.mid's note did not reach "
      << dest.toStdString();
  again.Command("close");
  EXPECT_TRUE(again.WaitExit(30s));
  EXPECT_EQ(again.ExitCode(), 0) << again.Stderr().toStdString();
}

}  // namespace
}  // namespace tembro::apptest
