// The built-in synthesizer heard where a desktop's sound goes, with the
// player's port on the ALSA sequencer. Not CTest tests: tests/alsa/suite.sh
// runs them, each group in the setting it needs.
//   PulseSound.*  a PulseAudio server of each test's own (a null sink, its
//                 monitor recorded with parec); no JACK server
//   CardSound.*   no PulseAudio server, the loopback card snd-aloop loaded
//                 (what is played to hw:Loopback,0,0 is recorded from
//                 hw:Loopback,1,0 with arecord)
// Figures (RMS in steps of 16 bits, full scale 32768) are printed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>

#include "alsa_receiver.h"
#include "child_process.h"
#include "sound_recording.h"
#include "support/test_paths.h"
#include "tembro_process.h"

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fast piano study that sounds from its first tick on, a minute long.
constexpr char kPiano[] = "pianomidide__midis_Burgmueller_burg_geschwindigkeit.mid";
// Any second of its first ten is louder than this (about -50 dBFS) as the
// synthesizer renders it with TimGM6mb: 204 to 354.
constexpr double kSound = 100;
// Each 10 ms window once paused is quieter than this (about -72 dBFS): the
// synthesizer's 16-bit output is dithered, so true silence reads about 1.
constexpr double kSilence = 8;
// The PulseAudio server's sink.
constexpr char kSink[] = "tembro_test_sink";

const QString kSynthEntry = QStringLiteral("Built-in synthesizer");
const QString kLostEntry =
    QStringLiteral("Built-in synthesizer (stopped: the audio device went away)");
const QString kLostLine =
    QStringLiteral("The built-in synthesizer stopped: the audio device went away.");
const QString kBackLine = QStringLiteral("The built-in synthesizer is back");
const QString kPortOnly = QStringLiteral("Only the Tembro port");

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Frames = std::size_t;
Frames FramesOf(std::chrono::milliseconds d) {
  return SoundRecording::FramesOf(d);
}

// The entries of the output choice, from the driver's "outputs" reply.
QStringList Outputs(TembroProcess& tembro) {
  const QStringList r = tembro.Command("outputs");
  if (r.size() != 1 || !r[0].startsWith("outputs ")) return {};
  return r[0].mid(QStringLiteral("outputs ").size()).split('|');
}

// Waits for two more seconds of recording and returns the RMS of the second
// of them (the first lets the sound reach the recorder); -1 when the recording did not get there
// within a generous bound (the recorder stalled or ended).
double RmsOfTheNextSecond(const SoundRecording& rec) {
  const Frames from = rec.Frames();
  if (!rec.WaitFrames(from + FramesOf(2s), 30s)) return -1;
  return rec.Rms(from + FramesOf(1s), from + FramesOf(2s));
}

// A test's own folder under the temporary directory, removed at the end.
class PrivateDir {
 public:
  explicit PrivateDir(const std::string& what)
      : path_(fs::temp_directory_path() /
              ("tembro-sound-" + what + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_ / "home");
  }
  ~PrivateDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A PulseAudio server without a desktop: a null sink and a socket of its
// own that takes any client, run as this user with a HOME of its own.
class PulseServer {
 public:
  explicit PulseServer(fs::path dir) : dir_(std::move(dir)) {}
  ~PulseServer() { Stop(); }

  std::string Socket() const { return (dir_ / "native").string(); }
  // For PULSE_SERVER.
  std::string Address() const { return "unix:" + Socket(); }
  std::string Log() const { return ReadAll(log_); }

  // Starts it and waits until its socket takes a connection. Returns 0, the
  // errno value of a failed start (ENOENT: pulseaudio is not installed), or
  // ETIMEDOUT when it did not answer within 30 s.
  int Start() {
    fs::create_directories(dir_ / "runtime");
    log_ = dir_ / ("pulseaudio-" + std::to_string(++starts_) + ".log");
    const int err = server_.Start(
        {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
         "--realtime=no", "--high-priority=no", "--log-target=stderr", "-L",
         std::string("module-null-sink rate=48000 channels=2 sink_name=") + kSink, "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + Socket()},
        {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()}, log_.string(),
        /*pipeOut=*/false);
    if (err != 0) return err;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && server_.Running()) {
      if (Answers()) return 0;
      std::this_thread::sleep_for(50ms);
    }
    return ETIMEDOUT;
  }

  // Stops it with SIGTERM and waits for it; its wait status.
  int Stop() { return server_.Stop(); }

 private:
  bool Answers() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = Socket();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  fs::path dir_;
  fs::path log_;
  int starts_ = 0;
  ChildProcess server_;
};

// The player, its sound recorded from where the synthesizer plays.
class HeardPlayer : public testing::Test {
 protected:
  explicit HeardPlayer(const std::string& what) : dir_(what) {}

  void TearDown() override {
    tembro_.reset();
    for (auto& r : recordings_) r->Stop();
  }

  // Starts a recorder; skips the test when the program is not installed.
  SoundRecording* Record(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
    auto rec = std::make_unique<SoundRecording>();
    const fs::path log =
        dir_.Path() / (argv[0] + "-" + std::to_string(recordings_.size() + 1) + ".log");
    const int err = rec->Start(argv, env, log.string());
    if (err == ENOENT) {
      ADD_FAILURE() << argv[0] << " is not installed (scripts/lib.sh lists its package)";
      return nullptr;
    }
    if (err != 0) {
      ADD_FAILURE() << argv[0] << " does not start: " << std::strerror(err);
      return nullptr;
    }
    // The recorder runs before anything is asked of it.
    if (!rec->WaitFrames(FramesOf(100ms), 30s)) {
      ADD_FAILURE() << argv[0] << " records nothing: " << ReadAll(log);
      return nullptr;
    }
    recordings_.push_back(std::move(rec));
    return recordings_.back().get();
  }

  // Starts the player with `env` added to a headless environment (and no
  // JACK server to reach) and waits for its window.
  void StartPlayer(const std::vector<std::pair<QString, QString>>& env) {
    QProcessEnvironment e = HeadlessEnvironment();
    e.insert("JACK_DEFAULT_SERVER", QStringLiteral("tembro-absent-%1").arg(::getpid()));
    e.insert("JACK_NO_START_SERVER", "1");
    e.insert("HOME", QString::fromStdString((dir_.Path() / "home").string()));
    for (const auto& [name, value] : env) e.insert(name, value);
    tembro_ = std::make_unique<TembroProcess>(e);
    ASSERT_TRUE(tembro_->Start());
    const QString window = tembro_->WaitLine("window ", 120s);
    ASSERT_FALSE(window.isEmpty()) << "no window; stderr:\n" << tembro_->Stderr().toStdString();
  }

  // Waits until the built-in synthesizer, chosen at start, is ready; opens
  // the piano piece and plays it: the recording sounds. Pauses: it falls
  // silent. Prints the figures after `where`.
  void ExpectSoundThenSilenceAfterPause(const SoundRecording& rec, const char* where) {
    const std::string file = tembro::support::TestPath("TEMBRO_CORPUS_DIR") + "/real/" + kPiano;
    ASSERT_TRUE(fs::exists(file)) << "corpus file missing: " << file;
    const QStringList ready = tembro_->Command("wait-output " + kSynthEntry, 60s);
    ASSERT_EQ(ready.size(), 1);
    ASSERT_TRUE(ready[0].startsWith("output " + kSynthEntry + "|")) << ready[0].toStdString();

    const Frames f0 = rec.Frames();
    ASSERT_TRUE(rec.WaitFrames(f0 + FramesOf(300ms), 30s)) << "the recording does not advance";
    const double floor = rec.Rms(f0, f0 + FramesOf(300ms));

    ASSERT_EQ(tembro_->Command("open " + QString::fromStdString(file)).size(), 1);
    ASSERT_EQ(tembro_->Command("play").size(), 1);
    ASSERT_EQ(tembro_->Command("wait-progress").size(), 1);
    const double playing = RmsOfTheNextSecond(rec);
    ASSERT_GE(playing, 0) << "the recording stopped while the file played";

    const QStringList paused = tembro_->Command("pause");
    ASSERT_EQ(paused.size(), 1);
    EXPECT_TRUE(paused[0].startsWith("state Resume|")) << paused[0].toStdString();
    // A settle of a second, then the last 200 ms in 10 ms windows.
    const Frames p0 = rec.Frames();
    ASSERT_TRUE(rec.WaitFrames(p0 + FramesOf(1200ms), 30s)) << "the recording stopped on Pause";
    const double afterPause =
        rec.LoudestWindow(p0 + FramesOf(1000ms), p0 + FramesOf(1200ms), FramesOf(10ms));

    std::printf(
        "%s: RMS before Play %.1f, while playing (1 s) %.1f, loudest 10 ms window 1.0-1.2 s "
        "after Pause %.1f\n",
        where, floor, playing, afterPause);
    EXPECT_GT(playing, kSound) << "no sound while the file plays";
    EXPECT_GT(playing, 10 * floor) << "the sound is not above the noise floor";
    EXPECT_LT(afterPause, kSilence) << "sound after Pause";
  }

  PrivateDir dir_;
  std::vector<std::unique_ptr<SoundRecording>> recordings_;
  std::unique_ptr<TembroProcess> tembro_;
};

// ---------------------------------------------------------------------------

class PulseSound : public HeardPlayer {
 protected:
  PulseSound() : HeardPlayer("pulse"), server_(dir_.Path() / "pulse") {}

  void SetUp() override {
    const int err = server_.Start();
    ASSERT_NE(err, ENOENT) << "pulseaudio is not installed (scripts/lib.sh lists its package)";
    ASSERT_EQ(err, 0) << "the PulseAudio server did not start: " << std::strerror(err) << "\n"
                      << server_.Log();
    recording_ = RecordTheSink();
    ASSERT_NE(recording_, nullptr);
    StartPlayer({{"PULSE_SERVER", QString::fromStdString(server_.Address())}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(receiver_.Open()) << "cannot open the ALSA sequencer";
    const auto clients = receiver_.WaitForClient("Tembro", 30s);
    ASSERT_EQ(clients.size(), 1u);
    ASSERT_FALSE(clients[0].ports.empty());
    ASSERT_TRUE(receiver_.SubscribeTo(clients[0].ports[0]));
  }

  void TearDown() override {
    HeardPlayer::TearDown();
    server_.Stop();
  }

  // A recording of the sink's monitor, from now on.
  SoundRecording* RecordTheSink() {
    return Record(
        {"parec", "-d", std::string(kSink) + ".monitor", "--format=s16le",
         "--rate=" + std::to_string(SoundRecording::kRate),
         "--channels=" + std::to_string(SoundRecording::kChannels), "--latency-msec=20", "--raw"},
        {"PULSE_SERVER=" + server_.Address(), "HOME=" + (dir_.Path() / "home").string()});
  }

  // Stops the server while the file plays: the synthesizer reports the
  // loss and the port goes on alone.
  void StopTheServer() {
    const int status = server_.Stop();
    std::printf("the PulseAudio server stopped (wait status %d)\n", status);
    EXPECT_EQ(WaitStatusLine(*tembro_, kLostLine, 20s).toStdString(), kLostLine.toStdString());
    const QStringList entries = Outputs(*tembro_);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.first().toStdString(), kLostEntry.toStdString());
    const QStringList now = tembro_->Command("wait-output " + kPortOnly);
    ASSERT_EQ(now.size(), 1);
    EXPECT_TRUE(now[0].startsWith("output " + kPortOnly + "|")) << now[0].toStdString();
  }

  // Note-ons that reach the port's subscriber from now on, in `span`.
  int NoteOnsWithin(std::chrono::milliseconds span) {
    const std::size_t before = receiver_.Received().size();
    std::this_thread::sleep_for(span);
    const auto got = receiver_.Received();
    int notes = 0;
    for (std::size_t i = before; i < got.size(); ++i) {
      const auto& m = got[i].bytes;
      if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] != 0) ++notes;
    }
    return notes;
  }

  PulseServer server_;
  SoundRecording* recording_ = nullptr;
  AlsaReceiver receiver_;
};

// Sound while playing, silence after Pause; once the server is gone the
// status line says so, the port plays on and the window closes as usual.
TEST_F(PulseSound, SoundsFallsSilentOnPauseAndThePortPlaysOnWhenTheServerGoes) {
  ExpectSoundThenSilenceAfterPause(*recording_, "PulseAudio");
  if (HasFatalFailure()) return;

  ASSERT_EQ(tembro_->Command("play").size(), 1);  // on from the place of Pause
  const double resumed = RmsOfTheNextSecond(*recording_);
  std::printf("PulseAudio: RMS after Resume (1 s) %.1f\n", resumed);
  EXPECT_GT(resumed, kSound) << "no sound after Resume";

  StopTheServer();
  if (HasFatalFailure()) return;
  const int notes = NoteOnsWithin(2s);
  std::printf("PulseAudio gone: %d note-ons at the port in 2 s\n", notes);
  EXPECT_GT(notes, 0) << "the port stopped playing with the synthesizer";
  const QStringList state = tembro_->Command("state");
  ASSERT_EQ(state.size(), 1);
  EXPECT_TRUE(state[0].startsWith("state Play|0|1|1|")) << state[0].toStdString();
  ExpectCloseEndsIt(*tembro_, "PulseAudio server gone", 60s, 60s);
}

// The server again on the same socket: the synthesizer returns by itself,
// is the chosen output again and sounds where playback has got to.
TEST_F(PulseSound, TheSynthesizerComesBackWithTheServer) {
  const std::string file = tembro::support::TestPath("TEMBRO_CORPUS_DIR") + "/real/" + kPiano;
  ASSERT_TRUE(fs::exists(file)) << "corpus file missing: " << file;
  ASSERT_EQ(tembro_->Command("wait-output " + kSynthEntry, 60s).size(), 1);
  ASSERT_EQ(tembro_->Command("open " + QString::fromStdString(file)).size(), 1);
  ASSERT_EQ(tembro_->Command("play").size(), 1);
  ASSERT_EQ(tembro_->Command("wait-progress").size(), 1);
  const double before = RmsOfTheNextSecond(*recording_);
  std::printf("PulseAudio: RMS while playing (1 s) %.1f\n", before);
  ASSERT_GT(before, kSound) << "no sound before the server went";

  StopTheServer();
  if (HasFatalFailure()) return;
  const int err = server_.Start();
  QElapsedTimer back;
  back.start();
  ASSERT_EQ(err, 0) << "the PulseAudio server did not start again: " << std::strerror(err) << "\n"
                    << server_.Log();
  SoundRecording* again = RecordTheSink();
  ASSERT_NE(again, nullptr);

  const QString line = WaitStatusLine(*tembro_, kBackLine, 20s);
  std::printf("the status line read \"%s\" %.1f s after the server answered again\n",
              qPrintable(line), static_cast<double>(back.elapsed()) / 1000);
  // What follows asks for a synthesizer that is back.
  ASSERT_EQ(line.toStdString(), kBackLine.toStdString());
  const QStringList chosen = tembro_->Command("wait-output " + kSynthEntry);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_TRUE(chosen[0].startsWith("output " + kSynthEntry + "|")) << chosen[0].toStdString();
  const QStringList state = tembro_->Command("state");
  ASSERT_EQ(state.size(), 1);
  EXPECT_TRUE(state[0].startsWith("state Play|0|1|1|")) << state[0].toStdString();

  const double after = RmsOfTheNextSecond(*again);
  std::printf("PulseAudio back: RMS while playing (1 s) %.1f\n", after);
  EXPECT_GT(after, kSound) << "no sound once the server is back";
  ExpectCloseEndsIt(*tembro_, "PulseAudio server back", 60s, 60s);
}

// ---------------------------------------------------------------------------

// No sound server answers (PULSE_SERVER names a socket that is not there):
// the synthesizer plays to ALSA's default device, the loopback card.
class CardSound : public HeardPlayer {
 protected:
  CardSound() : HeardPlayer("card") {}

  void SetUp() override {
    if (!fs::exists("/proc/asound/Loopback")) {
      GTEST_SKIP() << "no loopback sound card: these tests need the module snd-aloop";
    }
    // The capture side first: it sets the format the playback side gets.
    recording_ = Record(
        {"arecord", "-q", "-D", "hw:Loopback,1,0", "-t", "raw", "-f", "S16_LE", "-r",
         std::to_string(SoundRecording::kRate), "-c", std::to_string(SoundRecording::kChannels)},
        {});
    ASSERT_NE(recording_, nullptr);
    StartPlayer(
        {{"PULSE_SERVER", QString::fromStdString("unix:" + (dir_.Path() / "no-server").string())}});
  }

  SoundRecording* recording_ = nullptr;
};

TEST_F(CardSound, SoundsAndFallsSilentOnPause) {
  ExpectSoundThenSilenceAfterPause(*recording_, "ALSA card");
  if (HasFatalFailure()) return;
  ExpectCloseEndsIt(*tembro_, "ALSA card", 60s, 60s);
}

}  // namespace
}  // namespace tembro::apptest
