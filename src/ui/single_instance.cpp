/*
 * Lets one process listen on a Unix socket and later starts pass their files to it. Claim tries to
 * connect under a file lock: a taken message makes this start HandedOver, while a socket nobody
 * listens on is replaced and makes it First. Serve then reads connections through Qt notifiers on
 * the GUI thread, answers each complete message and has its files opened. Connections made between
 * Claim and Serve wait in the socket's queue. Close undoes both steps, and uses the device and
 * inode noted by Claim to recognise its own socket file.
 */
#include "ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "platform/quote.h"
#include "ui/handover.h"
#include "ui/main_ui.h"

namespace tembro::ui {
namespace {

// How long a second start waits for the running one's reply: it may itself
// still be starting (it listens before its window exists).
constexpr int kReplySeconds = 10;
// How long a connection may take to deliver a complete message.
constexpr int kMessageMilliseconds = 5000;

// Copies the text at once, as a later strerror call may overwrite it.
std::string errnoText(int err) {
  return std::strerror(err);
}

void warn(const std::string& text) {
  std::fprintf(stderr, "tembro: %s\n", text.c_str());
  std::fflush(stderr);
}

// Holds a file descriptor; closes it at the end of its scope.
class Fd {
 public:
  // Takes a negative value too, so the result of a failed open can be stored first and tested with
  // Get.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  // One byte must stay for the ending zero, which the cleared structure supplies. With the 108
  // bytes of Linux, a path of 107 passes and one of 108 does not.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// A runtime folder only this user can enter.
platform::Error checkPrivate(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return platform::FormatError("XDG_RUNTIME_DIR {}: {}", platform::Quote(dir), errnoText(errno));
  }
  // 077 covers all rights of group and others: mode 0700 passes, 0750 is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return platform::FormatError("XDG_RUNTIME_DIR {} is not a folder private to this user",
                                 platform::Quote(dir));
  }
  return {};
}

// PeerGone is a result and not an error, because Claim answers it with another attempt.
enum class Sent { Taken, PeerGone };

// Sends `message` on the connected `fd` and waits for the reply.
platform::Result<Sent> sendMessage(int fd, const std::string& message) {
  // The limit holds for each single send or recv call.
  const timeval timeout{kReplySeconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::size_t done = 0;
  while (done < message.size()) {
    // Without MSG_NOSIGNAL a peer that has closed would end this process with SIGPIPE; with it,
    // the call fails with EPIPE. A call may also take just part of the message, hence the loop.
    const ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return Sent::PeerGone;
    if (n < 0) return platform::FormatError("send: {}", errnoText(errno));
    done += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[16];
  // A stream may deliver the reply in pieces, so reading goes on until its full length is there.
  while (reply.size() < kHandoverReply.size()) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return platform::FormatError("no answer within {} seconds", kReplySeconds);
    }
    // The peer closed before the whole reply came, so the files do not count as taken.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return Sent::PeerGone;
    if (n < 0) return platform::FormatError("recv: {}", errnoText(errno));
    reply.append(buf, static_cast<std::size_t>(n));
  }
  if (reply != kHandoverReply) return platform::Error("an unexpected answer");
  return Sent::Taken;
}

// The receiving process may have another working folder, where a relative name would mean another
// file. A name that cannot be made absolute is sent as given.
std::vector<std::string> absolutePaths(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const std::string& f : files) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(f, ec);
    // Not normalised: "link/.." is not always the folder it seems to be.
    out.push_back(ec ? f : p.string());
  }
  return out;
}

// One connection being read on the GUI thread; ends itself.
struct Connection {
  int fd = -1;
  std::string bytes;
  QSocketNotifier* notifier = nullptr;

  // The timer and the read handler can both get here; the first call sets `fd` to -1 and a later
  // one does nothing.
  void End() {
    if (fd < 0) return;
    // Goes before the close: the number of a closed descriptor can be given out again, and the
    // notifier would then watch a stranger.
    notifier->setEnabled(false);
    ::close(fd);
    fd = -1;
    // End may run inside this notifier's own signal, so it cannot be deleted on the spot.
    notifier->deleteLater();
  }
};

// True when the peer of `fd` runs as this user.
bool sameUser(int fd) {
#ifdef SO_PEERCRED
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

void bringToFront(QWidget* window) {
  window->show();
  // Clears just the minimized bit, so a maximized window comes back maximized.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
}

}  // namespace

platform::Result<std::unique_ptr<SingleInstance>> SingleInstance::Claim(
    const std::vector<std::string>& files) {
  const SessionEnvironment env = CurrentSessionEnvironment();
  const std::string path = HandoverSocketPath(env);
  // The constructor is private, which std::make_unique could not reach.
  auto alone = [] { return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Alone)); };
  if (path.empty()) return alone();
  if (platform::Error err = checkPrivate(env.runtimeDir); err) {
    warn(err.Text() + ": running without the one-window rule");
    return alone();
  }
  sockaddr_un addr{};
  if (!fillAddress(path, addr)) {
    warn(fmt::format("the socket path {} is too long: running without the one-window rule",
                     platform::Quote(path)));
    return alone();
  }
  // Done before the role is known, so files that do not fit in a message are an error for a first
  // start too.
  auto message = EncodeHandover(absolutePaths(files));
  if (!message) return message.error();

  // The lock orders two starts at the same moment: one binds, the other then
  // connects to it.
  const std::string lockPath = path + ".lock";
  // Another round follows only when the peer closed before answering; every other outcome returns.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Held through connect, bind and listen. Otherwise another start could meet a socket that is
    // bound but not yet listening, be refused, and unlink it as stale. The descriptor's closing
    // frees the lock on every return.
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0 || ::flock(lock.Get(), LOCK_EX) != 0) {
      warn(fmt::format("cannot lock {}: {}: running without the one-window rule",
                       platform::Quote(lockPath), errnoText(errno)));
      return alone();
    }
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.Get() < 0) return platform::FormatError("socket: {}", errnoText(errno));
    const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
    if (::connect(sock.Get(), sa, sizeof addr) == 0) {
      ::flock(lock.Get(), LOCK_UN);
      // The lock is already free here, so other starts need not queue behind the wait for this
      // reply.
      auto sent = sendMessage(sock.Get(), *message);
      if (!sent) {
        return platform::FormatError("cannot hand the files to the running Tembro ({}): {}",
                                     platform::Quote(path), sent.error());
      }
      if (*sent == Sent::Taken) {
        return std::unique_ptr<SingleInstance>(new SingleInstance(Role::HandedOver));
      }
      // It was closing: try again, and become the first if it is gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const int connectErr = errno;
    // ECONNREFUSED means a socket file without a listener, ENOENT no file at all. Just these two
    // let this start become the first.
    if (connectErr != ECONNREFUSED && connectErr != ENOENT) {
      warn(fmt::format("cannot connect to {}: {}: running without the one-window rule",
                       platform::Quote(path), errnoText(connectErr)));
      return alone();
    }
    // Nobody listens: a socket file left by an instance that ended without
    // removing it goes.
    if (connectErr == ECONNREFUSED) (void)::unlink(path.c_str());
    // The socket file is thus created without rights for group and others. The mask belongs to the
    // whole process and is put back right after the bind.
    const mode_t oldMask = ::umask(077);
    const int bound = ::bind(sock.Get(), sa, sizeof addr);
    ::umask(oldMask);
    if (bound != 0 || ::listen(sock.Get(), 16) != 0) {
      warn(fmt::format("cannot listen on {}: {}: running without the one-window rule",
                       platform::Quote(path), errnoText(errno)));
      return alone();
    }
    struct stat st {};
    (void)::stat(path.c_str(), &st);
    std::unique_ptr<SingleInstance> first(new SingleInstance(Role::First));
    // Ownership moves to the object; without Release the socket would close on return.
    first->listenFd_ = sock.Release();
    first->path_ = path;
    first->dev_ = st.st_dev;
    first->ino_ = st.st_ino;
    return first;
  }
  return platform::FormatError("cannot hand the files to the running Tembro ({}): it keeps closing",
                               platform::Quote(path));
}

SingleInstance::~SingleInstance() {
  Close();
}

// May be called more than once: the second call finds no listening descriptor and returns.
void SingleInstance::Close() {
  // The notifiers go first; then the connections still open are closed.
  serving_.reset();
  if (listenFd_ < 0) return;
  struct stat st {};
  // Another start may have put its own socket at this path meanwhile; the numbers then differ and
  // its file stays.
  if (::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    (void)::unlink(path_.c_str());
  }
  ::close(listenFd_);
  listenFd_ = -1;
}

void SingleInstance::Serve(QWidget* window, std::function<void(const QStringList&)> open) {
  // A second call is ignored while the first is being served.
  if (role_ != Role::First || listenFd_ < 0 || serving_) return;
  // Parent of all the notifiers, so that deleting this one object ends them together.
  serving_ = std::make_unique<QObject>();
  (void)::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
  auto* incoming = new QSocketNotifier(listenFd_, QSocketNotifier::Read, serving_.get());
  QObject* serving = serving_.get();
  QObject::connect(incoming, &QSocketNotifier::activated, serving, [this, window, open] {
    // Non-blocking, so the read loop below ends with EAGAIN when the data runs out instead of
    // holding up the GUI thread.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!sameUser(fd)) {
      ::close(fd);
      return;
    }
    // Shared by the handlers below and freed when the last of them goes with the notifier.
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    conn->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, serving_.get());
    // A notifier deleted with `serving_` leaves its descriptor to be closed.
    QObject::connect(conn->notifier, &QObject::destroyed, [conn] {
      // After End this is already -1, which prevents a second close of a number that may be in use
      // again.
      if (conn->fd >= 0) ::close(conn->fd);
      conn->fd = -1;
    });
    // With the notifier as context, the timer's call is dropped if the connection ends earlier.
    QTimer::singleShot(kMessageMilliseconds, conn->notifier, [conn] { conn->End(); });
    QObject::connect(
        conn->notifier, &QSocketNotifier::activated, conn->notifier, [conn, window, open] {
          char buf[4096];
          ssize_t n = 0;
          while ((n = ::recv(conn->fd, buf, sizeof buf, 0)) > 0) {
            conn->bytes.append(buf, static_cast<std::size_t>(n));
            if (conn->bytes.size() > kMaxHandoverBytes) break;
          }
          // Zero is the peer's orderly end. EAGAIN, EINTR and EWOULDBLOCK just mean nothing more
          // for now.
          const bool closed =
              n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK);
          auto got = DecodeHandover(conn->bytes);
          if (!got || (!got->complete && closed)) return conn->End();
          // The rest is still to come: the bytes stay in `conn` and the next activation adds to
          // them, until the timer ends the wait.
          if (!got->complete) return;
          (void)::send(conn->fd, kHandoverReply.data(), kHandoverReply.size(), MSG_NOSIGNAL);
          conn->End();
          QStringList paths;
          for (const std::string& p : got->paths) {
            paths.push_back(QFile::decodeName(p.c_str()));
          }
          // Opening may show a dialog: not inside this notifier's call.
          QTimer::singleShot(0, window, [window, open, paths] {
            bringToFront(window);
            // A start without files sends an empty list, which just brings the window forward.
            if (!paths.isEmpty()) open(paths);
          });
        });
  });
}

}  // namespace tembro::ui
