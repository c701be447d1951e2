// One Tembro per session, through the real program: a second start hands its
// files to the running window over the socket in XDG_RUNTIME_DIR and ends.
// The one-instance rule is forced on under the offscreen platform here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include "support/require.h"
#include "support/smf_writer.h"
#include "support/test_paths.h"
#include "tembro_process.h"

namespace tembro::apptest {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The processes among `pids` that /proc/locks shows waiting for a lock on
// the file with inode `ino`.
std::set<qint64> WaitingForLock(ino_t ino, const std::set<qint64>& pids) {
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(ino);
  std::set<qint64> waiting;
  std::string line;
  while (std::getline(locks, line)) {
    // "1: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"
    std::istringstream words(line);
    std::string id, arrow, kind, advisory, access, file;
    qint64 pid = 0;
    if (!(words >> id >> arrow >> kind >> advisory >> access >> pid >> file)) continue;
    const bool thisFile = file.size() > inode.size() &&
                          file.compare(file.size() - inode.size(), inode.size(), inode) == 0;
    if (arrow == "->" && thisFile && pids.count(pid) != 0) waiting.insert(pid);
  }
  return waiting;
}

// A connection to the socket at `path`, with `guard` as the bound of every
// send and receive on it; -1 when it cannot connect.
int ConnectTo(const std::string& path, std::chrono::seconds guard) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval bound{static_cast<time_t>(guard.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The names in `folder` that begin with "tembro": the socket, its lock, or a
// name cut short from them. (Other libraries keep files of their own there.)
std::vector<std::string> TembroFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tembro", 0) == 0) names.push_back(name);
  }
  return names;
}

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

  // How a start without the test driver ended: its exit status (-1 when it
  // did not end normally) and what it wrote on standard error.
  struct Ended {
    int status = -1;
    std::string stderrText;
  };

  // Runs a second start with `args` in the runtime folder as its working
  // folder, and returns its exit status (-1 when it did not end normally).
  // Its MIDI layer is a JACK server that does not exist: were it to open the
  // player, it would end with status 1.
  int SecondStart(const QStringList& args) {
    const Ended ended = RunStart(env_, args);
    EXPECT_EQ(ended.stderrText, "");
    return ended.status;
  }

  // As SecondStart, in the environment `base`; says what it wrote on
  // standard error.
  Ended RunStart(const QProcessEnvironment& base, const QStringList& args) {
    QProcess second;
    QProcessEnvironment env = base;
    env.insert("JACK_DEFAULT_SERVER", "tembro-no-such-server");
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QString::fromStdString(dir_));
    second.setProgram(QString::fromStdString(tembro::support::TestPath("TEMBRO_TEST_EXE")));
    second.setArguments(args);
    QElapsedTimer timer;
    timer.start();
    second.start();
    if (!second.waitForFinished(30000)) {  // a hang guard, not a measure
      second.kill();
      second.waitForFinished(5000);
      ADD_FAILURE() << "the second start did not end";
      return {};
    }
    std::printf("a second start with %lld files ended after %lld ms\n",
                static_cast<long long>(args.size()), static_cast<long long>(timer.elapsed()));
    return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1,
            second.readAllStandardError().toStdString()};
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

// Two starts at the same moment: the lock on the socket's ".lock" file lets
// one at a time look for a running Tembro. Both wait while the lock is held
// (here by the test, as by a third start in the middle of its look); freed,
// one of them listens and the other hands its file over to it.
TEST_F(SingleInstanceTest, TwoStartsAtTheSameMomentMakeOneWindowAndOneHandOver) {
  const std::string lockPath = socket_ + ".lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0) << std::strerror(errno);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0) << std::strerror(errno);
  struct stat lockFile {};
  ASSERT_EQ(::fstat(lock, &lockFile), 0);

  const QStringList files[2] = {{QString::fromStdString(dir_ + "/a.mid")},
                                {QString::fromStdString(dir_ + "/b.mid")}};
  TembroProcess a(env_);
  TembroProcess b(env_);
  ASSERT_TRUE(a.Start(files[0]));
  ASSERT_TRUE(b.Start(files[1]));
  const std::set<qint64> both = {a.Pid(), b.Pid()};
  QElapsedTimer waited;
  waited.start();
  std::set<qint64> waiting;
  while ((waiting = WaitingForLock(lockFile.st_ino, both)) != both && waited.elapsed() < 30000) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(waiting, both) << "the starts did not wait for the lock another start holds";
  EXPECT_FALSE(std::filesystem::exists(socket_)) << "a start listened while the lock was held";
  ASSERT_EQ(::flock(lock, LOCK_UN), 0);
  ::close(lock);

  // The one that hands over ends before a window; the other shows its own.
  const QString windows[2] = {a.WaitLine("window ", 30s), b.WaitLine("window ", 30s)};
  ASSERT_NE(windows[0].isEmpty(), windows[1].isEmpty())
      << (windows[0].isEmpty() ? "no window at all" : "two windows") << "\nfirst start:\n"
      << a.Stderr().toStdString() << "\nsecond start:\n"
      << b.Stderr().toStdString();
  const int winner = windows[0].isEmpty() ? 1 : 0;
  TembroProcess& running = winner == 0 ? a : b;
  TembroProcess& handed = winner == 0 ? b : a;
  ASSERT_TRUE(handed.WaitExit(30s));
  EXPECT_EQ(handed.ExitCode(), 0);
  EXPECT_EQ(handed.Stderr().toStdString(), "");
  EXPECT_TRUE(std::filesystem::is_socket(socket_));

  // The running window plays its own file, then the one handed over.
  const QString name = QFileInfo(files[1 - winner].front()).fileName();
  const QString state = WaitState(running, "state Play|0|1|1|" + name + " (");
  EXPECT_TRUE(state.startsWith("state Play|0|1|1|" + name + " (")) << state.toStdString();
  EXPECT_EQ(running.Command("message").join(" / ").toStdString(), "message none");

  running.Command("close");
  EXPECT_TRUE(running.WaitExit(30s));
  EXPECT_EQ(running.ExitCode(), 0) << running.Stderr().toStdString();
  EXPECT_FALSE(std::filesystem::exists(socket_)) << "the socket file stays after the end";
}

// A runtime folder that others may enter or that is another user's, and one
// whose socket path does not fit in a socket address: each start says so on
// standard error and runs on its own, with no socket (nor one of a name cut
// short) in the folder. A second start then does not hand over: it opens a
// player of its own (and, with no MIDI layer, ends with status 1).
TEST_F(SingleInstanceTest, ARuntimeFolderUnfitForTheSocketLeavesEveryStartOnItsOwn) {
  // A folder whose path fits in a socket address, with room for 7 more
  // bytes: the socket's path in it does not.
  const std::string longName(sizeof(sockaddr_un{}.sun_path) - 8 - dir_.size() - 1, 'r');
  struct Case {
    const char* what;
    std::string folder;
    mode_t mode;
    bool otherOwner;
    std::string said;  // the line on standard error, less "tembro: "
  };
  const std::string notPrivate =
      " is not a folder private to this user: running without the one-window rule";
  const std::string tooLong = ": running without the one-window rule";
  std::vector<Case> cases = {
      {"open to everyone", dir_ + "/everyone", 0777, false,
       "XDG_RUNTIME_DIR \"" + dir_ + "/everyone\"" + notPrivate},
      {"open to the group", dir_ + "/group", 0750, false,
       "XDG_RUNTIME_DIR \"" + dir_ + "/group\"" + notPrivate},
      {"a socket path too long", dir_ + "/" + longName, 0700, false,
       "the socket path \"" + dir_ + "/" + longName + "/tembro-none.socket\" is too long" +
           tooLong},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's", dir_ + "/other", 0700, true,
                     "XDG_RUNTIME_DIR \"" + dir_ + "/other\"" + notPrivate});
  } else {
    std::printf("not root: a folder of another user cannot be made here\n");
  }
  const QString b = QString::fromStdString(dir_ + "/b.mid");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::mkdir(c.folder.c_str(), 0700), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(c.folder.c_str(), 65534, 65534), 0) << std::strerror(errno);
    }
    QProcessEnvironment env = env_;
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(c.folder));
    // Nothing one case's window was left with opens in the next.
    env.insert("XDG_CONFIG_HOME", FreshConfigFolder());

    TembroProcess first(env);
    ASSERT_TRUE(first.Start());
    ASSERT_FALSE(first.WaitLine("window ", 30s).isEmpty()) << first.Stderr().toStdString();
    EXPECT_TRUE(first.Stderr().contains(QString::fromStdString("tembro: " + c.said + "\n")))
        << first.Stderr().toStdString();
    EXPECT_EQ(TembroFiles(c.folder), std::vector<std::string>{});

    const Ended second = RunStart(env, {b});
    EXPECT_EQ(second.status, 1) << second.stderrText;
    EXPECT_NE(second.stderrText.find("tembro: " + c.said + "\n"), std::string::npos)
        << second.stderrText;
    EXPECT_NE(second.stderrText.find("MIDI init failed"), std::string::npos) << second.stderrText;
    const QStringList state = first.Command("state");
    ASSERT_EQ(state.size(), 1);
    EXPECT_TRUE(state[0].startsWith("state Play|0|0|0|")) << "the file went to the first window";

    first.Command("close");
    EXPECT_TRUE(first.WaitExit(30s));
    EXPECT_EQ(first.ExitCode(), 0) << first.Stderr().toStdString();
    EXPECT_EQ(TembroFiles(c.folder), std::vector<std::string>{});
  }
}

// Connections that send nothing, or stop halfway through a message: the
// running window drops each of them some 5 s after it came, and meanwhile
// answers its user and takes a hand-over as usual; so it does after.
TEST_F(SingleInstanceTest, AConnectionThatSendsNothingIsDroppedAtItsDeadline) {
  TembroProcess first(env_);
  ASSERT_TRUE(first.Start({QString::fromStdString(dir_ + "/a.mid")}));
  ASSERT_FALSE(first.WaitLine("window ", 30s).isEmpty()) << first.Stderr().toStdString();
  ASSERT_TRUE(WaitState(first, "state Play|0|1|1|a.mid (").startsWith("state Play|0|1|1|a.mid ("));

  // More than the socket's backlog of 16, half of them silent.
  const std::string half = "tembro-open 1\n" + dir_ + "/b.m";
  struct Silent {
    int fd = -1;
    QElapsedTimer since;
    qint64 droppedAfter = -1;  // ms
  };
  std::vector<Silent> silent(20);
  for (std::size_t i = 0; i < silent.size(); ++i) {
    silent[i].fd = ConnectTo(socket_, 30s);
    ASSERT_GE(silent[i].fd, 0) << std::strerror(errno);
    silent[i].since.start();
    if (i % 2 == 1) {
      ASSERT_EQ(::send(silent[i].fd, half.data(), half.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(half.size()));
    }
  }

  // While they wait: the window answers at once, and a hand-over goes through.
  const QStringList state = first.Command("state", 5s);
  ASSERT_EQ(state.size(), 1) << "the window did not answer within 5 s";
  EXPECT_TRUE(state[0].startsWith("state Play|0|1|1|a.mid (")) << state[0].toStdString();
  EXPECT_EQ(SecondStart({QString::fromStdString(dir_ + "/b.mid")}), 0);
  EXPECT_TRUE(WaitState(first, "state Play|0|1|1|b.mid (").startsWith("state Play|0|1|1|b.mid ("));

  // Each ends without a reply, once its deadline has passed.
  QElapsedTimer guard;
  guard.start();
  std::size_t open = silent.size();
  while (open > 0 && guard.elapsed() < 30000) {
    std::vector<pollfd> fds;
    for (const Silent& c : silent) {
      if (c.droppedAfter < 0) fds.push_back({c.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (Silent& c : silent) {
      for (const pollfd& p : fds) {
        if (p.fd != c.fd || p.revents == 0) continue;
        char buf[16];
        EXPECT_EQ(::recv(c.fd, buf, sizeof buf, 0), 0) << "an answer, or no end";
        c.droppedAfter = c.since.elapsed();
        --open;
      }
    }
  }
  qint64 soonest = -1;
  qint64 latest = -1;
  for (const Silent& c : silent) {
    if (c.droppedAfter < 0) continue;
    soonest = soonest < 0 ? c.droppedAfter : std::min(soonest, c.droppedAfter);
    latest = std::max(latest, c.droppedAfter);
  }
  std::printf("%zu connections dropped after %lld to %lld ms\n", silent.size() - open,
              static_cast<long long>(soonest), static_cast<long long>(latest));
  for (std::size_t i = 0; i < silent.size(); ++i) {
    SCOPED_TRACE(i % 2 == 0 ? "silent" : "half a message");
    EXPECT_GE(silent[i].droppedAfter, 0) << "still open after 30 s";
    if (silent[i].droppedAfter >= 0) {
      EXPECT_GE(silent[i].droppedAfter, 4500) << "dropped before its deadline";
      EXPECT_LE(silent[i].droppedAfter, 10000) << "dropped long after its deadline";
    }
    ::close(silent[i].fd);
  }

  EXPECT_EQ(SecondStart({QString::fromStdString(dir_ + "/a.mid")}), 0);
  EXPECT_TRUE(WaitState(first, "state Play|0|1|1|a.mid (").startsWith("state Play|0|1|1|a.mid ("));
  EXPECT_EQ(first.Command("message").join(" / ").toStdString(), "message none");

  first.Command("close");
  EXPECT_TRUE(first.WaitExit(30s));
  EXPECT_EQ(first.ExitCode(), 0) << first.Stderr().toStdString();
}

}  // namespace
}  // namespace tembro::apptest
