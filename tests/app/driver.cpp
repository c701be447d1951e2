// Loaded into the real tembro executable with LD_PRELOAD by the end-to-end
// tests, when TEMBRO_APP_DRIVER=1. It works the window from inside the
// process, as a user would, and speaks a line protocol:
//   stdout: "loaded" (library loaded), "app" (application object created),
//           "window <name>|<version>|<desktop id>|<icon sizes>|<title>|<w>x<h>",
//           then one reply per command, ending with "done <command>".
//   stdin:  open <path>   tap Open, choose <path> in the file dialog
//           play | pause | stop   tap the button
//           pause-stop    tap Pause and at once Stop (one reply, after both)
//           loop          tap the Loop box
//           statusline    report the window's status line ("" when it has none)
//           statuslines   report every text the status line has shown, oldest
//                         first (sampled every 10 ms)
//           key <name>    press a key on the window (Home, Left, Right, Space, S, L)
//           wait-stopped  wait until playback has run out
//           wait-progress wait until the progress bar has moved
//           state         report the controls
//           message       report the error dialog now shown ("message none")
//           shot <path>   save what the screen shows of the window as PNG
//           timed <play|pause|stop>  as play etc., first saying "at <ns>", the
//                         CLOCK_MONOTONIC time of the tap in nanoseconds
//           outputs       open the output choice (it lists afresh), report its
//                         entries, close it
//           choose <text> open the output choice, pick the first entry that
//                         starts with <text>, wait until it is in force
//           wait-output <text>  wait until the chosen entry reads <text>
//           next          tap Next
//           tick <name>   tap the check box (or checkable button) of that
//                         object name
//           volume <n>    move the volume slider to <n> percent
//           resize <w>x<h>  give the window that size
//           controls      report the remembered controls, the queue and the size
//           normal        show the window as usual and make it the active one
//           minimize      minimize the window
//           cover         show another window of the program over it; it
//                         becomes the active one
//           windowstate   report whether the window is minimized and active
//           close         ask the window to close (as its close button does)
// Replies: "statusline <text>", "state <play text>|<play>|<pause>|<stop>|<label>|<bar
// caption>|<time>",
//          "outputs <entry>|<entry>|...", "output <chosen entry>|<status line>",
//          "controls loop=<0|1>|repeatOne=..|folder=..|reverb=..|chorus=..|
//          channels=..|volume=<percent>|queue=<name>,<name>,...|size=<w>x<h>"
//          (the queue's current piece marked with a leading '*'),
//          "windowstate minimized=<0|1>|active=<0|1>",
//          "error <message box text>", "fail <what>".
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "ui/main_ui.h"
#include "ui/output_choice.h"
#include "ui/output_watch.h"
#include "ui/queue_row.h"
#include "ui/shaping_row.h"
#include "ui/sound_row.h"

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

// Waits until `done` holds or `timeoutMs` has passed, with the event loop
// running and the thread asleep in between: `done` is looked at every
// `everyMs` ms. (QTest::qWaitFor sleeps 10 ms at a time between rounds of
// events, which keeps the window's thread awake and its events late while a
// test measures the program.)
bool waitUntil(const std::function<bool()>& done, int timeoutMs, int everyMs = 20) {
  if (done()) return true;
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  look.start(everyMs);
  limit.start(timeoutMs);
  loop.exec();
  return done();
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
  (void)waitUntil(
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

QString statusLine() {
  auto* line = control<QStatusBar>(tembro::ui::kStatusLine);
  return line != nullptr ? line->currentMessage() : QString();
}

// Every text the status line has shown, oldest first; a text is added when
// it differs from the one before.
QStringList& statusHistory() {
  static QStringList history;
  return history;
}

void noteStatus(const QString& now) {
  QStringList& h = statusHistory();
  if (!now.isEmpty() && (h.isEmpty() || h.back() != now)) h.push_back(now);
}

void sampleStatusLine() {
  noteStatus(statusLine());
}

QString output() {
  auto* box = control<QComboBox>(tembro::ui::kOutputChoice);
  if (box == nullptr) return "fail output controls";
  return QStringLiteral("output %1|%2")
      .arg(box->property(tembro::ui::kChosenProperty).toString(), statusLine());
}

// Opens the output choice and waits until it shows its fresh list (the popup
// opens after half a second with the entries it had when the list is slow).
QComboBox* openChoice() {
  auto* box = control<QComboBox>(tembro::ui::kOutputChoice);
  if (box == nullptr) return nullptr;
  const int lists = box->property(tembro::ui::kListsProperty).toInt();
  box->showPopup();
  if (!waitUntil(
          [box, lists] {
            return box->view()->isVisible() &&
                   box->property(tembro::ui::kListsProperty).toInt() > lists;
          },
          20000)) {
    return nullptr;
  }
  return box;
}

void listOutputs() {
  QComboBox* box = openChoice();
  if (box == nullptr) return say("fail the output choice did not open");
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  box->hidePopup();
  say("outputs " + entries.join('|'));
}

void chooseOutput(const QString& prefix) {
  QComboBox* box = openChoice();
  if (box == nullptr) return say("fail the output choice did not open");
  int index = -1;
  for (int i = 0; i < box->count() && index < 0; ++i) {
    if (box->itemText(i).startsWith(prefix)) index = i;
  }
  if (index < 0) {
    box->hidePopup();
    return say("fail no output entry starts with " + prefix);
  }
  const QString text = box->itemText(index);
  QAbstractItemView* view = box->view();
  const QModelIndex item = box->model()->index(index, 0);
  view->scrollTo(item);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
  const QString before = statusLine();
  (void)waitUntil(
      [box, text, before] {
        return box->property(tembro::ui::kChosenProperty).toString() == text ||
               statusLine() != before;
      },
      20000);
  say(output());
}

void waitOutput(const QString& text) {
  auto* box = control<QComboBox>(tembro::ui::kOutputChoice);
  if (box == nullptr) return say("fail no output choice");
  if (!waitUntil(
          [box, text] { return box->property(tembro::ui::kChosenProperty).toString() == text; },
          30000)) {
    return say("fail the output did not become " + text + ": " + output());
  }
  say(output());
}

// What a restart is to bring back, as the window shows it.
QString controls() {
  QMainWindow* w = mainWindow();
  auto* slider = control<QSlider>(tembro::ui::kVolumeSlider);
  auto* queue = control<QListWidget>(tembro::ui::kQueueList);
  if (w == nullptr || slider == nullptr || queue == nullptr) return "fail controls";
  QStringList parts;
  const std::pair<const char*, const char*> boxes[] = {
      {"loop", tembro::ui::kLoopCheckBox},     {"repeatOne", tembro::ui::kRepeatOneCheckBox},
      {"folder", tembro::ui::kFolderCheckBox}, {"reverb", tembro::ui::kReverbCheckBox},
      {"chorus", tembro::ui::kChorusCheckBox}, {"channels", tembro::ui::kChannelsButton},
  };
  for (const auto& [what, name] : boxes) {
    auto* box = control<QAbstractButton>(name);
    if (box == nullptr) return QStringLiteral("fail no ") + name;
    parts << QStringLiteral("%1=%2").arg(what).arg(box->isChecked());
  }
  parts << QStringLiteral("volume=%1").arg(slider->value());
  QStringList pieces;
  for (int i = 0; i < queue->count(); ++i) {
    const QListWidgetItem* item = queue->item(i);
    pieces << (item->font().bold() ? "*" : "") + item->text();
  }
  parts << "queue=" + pieces.join(',');
  parts << QStringLiteral("size=%1x%2").arg(w->width()).arg(w->height());
  return "controls " + parts.join('|');
}

QString windowState() {
  QMainWindow* w = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<QMainWindow*>(top)) w = m;
  }
  if (w == nullptr) return "fail no window";
  return QStringLiteral("windowstate minimized=%1|active=%2")
      .arg(w->isMinimized())
      .arg(QApplication::activeWindow() == w);
}

QString monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return QString::number(static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

class Driver : public QObject {
 public:
  Driver() : input_(STDIN_FILENO, QSocketNotifier::Read, this) {
    connect(&input_, &QSocketNotifier::activated, this, [this] { readInput(); });
    // Announce the window once it is up.
    sampler_ = new QTimer(this);
    connect(sampler_, &QTimer::timeout, this, [] { sampleStatusLine(); });
    sampler_->start(10);
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
      QMainWindow* w = mainWindow();
      if (w == nullptr || !w->isVisible()) return;
      poll->stop();
      // From now on every text shown, also one replaced at once, is heard
      // of; the sampling before the window was up ends.
      connect(w->statusBar(), &QStatusBar::messageChanged, [](const QString& m) { noteStatus(m); });
      sampler_->stop();
      sampleStatusLine();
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
    } else if (cmd == "play" || cmd == "pause" || cmd == "stop" || cmd == "timed") {
      const QString which = cmd == "timed" ? arg : cmd;
      const char* name = which == "play"    ? tembro::ui::kPlayButton
                         : which == "pause" ? tembro::ui::kPauseButton
                                            : tembro::ui::kStopButton;
      if (cmd == "timed") say("at " + monotonicNow());
      if (!tap(name)) return say("fail " + which);
      say(state());
    } else if (cmd == "outputs") {
      listOutputs();
    } else if (cmd == "choose") {
      chooseOutput(arg);
    } else if (cmd == "wait-output") {
      waitOutput(arg);
    } else if (cmd == "pause-stop") {
      if (!tap(tembro::ui::kPauseButton) || !tap(tembro::ui::kStopButton)) {
        return say("fail pause-stop");
      }
      say(state());
    } else if (cmd == "loop") {
      auto* box = control<QCheckBox>(tembro::ui::kLoopCheckBox);
      if (box == nullptr) return say("fail loop");
      QTest::mouseClick(box, Qt::LeftButton);
      say(state());
    } else if (cmd == "statusline") {
      say("statusline " + statusLine());
    } else if (cmd == "statuslines") {
      sampleStatusLine();
      say("statuslines " + statusHistory().join('|'));
    } else if (cmd == "key") {
      const QKeySequence keys = QKeySequence::fromString(arg);
      QMainWindow* w = mainWindow();
      if (w == nullptr || keys.isEmpty()) return say("fail key " + arg);
      QApplication::setActiveWindow(w);
      QTest::keyClick(w, keys[0].key(), keys[0].keyboardModifiers());
      QTest::qWait(20);  // the time row's refresh
      say(state());
    } else if (cmd == "wait-stopped") {
      const bool ok = waitUntil(
          [] {
            auto* play = control<QPushButton>(tembro::ui::kPlayButton);
            auto* pause = control<QPushButton>(tembro::ui::kPauseButton);
            return play && pause && play->isEnabled() && !pause->isEnabled();
          },
          120000, 50);
      if (!ok) return say("fail playback did not run out");
      say(state());
    } else if (cmd == "wait-progress") {
      const bool ok = waitUntil(
          [] {
            auto* bar = control<QProgressBar>(tembro::ui::kProgressBar);
            return bar && bar->value() > bar->minimum();
          },
          60000);
      if (!ok) return say("fail the bar did not move");
      say(state());
    } else if (cmd == "state") {
      say(state());
    } else if (cmd == "message") {
      // The error dialog now shown, if any.
      QMessageBox* box = visibleMessageBox();
      say(box != nullptr ? "message " + box->text() : QStringLiteral("message none"));
    } else if (cmd == "shot") {
      screenshot(arg);
    } else if (cmd == "next") {
      auto* next = control<QAbstractButton>(tembro::ui::kNextButton);
      if (next == nullptr || !next->isEnabled()) return say("fail next");
      QTest::mouseClick(next, Qt::LeftButton);
      say(state());
    } else if (cmd == "tick") {
      auto* box = control<QAbstractButton>(arg.toUtf8().constData());
      if (box == nullptr || !box->isCheckable() || !box->isEnabled())
        return say("fail tick " + arg);
      QTest::mouseClick(box, Qt::LeftButton);
      say(controls());
    } else if (cmd == "volume") {
      auto* slider = control<QSlider>(tembro::ui::kVolumeSlider);
      bool ok = false;
      const int percent = arg.toInt(&ok);
      if (slider == nullptr || !ok) return say("fail volume " + arg);
      slider->setValue(percent);
      say(controls());
    } else if (cmd == "resize") {
      QMainWindow* w = mainWindow();
      const QStringList wh = arg.split('x');
      if (w == nullptr || wh.size() != 2) return say("fail resize " + arg);
      w->resize(wh[0].toInt(), wh[1].toInt());
      say(controls());
    } else if (cmd == "controls") {
      say(controls());
    } else if (cmd == "normal") {
      QMainWindow* w = mainWindow();
      if (w == nullptr) return say("fail no window");
      w->showNormal();
      w->activateWindow();
      (void)waitUntil([w] { return QApplication::activeWindow() == w; }, 5000);
      say(windowState());
    } else if (cmd == "minimize") {
      QMainWindow* w = mainWindow();
      if (w == nullptr) return say("fail no window");
      w->showMinimized();
      say(windowState());
    } else if (cmd == "cover") {
      // Another window of the program takes the focus, as a dialog or
      // another program's window would.
      static QWidget* other = nullptr;
      if (other == nullptr) {
        other = new QWidget;
        // It keeps nothing open: the program ends when its window closes.
        other->setAttribute(Qt::WA_QuitOnClose, false);
        other->setWindowTitle(QStringLiteral("cover"));
        other->resize(200, 100);
      }
      other->show();
      other->activateWindow();
      (void)waitUntil([] { return QApplication::activeWindow() == other; }, 5000);
      say(windowState());
    } else if (cmd == "windowstate") {
      say(windowState());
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
  QTimer* sampler_ = nullptr;  // the status line, until the window is up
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
