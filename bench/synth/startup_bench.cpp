// Time from the start of the player to its window, with and without the
// built-in synthesizer (without: a preloaded shim keeps every audio driver
// from opening, so no SoundFont is loaded), and with it the time until the
// synthesizer is ready. Runs the real executable with the end-to-end test
// driver preloaded, alternating the two kinds of run; prints medians.
// Figures only, nothing asserted. Needs what the player needs (a MIDI layer:
// the private JACK server of scripts/test or scripts/lib.sh).
//   bench_startup [runs of each kind]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Times {
  double windowMs = -1;
  double readyMs = -1;  // synthesizer ready; -1 when not asked or never
};

// Reads lines until one starts with `prefix`; false after `ms`.
bool waitLine(QProcess& p, const QByteArray& prefix, int ms, QByteArray* line) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    while (p.canReadLine()) {
      *line = p.readLine();
      if (line->startsWith(prefix)) return true;
    }
    if (!p.waitForReadyRead(50) && p.state() == QProcess::NotRunning) return false;
  }
  return false;
}

Times runOnce(bool withSynth) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TEMBRO_APP_DRIVER", "1");
  env.insert("LANGUAGE", "en");
  QString preload = QStringLiteral(TEMBRO_APP_DRIVER);
  if (!withSynth) preload += ":" + QStringLiteral(TEMBRO_NO_AUDIO_SHIM);
  env.insert("LD_PRELOAD", preload);
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer t;
  t.start();
  p.start(QStringLiteral(TEMBRO_EXE), {});
  Times times;
  QByteArray line;
  if (!p.waitForStarted(10000) || !waitLine(p, "window ", 30000, &line)) {
    std::fprintf(stderr, "no window: %s\n", p.readAllStandardError().constData());
    p.kill();
    p.waitForFinished(5000);
    return times;
  }
  times.windowMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
  if (withSynth) {
    p.write("wait-output Built-in synthesizer\n");
    if (waitLine(p, "output Built-in synthesizer|", 30000, &line)) {
      times.readyMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
  }
  p.write("close\n");
  p.closeWriteChannel();
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(5000);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  std::vector<double> with, without, ready;
  runOnce(true);  // warm the caches
  for (int i = 0; i < runs; ++i) {
    const Times a = runOnce(true);
    const Times b = runOnce(false);
    std::printf("run %d: window %.0f ms with the synthesizer (ready at %.0f ms), %.0f ms without\n",
                i + 1, a.windowMs, a.readyMs, b.windowMs);
    if (a.windowMs >= 0) with.push_back(a.windowMs);
    if (a.readyMs >= 0) ready.push_back(a.readyMs);
    if (b.windowMs >= 0) without.push_back(b.windowMs);
  }
  std::printf(
      "median of %d runs: window after %.0f ms with the built-in synthesizer, %.0f ms "
      "without; the synthesizer ready after %.0f ms\n",
      runs, median(with), median(without), median(ready));
  return 0;
}
