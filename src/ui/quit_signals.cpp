#include "ui/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

namespace tembro::ui {
namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  // A full pipe already holds a wake-up; losing this one changes nothing.
  (void)!::write(pipeFds[0], &byte, 1);
  errno = saved;
}

}  // namespace

bool CloseOnSignals(QWidget* window) {
  if (pipeFds[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) {
    return false;
  }
  auto* notifier =
      new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, QCoreApplication::instance());
  QPointer<QWidget> target(window);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [target] {
    char buf[16];
    while (::read(pipeFds[1], buf, sizeof buf) > 0) {
    }
    // The close intercept stops playback; a dialog left open would keep its
    // own loop running, so every loop is told to end as well.
    if (target) target->close();
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = &onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  bool ok = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
  return ok;
}

}  // namespace tembro::ui
