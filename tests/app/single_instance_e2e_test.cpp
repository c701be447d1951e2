// One Tembro per session, through the real program: a second start hands its
// files to the running window over the socket in XDG_RUNTIME_DIR and ends.
// The one-instance rule is forced on under the offscreen platform here.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <QElapsedTimer>
#include <QProcess>

#include "support/require.h"
#include "support/smf_writer.h"
#include "tembro_process.h"

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A private runtime folder with two files of a minute each, and the
// environment that runs Tembro with the one-instance rule in that folder.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
      TEMBRO_SKIP_OR_FAIL("JACK_DEFAULT_SERVER is not set: run through scripts/test");
    }
    char tmpl[] = "/tmp/tembro-single-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    const auto minute = support::SmfOf({{0, {0x90, 60, 100}}, {60000, {0x80, 60, 0}}});
    support::WriteFile(dir_ + "/a.mid", minute);
    support::WriteFile(dir_ + "/b.mid", minute);
    env_ = HeadlessEnvironment();
    env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_));
    env_.insert("TEMBRO_SINGLE_INSTANCE", "1");
    env_.remove("DISPLAY");
    env_.remove("WAYLAND_DISPLAY");
    socket_ = dir_ + "/tembro-none.socket";
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs a second start with `args` in the runtime folder as its working
  // folder, and returns its exit status (-1 when it did not end normally).
  // Its MIDI layer is a JACK server that does not exist: were it to open the
  // player, it would end with status 1.
  int SecondStart(const QStringList& args) {
    QProcess second;
    QProcessEnvironment env = env_;
    env.insert("JACK_DEFAULT_SERVER", "tembro-no-such-server");
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QString::fromStdString(dir_));
    second.setProgram(QStringLiteral(TEMBRO_EXE));
    second.setArguments(args);
    QElapsedTimer timer;
    timer.start();
    second.start();
    if (!second.waitForFinished(30000)) {  // a hang guard, not a measure
      second.kill();
      second.waitForFinished(5000);
      ADD_FAILURE() << "the second start did not end";
      return -1;
    }
    std::printf("a second start with %lld files ended after %lld ms\n",
                static_cast<long long>(args.size()), static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(second.readAllStandardError().toStdString(), "");
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
  }

  // Waits until the window's state line starts with `prefix`; the last line
  // it read otherwise.
  static QString WaitState(TembroProcess& p, const QString& prefix) {
    QString state;
    for (int i = 0; i < 300; ++i) {
      const QStringList replies = p.Command("state");
      state = replies.isEmpty() ? QString() : replies.front();
      if (state.startsWith(prefix)) break;
      std::this_thread::sleep_for(100ms);
    }
    return state;
  }

  std::string dir_;
  std::string socket_;
  QProcessEnvironment env_;
};

// A socket file left by an instance that ended without removing it: the next
// start listens in its place, and a later start hands its files over.
TEST_F(SingleInstanceTest, AStaleSocketDoesNotStopAStartAndASecondStartHandsOver) {
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::is_socket(socket_));
  }
  TembroProcess first(env_);
  ASSERT_TRUE(first.Start());
  ASSERT_FALSE(first.WaitLine("window ", 30s).isEmpty()) << first.Stderr().toStdString();
  const QStringList empty = first.Command("state");
  ASSERT_EQ(empty.size(), 1);

  // Without files: only to the front; nothing opens.
  EXPECT_EQ(SecondStart({}), 0);
  EXPECT_EQ(first.Command("state").join(" / ").toStdString(), empty.front().toStdString());

  // Relative names, from another working folder: the first file plays.
  EXPECT_EQ(SecondStart({"a.mid", "b.mid"}), 0);
  const QString state = WaitState(first, "state Play|0|1|1|a.mid (");
  EXPECT_TRUE(state.startsWith("state Play|0|1|1|a.mid (")) << state.toStdString();
  EXPECT_EQ(first.Command("message").join(" / ").toStdString(), "message none");

  first.Command("close");
  EXPECT_TRUE(first.WaitExit(30s));
  EXPECT_EQ(first.ExitCode(), 0) << first.Stderr().toStdString();
  EXPECT_FALSE(std::filesystem::exists(socket_)) << "the socket file stays after the end";
}

// What is not a complete hand-over is dropped unanswered: the window keeps
// what it plays, shows no dialog, and still takes a real hand-over after it.
TEST_F(SingleInstanceTest, GarbageOnTheSocketChangesNothing) {
  TembroProcess first(env_);
  ASSERT_TRUE(first.Start({QString::fromStdString(dir_ + "/a.mid")}));
  ASSERT_FALSE(first.WaitLine("window ", 30s).isEmpty()) << first.Stderr().toStdString();
  const QString playing = "state Play|0|1|1|a.mid (";
  ASSERT_TRUE(WaitState(first, playing).startsWith(playing));

  const std::string header = "tembro-open 1\n";
  const std::string b = dir_ + "/b.mid";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"another protocol", "GET / HTTP/1.0\r\n\r\n"},
      {"a relative path", header + "b.mid\0\0"s},
      {"the connection ends before the list does", header + b + "\0"s},
      {"bytes after the end of the list", header + b + "\0\0junk"s},
      {"a path longer than a path can be", header + "/" + std::string(5000, 'x') + "\0\0"s},
      {"more bytes than a hand-over may have", header + std::string(2 << 20, '/')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const timeval guard{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    // The receiver may hang up before all is sent (the bound).
    for (std::size_t done = 0; done < c.bytes.size();) {
      const ssize_t n = ::send(fd, c.bytes.data() + done, c.bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[64];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(WaitState(first, playing).startsWith(playing));
    EXPECT_EQ(first.Command("message").join(" / ").toStdString(), "message none");
  }

  EXPECT_EQ(SecondStart({QString::fromStdString(b)}), 0);
  const QString state = WaitState(first, "state Play|0|1|1|b.mid (");
  EXPECT_TRUE(state.startsWith("state Play|0|1|1|b.mid (")) << state.toStdString();

  first.Command("close");
  EXPECT_TRUE(first.WaitExit(30s));
  EXPECT_EQ(first.ExitCode(), 0) << first.Stderr().toStdString();
}

}  // namespace
}  // namespace tembro::apptest
