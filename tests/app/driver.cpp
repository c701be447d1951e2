// Loaded into the real tembro executable with LD_PRELOAD by the end-to-end
// tests, when TEMBRO_APP_DRIVER=1. It works the window from inside the
// process, as a user would, and speaks a line protocol:
//   stdout: "loaded" (library loaded), "app" (application object created),
//           "window <name>|<version>|<desktop id>|<icon sizes>|<title>|<w>x<h>",
//           then one reply per command, ending with "done <command>".
//   stdin:  open <path>   tap Open, choose <path> in the file dialog
//           play | pause | stop   tap the button
//           key <name>    press a key on the window (Home, Left, Right, Space, S, L)
//           wait-stopped  wait until playback has run out
//           wait-progress wait until the progress bar has moved
//           state         report the controls
//           shot <path>   save what the screen shows of the window as PNG
//           close         ask the window to close (as its close button does)
// Replies: "state <play text>|<play>|<pause>|<stop>|<label>|<bar caption>|<time>",
//          "error <message box text>", "fail <what>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include "ui/main_ui.h"

namespace {

bool enabled() {
  const char* v = std::getenv("TEMBRO_APP_DRIVER");
  return v != nullptr && std::string(v) == "1";
}

void say(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

[[maybe_unused]] const bool kLoaded = [] {
  if (enabled()) say("loaded");
  return true;
}();

QMainWindow* mainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<QMainWindow*>(w); m != nullptr && m->isVisible()) return m;
  }
  return nullptr;
}

template <class T>
T* control(const char* name) {
  QMainWindow* w = mainWindow();
  return w == nullptr ? nullptr : w->findChild<T*>(name);
}

QString state() {
  auto* play = control<QPushButton>(tembro::ui::kPlayButton);
  auto* pause = control<QPushButton>(tembro::ui::kPauseButton);
  auto* stop = control<QPushButton>(tembro::ui::kStopButton);
  auto* label = control<QLabel>(tembro::ui::kStatusLabel);
  auto* bar = control<QProgressBar>(tembro::ui::kProgressBar);
  auto* time = control<QLabel>(tembro::ui::kTimeLabel);
  if (!play || !pause || !stop || !label || !bar || !time) return "fail controls";
  return QStringLiteral("state %1|%2|%3|%4|%5|%6|%7")
      .arg(play->text())
      .arg(play->isEnabled())
      .arg(pause->isEnabled())
      .arg(stop->isEnabled())
      .arg(label->text(), bar->text(), time->text());
}

QMessageBox* visibleMessageBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) return b;
  }
  return nullptr;
}

bool tap(const char* name) {
  auto* b = control<QPushButton>(name);
  if (b == nullptr) return false;
  QTest::mouseClick(b, Qt::LeftButton);
  return true;
}

void openFile(const QString& path) {
  if (!tap(tembro::ui::kOpenButton)) return say("fail open button");
  QFileDialog* dialog = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) dialog = d;
        }
        return dialog != nullptr;
      },
      10000);
  if (dialog == nullptr) return say("fail no file dialog");
  const QFileInfo info(path);
  dialog->setDirectory(info.absolutePath());
  dialog->selectFile(info.fileName());
  auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  if (buttons == nullptr || buttons->button(QDialogButtonBox::Open) == nullptr) {
    return say("fail no Open button in the dialog");
  }
  QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
  if (QMessageBox* box = visibleMessageBox()) {
    say("error " + box->text());
    box->accept();
  }
  say(state());
}

void screenshot(const QString& path) {
  QMainWindow* w = mainWindow();
  if (w == nullptr) return say("fail no window");
  QTest::qWait(300);  // let the window paint
  const QRect frame = w->frameGeometry();
  const QPixmap shot =
      w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  if (shot.isNull() || !shot.save(path, "PNG")) return say("fail screenshot");
}

class Driver : public QObject {
 public:
  Driver() : input_(STDIN_FILENO, QSocketNotifier::Read, this) {
    connect(&input_, &QSocketNotifier::activated, this, [this] { readInput(); });
    // Announce the window once it is up.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [poll] {
      QMainWindow* w = mainWindow();
      if (w == nullptr || !w->isVisible()) return;
      poll->stop();
      QStringList sizes;
      for (const QSize& s : QApplication::windowIcon().availableSizes()) {
        sizes << QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
      }
      say(QStringLiteral("window %1|%2|%3|%4|%5|%6x%7")
              .arg(QApplication::applicationName(), QApplication::applicationVersion(),
                   QGuiApplication::desktopFileName(), sizes.join(','), w->windowTitle())
              .arg(w->width())
              .arg(w->height()));
    });
    poll->start(20);
  }

 private:
  void readInput() {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input_.setEnabled(false);
      return;
    }
    pending_.append(buf, static_cast<qsizetype>(n));
    qsizetype nl;
    while ((nl = pending_.indexOf('\n')) >= 0) {
      commands_.push_back(QString::fromUtf8(pending_.left(nl)));
      pending_.remove(0, nl + 1);
    }
    QTimer::singleShot(0, this, [this] { run(); });
  }

  void run() {
    if (busy_) return;
    busy_ = true;
    while (!commands_.empty()) {
      const QString line = commands_.front();
      commands_.pop_front();
      execute(line);
      say("done " + line.section(' ', 0, 0));
    }
    busy_ = false;
  }

  void execute(const QString& line) {
    const QString cmd = line.section(' ', 0, 0);
    const QString arg = line.section(' ', 1);
    if (cmd == "open") {
      openFile(arg);
    } else if (cmd == "play" || cmd == "pause" || cmd == "stop") {
      const char* name = cmd == "play"    ? tembro::ui::kPlayButton
                         : cmd == "pause" ? tembro::ui::kPauseButton
                                          : tembro::ui::kStopButton;
      if (!tap(name)) return say("fail " + cmd);
      say(state());
    } else if (cmd == "key") {
      const QKeySequence keys = QKeySequence::fromString(arg);
      QMainWindow* w = mainWindow();
      if (w == nullptr || keys.isEmpty()) return say("fail key " + arg);
      QApplication::setActiveWindow(w);
      QTest::keyClick(w, keys[0].key(), keys[0].keyboardModifiers());
      QTest::qWait(20);  // the time row's refresh
      say(state());
    } else if (cmd == "wait-stopped") {
      const bool ok = QTest::qWaitFor(
          [] {
            auto* play = control<QPushButton>(tembro::ui::kPlayButton);
            auto* pause = control<QPushButton>(tembro::ui::kPauseButton);
            return play && pause && play->isEnabled() && !pause->isEnabled();
          },
          120000);
      if (!ok) return say("fail playback did not run out");
      say(state());
    } else if (cmd == "wait-progress") {
      const bool ok = QTest::qWaitFor(
          [] {
            auto* bar = control<QProgressBar>(tembro::ui::kProgressBar);
            return bar && bar->value() > bar->minimum();
          },
          60000);
      if (!ok) return say("fail the bar did not move");
      say(state());
    } else if (cmd == "state") {
      say(state());
    } else if (cmd == "shot") {
      screenshot(arg);
    } else if (cmd == "close") {
      if (QMainWindow* w = mainWindow()) {
        w->close();
      } else {
        say("fail no window");
      }
    } else {
      say("fail unknown command " + cmd);
    }
  }

  QSocketNotifier input_;
  QByteArray pending_;
  std::deque<QString> commands_;
  bool busy_ = false;
};

void start() {
  if (!enabled()) return;
  say("app");
  // Runs once the event loop does.
  QTimer::singleShot(0, qApp, [] { (new Driver)->setParent(qApp); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
