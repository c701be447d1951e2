// The time from starting `tembro` to its end when a Tembro already runs in
// the session: this program listens as the running one (offscreen, in a
// runtime folder of its own, the one-instance rule forced on) and starts the
// real executable again and again without files, so that it only hands over.
// For comparison, the same for `tembro --version`, which ends before any of
// it: the cost of starting the process at all.
//
//   bench_handover [--runs=N]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include "ui/single_instance.h"

namespace {

// Wall time of each run in milliseconds; empty when a run failed.
std::vector<double> timeStarts(const QStringList& args, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    QProcess p;
    p.setProgram(QStringLiteral(TEMBRO_EXE));
    p.setArguments(args);
    QElapsedTimer t;
    t.start();
    // This process must go on answering while the run lasts.
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    p.start();
    loop.exec();
    if (p.state() != QProcess::NotRunning || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
      std::fprintf(stderr, "run %d of tembro %s failed: %s\n", i,
                   args.join(' ').toUtf8().constData(), p.readAllStandardError().constData());
      p.kill();
      p.waitForFinished(5000);
      return {};
    }
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

void report(const char* what, const std::vector<double>& ms) {
  if (ms.empty()) return;
  std::printf("%-34s %3zu runs: min %6.1f ms, median %6.1f ms, max %6.1f ms\n", what, ms.size(),
              ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(a.c_str() + 7));
  }
  char tmpl[] = "/tmp/tembro-bench-handover-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  ::chmod(dir.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("TEMBRO_SINGLE_INSTANCE", "1", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");

  auto claimed = tembro::ui::SingleInstance::Claim({});
  if (!claimed || (*claimed)->GetRole() != tembro::ui::SingleInstance::Role::First) {
    std::fprintf(stderr, "could not listen in %s\n", dir.c_str());
    return 1;
  }
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QWidget window;
  window.show();
  // The files handed over are not opened: only the hand-over is measured.
  (*claimed)->Serve(&window, [](const QStringList&) {});

  // The starts run from a timer so that this process answers them.
  int status = 0;
  QMetaObject::invokeMethod(
      &app,
      [&] {
        const auto version = timeStarts({"--version"}, runs);
        const auto handover = timeStarts({}, runs);
        report("tembro --version (process start)", version);
        report("tembro, handing over", handover);
        status = version.empty() || handover.empty() ? 1 : 0;
        app.quit();
      },
      Qt::QueuedConnection);
  app.exec();
  (*claimed)->Close();
  std::filesystem::remove_all(dir);
  return status;
}
