/*
 * Launches the program as a child process with a driver library preloaded, then exchanges text
 * lines with it over standard input and output. Output goes through readLine into lines_, a full
 * transcript, while next_ marks how far WaitLine and Command have consumed it; standard error
 * gathers separately in err_. The free functions below build on Command to time a reply, poll the
 * status line or close the window. Start must come before any exchange, and WaitExit last, since
 * it closes the child's input.
 */
#include "tembro_process.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace tembro::apptest {
namespace {

// Keeps one QCoreApplication alive around the whole test run. QCoreApplication holds references to
// argc and argv, so both are members, declared ahead of app_ and therefore destroyed after it.
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[9] = "app_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

// Registered during static initialization, before the tests run; GoogleTest takes ownership of the
// object and deletes it.
[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

// A configuration folder of its own for each environment made: the program
// remembers its settings there, and one test's must not reach another's
// (nor the user's own). Removed when the test program ends. Its settings
// name the tests' SoundFont (tests/support/test_paths.h), so that the
// program sounds the same on every machine.
QString FreshConfigFolder() {
  // Static, so the folders outlive the processes using them; each QTemporaryDir deletes its folder
  // when the vector is destroyed at exit.
  static std::vector<std::unique_ptr<QTemporaryDir>> folders;
  folders.push_back(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tembro-config-XXXXXX"));
  const QString dir = folders.back()->path();
  const std::string font = tembro::support::OptionalTestPath("TEMBRO_TEST_SOUNDFONT");
  if (!font.empty()) {
    QDir().mkpath(dir + "/tembro");
    QFile f(dir + "/tembro/settings.ini");
    if (f.open(QIODevice::WriteOnly)) {
      f.write("[General]\nformat=1\n\n[sound]\nsoundFont=" + QByteArray::fromStdString(font) +
              "\n");
    }
  }
  return dir;
}

// Each call makes another configuration folder, so two processes share settings only if they are
// given the same returned object.
QProcessEnvironment HeadlessEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", FreshConfigFolder());
  return env;
}

TembroProcess::TembroProcess(QProcessEnvironment env) {
  QString preload = QString::fromStdString(tembro::support::TestPath("TEMBRO_TEST_DRIVER_LIB"));
  // The sanitizer runtime (in a build with AddressSanitizer) must come first
  // among the preloaded libraries.
  const std::string asan = tembro::support::OptionalTestPath("TEMBRO_TEST_ASAN_RUNTIME");
  // LD_PRELOAD is a colon-separated list loaded in order; with all three parts present it reads
  // runtime:driver:caller's libraries.
  if (!asan.empty()) preload = QString::fromStdString(asan) + ":" + preload;
  // Libraries the caller preloads come after the driver.
  const QString more = env.value(QStringLiteral("LD_PRELOAD"));
  if (!more.isEmpty()) preload += ":" + more;
  env.insert("LD_PRELOAD", preload);
  env.insert("TEMBRO_APP_DRIVER", "1");
  proc_.setProcessEnvironment(env);
  // TEMBRO_E2E_EXE runs another build of the program (figures before and
  // after a change); the tests' expectations are this build's.
  const QString other = env.value(QStringLiteral("TEMBRO_E2E_EXE"));
  proc_.setProgram(other.isEmpty()
                       ? QString::fromStdString(tembro::support::TestPath("TEMBRO_TEST_EXE"))
                       : other);
}

// A test that returns early on a failed assertion may leave the child running, so it is killed and
// reaped here.
TembroProcess::~TembroProcess() {
  if (proc_.state() != QProcess::NotRunning) {
    proc_.kill();
    proc_.waitForFinished(10000);
  }
}

bool TembroProcess::Start(const QStringList& arguments) {
  proc_.setArguments(arguments);
  proc_.start();
  return proc_.waitForStarted(10000);
}

// Appends one complete line to lines_, or returns false on timeout or when the process has ended
// with no full line left.
bool TembroProcess::readLine(std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!proc_.canReadLine()) {
    err_ += proc_.readAllStandardError();
    const auto left = timeout.count() - timer.elapsed();
    if (left <= 0) return false;
    // Waits in slices of at most 200 ms, so standard error is collected between them: with 450 ms
    // left it waits 200 first. A false result may mean just an expired slice, hence the check that
    // the process has ended, and a last look for a line that arrived with the exit.
    if (!proc_.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 200))) &&
        proc_.state() == QProcess::NotRunning && !proc_.canReadLine()) {
      return false;
    }
  }
  lines_ << QString::fromUtf8(proc_.readLine()).chopped(1);
  return true;
}

// Lines that don't match are consumed too, so a later WaitLine won't find them, though Lines()
// still holds them. The timeout covers the whole search, not each line.
QString TembroProcess::WaitLine(const QString& prefix, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (true) {
    while (next_ < lines_.size()) {
      const QString line = lines_[next_++];
      if (line.startsWith(prefix)) return line;
    }
    const auto left = std::chrono::milliseconds(timeout.count() - timer.elapsed());
    if (left.count() <= 0 || !readLine(left)) return QString();
  }
}

QStringList TembroProcess::Command(const QString& line, std::chrono::milliseconds timeout) {
  // Skips lines read earlier but not consumed, so that they aren't taken for replies to this
  // command.
  next_ = lines_.size();
  proc_.write((line + "\n").toUtf8());
  proc_.waitForBytesWritten(5000);
  // Only the first word is echoed in the end marker: "open a.mid" is finished by "done open".
  const QString done = "done " + line.section(' ', 0, 0);
  QElapsedTimer timer;
  timer.start();
  QStringList replies;
  while (true) {
    while (next_ < lines_.size()) {
      const QString reply = lines_[next_++];
      if (reply == done) return replies;
      replies << reply;
    }
    const auto left = std::chrono::milliseconds(timeout.count() - timer.elapsed());
    // Replies gathered before a timeout are dropped, so an empty list can mean either no answer or
    // a command that printed nothing.
    if (left.count() <= 0 || !readLine(left)) return {};
  }
}

bool TembroProcess::WaitExit(std::chrono::milliseconds timeout) {
  proc_.closeWriteChannel();
  // waitForFinished returns false for a process that has already ended, so the state is tested
  // first. Output still buffered is then moved to lines_, making Lines() complete up to the last
  // full line.
  const bool ended = proc_.state() == QProcess::NotRunning ||
                     proc_.waitForFinished(static_cast<int>(timeout.count()));
  while (proc_.canReadLine()) lines_ << QString::fromUtf8(proc_.readLine()).chopped(1);
  return ended;
}

double TembroProcess::CpuSeconds() const {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(proc_.processId()));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  // The command name may itself contain spaces or parentheses, so splitting starts after the last
  // one. f[0] is then the state, the third field of the file, which puts utime (14th) at f[11] and
  // stime (15th) at f[12], both in clock ticks.
  const QByteArray line = stat.readAll();
  // The fields after the command name, which is in parentheses.
  const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (f.size() < 13) return -1;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (f[11].toDouble() + f[12].toDouble()) / ticks;  // utime, stime
}

QString TembroProcess::Stderr() {
  // Raw bytes are accumulated and decoded as a whole, so a UTF-8 character split between two reads
  // stays intact.
  err_ += proc_.readAllStandardError();
  return QString::fromUtf8(err_);
}

Timed Tap(TembroProcess& p, const QString& cmd) {
  QElapsedTimer t;
  t.start();
  Timed r;
  r.replies = p.Command(cmd, std::chrono::seconds(20));
  // Includes the round trip through the pipes; nanoseconds are divided to keep fractions of a
  // millisecond. A command that times out shows no replies and roughly 20000 ms.
  r.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  return r;
}

QString StatusLine(TembroProcess& p) {
  const QStringList r = p.Command("statusline");
  return r.size() == 1 ? r[0].mid(QStringLiteral("statusline ").size()) : QStringLiteral("?");
}

QString WaitStatusLine(TembroProcess& p, const QString& want, std::chrono::milliseconds limit) {
  QElapsedTimer t;
  t.start();
  QString seen;
  // The limit is checked only between polls, so one slow answer can overrun it; a limit of zero
  // returns an empty string without asking.
  while (t.elapsed() < limit.count()) {
    seen = StatusLine(p);
    if (seen == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return seen;
}

QStringList StatusLines(TembroProcess& p) {
  const QStringList r = p.Command("statuslines");
  if (r.size() != 1 || !r[0].startsWith("statuslines ")) return {};
  const QString all = r[0].mid(static_cast<qsizetype>(std::strlen("statuslines ")));
  // Splitting an empty string would give one empty text, not an empty list. "statuslines a|b"
  // yields "a" and "b".
  return all.isEmpty() ? QStringList{} : all.split('|');
}

QStringList WaitStatusLines(TembroProcess& p, qsizetype skip, const QStringList& want,
                            std::chrono::milliseconds limit) {
  QElapsedTimer t;
  t.start();
  QStringList after;
  for (;;) {
    after = StatusLines(p).mid(skip);
    // Order and repeats don't matter: one occurrence satisfies every equal entry of want. The
    // check runs at least once, even with a limit of zero.
    const bool all =
        std::all_of(want.begin(), want.end(), [&](const QString& w) { return after.contains(w); });
    if (all || t.elapsed() >= limit.count()) return after;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void ExpectCloseEndsIt(TembroProcess& p, const char* what, std::chrono::milliseconds quick,
                       std::chrono::milliseconds limit) {
  QElapsedTimer closing;
  closing.start();
  // The result is ignored because the program may end before it confirms the command; the exit
  // itself is what counts.
  p.Command("close", limit);
  // A failed ASSERT returns from this function only, so the caller carries on with the process
  // possibly still running.
  ASSERT_TRUE(p.WaitExit(limit)) << what << ": still running " << limit.count()
                                 << " ms after the close";
  std::printf("%s: close to exit %lld ms\n", what, static_cast<long long>(closing.elapsed()));
  EXPECT_LT(closing.elapsed(), quick.count()) << what;
  EXPECT_FALSE(p.CrashExit()) << what;
  EXPECT_EQ(p.ExitCode(), 0) << what << ": " << p.Stderr().toStdString();
}

}  // namespace tembro::apptest
