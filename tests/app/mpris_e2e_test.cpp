// The real program as an MPRIS player on a session bus of the test's own,
// with gdbus on the desktop's side: methods, properties and signals.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include "support/require.h"
#include "support/smf_writer.h"
#include "tembro_process.h"

// Readable values in the tests' failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("org.mpris.MediaPlayer2.tembro");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// A piece of `seconds` seconds: one note a second on channel 1.
std::vector<uint8_t> piece(int seconds) {
  std::vector<support::TrackEvent> events;
  for (int i = 0; i < seconds; ++i) {
    events.push_back({i == 0 ? 0u : 100u, {0x90, 60, 100}});
    events.push_back({900, {0x80, 60, 0}});
  }
  events.push_back({100, {0xB0, 7, 100}});
  return support::SmfOf(events);
}

bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit.count()) return false;
    QThread::msleep(50);
  }
  return true;
}

// dbus-daemon on a bus of its own, ended with this object; gdbus talks to it.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({"--session", "--print-address", "--nofork"});
    daemon_.start();
    if (!daemon_.waitForStarted(10000)) return;
    QByteArray line;
    while (!line.contains('\n') && daemon_.waitForReadyRead(10000)) line += daemon_.readLine();
    address_ = QString::fromUtf8(line).trimmed();
  }
  ~PrivateBus() {
    for (QProcess* m : monitors_) stop(*m);
    qDeleteAll(monitors_);
    stop(daemon_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& Address() const { return address_; }

  // gdbus with `args`: its exit code and what it printed (both streams).
  struct Answer {
    int code = -1;
    QString out;
  };
  Answer Gdbus(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("gdbus"), args);
    if (!p.waitForFinished(30000)) return {};
    return {p.exitCode(), QString::fromUtf8(p.readAll()).trimmed()};
  }
  // A method of the player's object, `member` with its interface.
  Answer Call(const QString& member, const QStringList& args = {}) const {
    return Gdbus(QStringList{"call", "--session", "--dest", kService, "--object-path", kPath,
                             "--method", member} +
                 args);
  }
  // A property as gdbus prints the reply to Get: "(<'Playing'>,)".
  QString Get(const QString& iface, const QString& property) const {
    const Answer a = Call(QStringLiteral("org.freedesktop.DBus.Properties.Get"), {iface, property});
    return a.code == 0 ? a.out : QStringLiteral("error ") + a.out;
  }
  Answer Set(const QString& property, const QString& value) const {
    return Call(QStringLiteral("org.freedesktop.DBus.Properties.Set"), {kPlayer, property, value});
  }

  // Starts gdbus monitor on the player's object, for Saw.
  void Monitor() {
    auto* m = new QProcess;
    monitors_.push_back(m);
    m->setProcessEnvironment(environment());
    m->setProcessChannelMode(QProcess::MergedChannels);
    m->start(QStringLiteral("gdbus"),
             {"monitor", "--session", "--dest", kService, "--object-path", kPath});
    m->waitForStarted(10000);
    // It prints a line once it watches the name.
    until(
        [&] {
          m->waitForReadyRead(100);
          seen_ += QString::fromUtf8(m->readAll());
          return seen_.contains(QStringLiteral("owned by"));
        },
        30s);
  }
  // Waits until the monitor has printed `text`.
  bool Saw(const QString& text) {
    return until(
        [&] {
          for (QProcess* m : monitors_) seen_ += QString::fromUtf8(m->readAll());
          if (seen_.contains(text)) return true;
          if (!monitors_.empty()) monitors_.front()->waitForReadyRead(100);
          return false;
        },
        30s);
  }
  // Drops what the monitor printed so far: Saw then waits for new lines.
  void Forget() {
    for (QProcess* m : monitors_) m->readAll();
    seen_.clear();
  }

 private:
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    return env;
  }
  static void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished(5000);
    }
  }

  QProcess daemon_;
  QString address_;
  std::vector<QProcess*> monitors_;
  QString seen_;
};

class Mpris : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("JACK_DEFAULT_SERVER") == nullptr && !QFileInfo::exists("/dev/snd/seq")) {
      TEMBRO_SKIP_OR_FAIL("no MIDI layer: run through scripts/test");
    }
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
        QStandardPaths::findExecutable("gdbus").isEmpty()) {
      TEMBRO_SKIP_OR_FAIL("dbus-daemon or gdbus is missing (packages dbus, libglib2.0-bin)");
    }
    ASSERT_TRUE(dir_.isValid());
    // Long enough that neither ends by itself while a test works it.
    first_ = dir_.filePath("first piece.mid");
    second_ = dir_.filePath("second.mid");
    support::WriteFile(first_.toStdString(), piece(60));
    support::WriteFile(second_.toStdString(), piece(40));
  }

  // Starts the program on `bus` with `files`; true once it is on the bus.
  bool StartOn(PrivateBus& bus, const QStringList& files) {
    QProcessEnvironment env = HeadlessEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    tembro_ = std::make_unique<TembroProcess>(env);
    if (!tembro_->Start(files) || tembro_->WaitLine("window ", 30s).isEmpty()) return false;
    return until([&] { return bus.Get(kRoot, "Identity") == "(<'Tembro'>,)"; }, 30s);
  }

  static QString url(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
  }

  QTemporaryDir dir_;
  QString first_, second_;
  std::unique_ptr<TembroProcess> tembro_;
};

TEST_F(Mpris, TransportAndQueueFollowTheMethodsAndTheDesktopHearsOfIt) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon gave no address";
  ASSERT_TRUE(StartOn(bus, {first_, second_})) << tembro_->Stderr().toStdString();
  bus.Monitor();

  const std::pair<const char*, const char*> fixed[] = {
      {"CanQuit", "(<true>,)"},
      {"CanRaise", "(<true>,)"},
      {"HasTrackList", "(<false>,)"},
      {"DesktopEntry", "(<'org.tembro.Tembro'>,)"},
      {"SupportedUriSchemes", "(<['file']>,)"},
      {"SupportedMimeTypes", "(<['audio/midi', 'audio/x-midi']>,)"},
  };
  for (const auto& [name, want] : fixed) EXPECT_EQ(bus.Get(kRoot, name), want) << name;
  const std::pair<const char*, const char*> player[] = {
      {"PlaybackStatus", "(<'Playing'>,)"},
      {"Rate", "(<1.0>,)"},
      {"MinimumRate", "(<1.0>,)"},
      {"MaximumRate", "(<1.0>,)"},
      {"Shuffle", "(<false>,)"},
      {"CanGoNext", "(<true>,)"},
      {"CanGoPrevious", "(<false>,)"},
      {"CanPlay", "(<true>,)"},
      {"CanPause", "(<true>,)"},
      {"CanSeek", "(<true>,)"},
      {"CanControl", "(<true>,)"},
  };
  for (const auto& [name, want] : player) EXPECT_EQ(bus.Get(kPlayer, name), want) << name;
  const QString metadata = bus.Get(kPlayer, "Metadata");
  EXPECT_TRUE(metadata.contains("'xesam:title': <'first piece.mid'>")) << metadata.toStdString();
  EXPECT_TRUE(metadata.contains("'xesam:url': <'" + url(first_) + "'>")) << metadata.toStdString();
  EXPECT_TRUE(metadata.contains("'mpris:length': <int64 60000000>")) << metadata.toStdString();
  EXPECT_TRUE(metadata.contains("'mpris:trackid': <objectpath '/org/tembro/Tembro/piece/"))
      << metadata.toStdString();

  // Each method and the state it leaves, as the desktop and the window see
  // it (the window: Play's text, then whether Play, Pause and Stop can be
  // pressed).
  struct Step {
    const char* method;
    const char* status;
    const char* buttons;
  };
  const Step steps[] = {
      {"Pause", "Paused", "Resume|1|0|1"},     {"Play", "Playing", "Play|0|1|1"},
      {"PlayPause", "Paused", "Resume|1|0|1"}, {"PlayPause", "Playing", "Play|0|1|1"},
      {"Stop", "Stopped", "Play|1|0|0"},       {"Play", "Playing", "Play|0|1|1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.method);
    bus.Forget();
    ASSERT_EQ(bus.Call(kPlayer + "." + s.method).code, 0);
    EXPECT_EQ(bus.Get(kPlayer, "PlaybackStatus"), QStringLiteral("(<'%1'>,)").arg(s.status));
    EXPECT_TRUE(bus.Saw(QStringLiteral("{'PlaybackStatus': <'%1'>}").arg(s.status)));
    const QStringList state = tembro_->Command("state");
    ASSERT_EQ(state.size(), 1);
    EXPECT_TRUE(state[0].startsWith(QStringLiteral("state %1|").arg(s.buttons)))
        << state[0].toStdString();
  }

  // The place: SetPosition within the piece that plays, then Seek by an
  // offset; both say Seeked. Another piece's id or a place past the end
  // changes nothing.
  ASSERT_EQ(bus.Call(kPlayer + ".Pause").code, 0);
  const QString id = metadata.section("'mpris:trackid': <objectpath '", 1).section('\'', 0, 0);
  ASSERT_EQ(bus.Call(kPlayer + ".SetPosition", {id, "2000000"}).code, 0);
  EXPECT_EQ(bus.Get(kPlayer, "Position"), "(<int64 2000000>,)");
  EXPECT_TRUE(bus.Saw("org.mpris.MediaPlayer2.Player.Seeked (int64 2000000,)"));
  ASSERT_EQ(bus.Call(kPlayer + ".Seek", {"--", "-500000"}).code, 0);
  EXPECT_EQ(bus.Get(kPlayer, "Position"), "(<int64 1500000>,)");
  EXPECT_TRUE(bus.Saw("org.mpris.MediaPlayer2.Player.Seeked (int64 1500000,)"));
  ASSERT_EQ(bus.Call(kPlayer + ".SetPosition", {"/org/tembro/Tembro/piece/999", "0"}).code, 0);
  ASSERT_EQ(bus.Call(kPlayer + ".SetPosition", {id, "90000000"}).code, 0);
  EXPECT_EQ(bus.Get(kPlayer, "Position"), "(<int64 1500000>,)");
  const QStringList state = tembro_->Command("state");
  ASSERT_EQ(state.size(), 1);
  EXPECT_TRUE(state[0].endsWith("|0:01 / 1:00")) << state[0].toStdString();
  // A seek in the window reaches the desktop as well.
  bus.Forget();
  ASSERT_EQ(tembro_->Command("key Left").size(), 1);
  EXPECT_TRUE(bus.Saw("org.mpris.MediaPlayer2.Player.Seeked (int64 0,)"));

  // Next and Previous go through the queue (Previous within the first
  // seconds of a piece goes to the one before).
  ASSERT_EQ(bus.Call(kPlayer + ".Next").code, 0);
  EXPECT_TRUE(bus.Get(kPlayer, "Metadata").contains("<'second.mid'>"));
  EXPECT_EQ(bus.Get(kPlayer, "CanGoNext"), "(<false>,)");
  EXPECT_EQ(bus.Get(kPlayer, "CanGoPrevious"), "(<true>,)");
  EXPECT_TRUE(bus.Saw("'xesam:title': <'second.mid'>"));
  EXPECT_TRUE(bus.Saw("'CanGoNext': <false>"));
  EXPECT_TRUE(bus.Saw("'CanGoPrevious': <true>"));
  ASSERT_EQ(bus.Call(kPlayer + ".Previous").code, 0);
  EXPECT_TRUE(bus.Get(kPlayer, "Metadata").contains("<'first piece.mid'>"));
  // Seeking past the end is Next.
  ASSERT_EQ(bus.Call(kPlayer + ".Seek", {"600000000"}).code, 0);
  EXPECT_TRUE(bus.Get(kPlayer, "Metadata").contains("<'second.mid'>"));

  // OpenUri opens a file as the command line does: it plays at once.
  ASSERT_EQ(bus.Call(kPlayer + ".Stop").code, 0);
  ASSERT_EQ(bus.Call(kPlayer + ".OpenUri", {url(first_)}).code, 0);
  EXPECT_TRUE(bus.Get(kPlayer, "Metadata").contains("<'first piece.mid'>"));
  EXPECT_EQ(bus.Get(kPlayer, "PlaybackStatus"), "(<'Playing'>,)");

  // Quit closes the window and the program ends as when the user closes it.
  ASSERT_EQ(bus.Call(kRoot + ".Quit").code, 0);
  ASSERT_TRUE(tembro_->WaitExit(30s));
  EXPECT_EQ(tembro_->ExitCode(), 0) << tembro_->Stderr().toStdString();
}

TEST_F(Mpris, LoopAndVolumeAreSetFromTheBusAndBadRequestsChangeNothing) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon gave no address";
  ASSERT_TRUE(StartOn(bus, {first_, second_})) << tembro_->Stderr().toStdString();
  bus.Monitor();

  struct Setting {
    const char* property;
    const char* value;  // as gdbus takes it
    const char* reads;  // Get's reply
  };
  const Setting settings[] = {
      {"LoopStatus", "<'Playlist'>", "(<'Playlist'>,)"},
      {"LoopStatus", "<'Track'>", "(<'Track'>,)"},
      {"LoopStatus", "<'None'>", "(<'None'>,)"},
      // 0..1 spans the whole volume control (0 to 200 %).
      {"Volume", "<0.25>", "(<0.25>,)"},
      {"Volume", "<-1.0>", "(<0.0>,)"},
      {"Volume", "<1.5>", "(<1.0>,)"},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(std::string(s.property) + " " + s.value);
    bus.Forget();
    const PrivateBus::Answer a = bus.Set(s.property, s.value);
    ASSERT_EQ(a.code, 0) << a.out.toStdString();
    EXPECT_EQ(bus.Get(kPlayer, s.property), s.reads);
    const QString value = QString::fromLatin1(s.reads).mid(1).chopped(2);
    EXPECT_TRUE(bus.Saw(QStringLiteral("'%1': %2").arg(s.property, value)));
  }
  // Loop over the queue: Next from the last piece leads to the first.
  ASSERT_EQ(bus.Set("LoopStatus", "<'Playlist'>").code, 0);
  ASSERT_EQ(bus.Call(kPlayer + ".Next").code, 0);
  EXPECT_TRUE(bus.Get(kPlayer, "Metadata").contains("<'second.mid'>"));
  EXPECT_EQ(bus.Get(kPlayer, "CanGoNext"), "(<true>,)");
  ASSERT_EQ(bus.Call(kPlayer + ".Next").code, 0);
  EXPECT_TRUE(bus.Get(kPlayer, "Metadata").contains("<'first piece.mid'>"));

  const QString before = bus.Get(kPlayer, "Metadata");
  struct Bad {
    const char* what;
    QStringList call;  // after "gdbus call ... --method"
    const char* error;
  };
  const Bad bad[] = {
      {"an unknown repeat",
       {"org.freedesktop.DBus.Properties.Set", kPlayer, "LoopStatus", "<'Sometimes'>"},
       "LoopStatus is None, Track or Playlist, not Sometimes"},
      {"a volume that is no number",
       {"org.freedesktop.DBus.Properties.Set", kPlayer, "Volume", "<'loud'>"},
       "Volume is a number"},
      {"a read-only property",
       {"org.freedesktop.DBus.Properties.Set", kPlayer, "Rate", "<2.0>"},
       "Rate cannot be set"},
      {"no such property", {"org.freedesktop.DBus.Properties.Get", kPlayer, "Tempo"}, "Tempo"},
      {"a URI that is no file",
       {kPlayer + ".OpenUri", "http://example.org/a.mid"},
       "Only file URIs can be opened"},
      {"a file that cannot be read",
       {kPlayer + ".OpenUri", url(dir_.filePath("missing.mid"))},
       "Cannot open"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    const PrivateBus::Answer a = bus.Gdbus(
        QStringList{"call", "--session", "--dest", kService, "--object-path", kPath, "--method"} +
        b.call);
    EXPECT_NE(a.code, 0);
    EXPECT_TRUE(a.out.contains(b.error)) << a.out.toStdString();
  }
  // gdbus checks arguments against the object's description; dbus-send
  // sends what it is given.
  QProcess send;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  send.setProcessEnvironment(env);
  send.setProcessChannelMode(QProcess::MergedChannels);
  send.start("dbus-send", {"--session", "--print-reply", "--dest=" + kService, kPath,
                           kPlayer + ".Seek", "string:soon"});
  ASSERT_TRUE(send.waitForFinished(30000));
  EXPECT_NE(send.exitCode(), 0);
  EXPECT_TRUE(send.readAll().contains("Wrong arguments (s) for Seek"));

  EXPECT_EQ(bus.Get(kPlayer, "LoopStatus"), "(<'Playlist'>,)");
  EXPECT_EQ(bus.Get(kPlayer, "Volume"), "(<1.0>,)");
  EXPECT_EQ(bus.Get(kPlayer, "Metadata"), before);
  EXPECT_EQ(bus.Get(kPlayer, "PlaybackStatus"), "(<'Playing'>,)");

  // Loop as the user ticks it in the window reaches the desktop too.
  bus.Forget();
  ASSERT_EQ(tembro_->Command("loop").size(), 1);
  EXPECT_TRUE(bus.Saw("'LoopStatus': <'None'>"));
  tembro_->Command("close");
  EXPECT_TRUE(tembro_->WaitExit(30s));
}

// Raise brings the window back to the user: a minimized window is shown
// again, and the window becomes the active one, also after another window
// took the focus. The piece plays on.
TEST_F(Mpris, RaiseShowsTheWindowAgainAndMakesItTheActiveOne) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon gave no address";
  ASSERT_TRUE(StartOn(bus, {first_})) << tembro_->Stderr().toStdString();
  struct Case {
    const char* what;
    QStringList commands;  // to the driver, after "normal", before Raise
    QString before;        // how the window then is
  };
  const Case cases[] = {
      {"behind another window", {"cover"}, "windowstate minimized=0|active=0"},
      {"minimized", {"minimize"}, "windowstate minimized=1|active=1"},
      {"minimized, another window active",
       {"minimize", "cover"},
       "windowstate minimized=1|active=0"},
  };
  const QString raised = "windowstate minimized=0|active=1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList replies = tembro_->Command("normal");
    ASSERT_EQ(replies, QStringList{raised});
    for (const QString& command : c.commands) replies = tembro_->Command(command);
    ASSERT_EQ(replies, QStringList{c.before});
    ASSERT_EQ(bus.Call(kRoot + ".Raise").code, 0);
    QStringList now;
    EXPECT_TRUE(until(
        [&] {
          now = tembro_->Command("windowstate");
          return now == QStringList{raised};
        },
        10s))
        << now.join(" / ").toStdString();
    EXPECT_EQ(bus.Get(kPlayer, "PlaybackStatus"), "(<'Playing'>,)");
  }
  tembro_->Command("close");
  EXPECT_TRUE(tembro_->WaitExit(30s));
  EXPECT_EQ(tembro_->ExitCode(), 0) << tembro_->Stderr().toStdString();
}

// Without a session bus, or with one that is not there, the program plays
// as before and says so in one line at most.
TEST_F(Mpris, WithoutASessionBusThePlayerPlaysAsBefore) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  struct Case {
    const char* what;
    QString address;  // "" for none
  };
  const Case cases[] = {
      {"no session bus", ""},
      {"a bus that is not there", "unix:path=" + runtime.filePath("no-bus")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcessEnvironment env = HeadlessEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    if (!c.address.isEmpty()) env.insert("DBUS_SESSION_BUS_ADDRESS", c.address);
    TembroProcess tembro(env);
    ASSERT_TRUE(tembro.Start({first_}));
    ASSERT_FALSE(tembro.WaitLine("window ", 30s).isEmpty()) << tembro.Stderr().toStdString();
    const QStringList played = tembro.Command("wait-progress");
    ASSERT_EQ(played.size(), 1);
    EXPECT_TRUE(played[0].startsWith("state Play|0|1|1|first piece.mid"))
        << played[0].toStdString();
    tembro.Command("close");
    ASSERT_TRUE(tembro.WaitExit(30s));
    EXPECT_EQ(tembro.ExitCode(), 0);
    // One line at most about the bus, and that one names MPRIS.
    const QStringList about = tembro.Stderr().split('\n').filter(
        QRegularExpression("bus|mpris", QRegularExpression::CaseInsensitiveOption));
    EXPECT_LE(about.size(), 1) << about.join('\n').toStdString();
    for (const QString& line : about) EXPECT_TRUE(line.contains("MPRIS: ")) << line.toStdString();
  }
}

}  // namespace
}  // namespace tembro::apptest
