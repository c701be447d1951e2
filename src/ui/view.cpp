#include "ui/view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "i18n/i18n.h"
#include "ui/control_names.h"
#include "ui/open_file.h"
#include "ui/status_label.h"
#include "ui/text.h"

namespace tembro::ui {

using play::State;
using namespace std::chrono_literals;

namespace {

// Space activates the button or check box that has the keyboard focus, as
// everywhere on the desktop: the key goes to it instead of the window's
// Play/Pause shortcut. Watches the buttons it is installed on (only their
// own events, all on the GUI thread).
class SpaceForFocusedButton : public QObject {
 public:
  using QObject::QObject;

  // Watches every button and check box in `w`, and `w` itself if it is one.
  void WatchButtonsOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->installEventFilter(this);
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) b->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier ||
        qobject_cast<QAbstractButton*>(watched) == nullptr) {
      return false;
    }
    event->accept();
    return true;
  }
};

QToolButton* skipButton(QStyle::StandardPixmap icon, const char* label, const char* tip,
                        const char* name) {
  auto* b = new QToolButton;
  b->setIcon(b->style()->standardIcon(icon));
  b->setAccessibleName(Text(label));
  b->setObjectName(name);
  b->setToolTip(Text(tip));
  b->setEnabled(false);
  return b;
}

QPushButton* button(const char* label, const char* tip, const char* name) {
  auto* b = new QPushButton(Text(label));
  b->setObjectName(name);
  b->setToolTip(Text(tip));
  b->setEnabled(false);
  return b;
}

}  // namespace

// The progress bar, which also takes a click or a drag: while the button is
// held it previews the place under the pointer, and on release it asks for
// that place.
class SeekBar : public QProgressBar {
 public:
  std::function<void(double fraction)> onPreview;
  std::function<void(double fraction)> onCommit;
  bool Dragging() const { return dragging_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QProgressBar::mousePressEvent(e);
    dragging_ = true;
    if (onPreview) onPreview(fraction(e));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragging_ && onPreview) onPreview(fraction(e));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !dragging_) return QProgressBar::mouseReleaseEvent(e);
    dragging_ = false;
    if (onCommit) onCommit(fraction(e));
  }

 private:
  double fraction(const QMouseEvent* e) const {
    return std::clamp(e->position().x() / std::max(1, width()), 0.0, 1.0);
  }
  bool dragging_ = false;
};

QString FormatTime(std::chrono::nanoseconds t) {
  const int64_t s =
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(t).count());
  const int64_t h = s / 3600;
  const auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(two(s / 60 % 60), two(s % 60));
  return QStringLiteral("%1:%2").arg(s / 60).arg(two(s % 60));
}

View::View(QWidget* root) : root_(root) {
  open_ = button("Open MIDI file...", "Open a MIDI file (Ctrl+O)", kOpenButton);
  open_->setEnabled(true);
  status_ = new StatusLabel(Text("No file loaded"));
  status_->setObjectName(kStatusLabel);
  status_->setTextFormat(Qt::PlainText);  // file names are shown as they are
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_->setWordWrap(false);

  auto* separator = new QFrame;
  separator->setObjectName(kSeparator);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);

  play_ = button("Play", "Play or resume (Space)", kPlayButton);
  pause_ = button("Pause", "Pause (Space)", kPauseButton);
  stop_ = button("Stop", "Stop and go back to the start (S)", kStopButton);
  // Previous and Next show the toolkit's skip symbols; their names are for
  // screen readers.
  previous_ = skipButton(QStyle::SP_MediaSkipBackward, "Previous",
                         "The previous piece, or this one from its start (P)", kPreviousButton);
  next_ = skipButton(QStyle::SP_MediaSkipForward, "Next", "The next piece in the queue (N)",
                     kNextButton);
  loop_ = new QCheckBox(Text("Loop"));
  loop_->setObjectName(kLoopCheckBox);
  loop_->setToolTip(Text("Start again at the end (L)"));

  bar_ = new SeekBar;
  bar_->setObjectName(kProgressBar);
  bar_->setRange(0, kProgressScale);
  bar_->setValue(0);
  bar_->setToolTip(
      Text("Click or drag to move; Left and Right: 5 s back or ahead; Home: the start"));
  time_ = new QLabel;
  time_->setObjectName(kTimeLabel);
  time_->setTextFormat(Qt::PlainText);
  showPlace(0s, 0s);

  // Open on the left at its natural width, the status label takes the rest.
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(open_);
  fileRow->addWidget(status_, 1);
  // Play, Pause, Stop, then the Loop box pushed to the right edge.
  auto* transportRow = new QHBoxLayout;
  transportRow->addWidget(play_);
  transportRow->addWidget(pause_);
  transportRow->addWidget(stop_);
  transportRow->addWidget(previous_);
  transportRow->addWidget(next_);
  transportRow->addStretch(1);
  transportRow->addWidget(loop_);
  // The bar takes the width, the time stands beside it.
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(bar_, 1);
  timeRow->addWidget(time_);

  rows_ = new QVBoxLayout(root_);
  rows_->addLayout(fileRow);
  rows_->addWidget(separator);
  rows_->addLayout(transportRow);
  rows_->addLayout(timeRow);
  rows_->addStretch(1);

  QObject::connect(open_, &QPushButton::clicked, root_, [this] {
    if (onOpen) onOpen();
  });
  QObject::connect(play_, &QPushButton::clicked, root_, [this] {
    if (onPlay) onPlay();
  });
  QObject::connect(pause_, &QPushButton::clicked, root_, [this] {
    if (onPause) onPause();
  });
  QObject::connect(stop_, &QPushButton::clicked, root_, [this] {
    if (onStop) onStop();
  });
  QObject::connect(previous_, &QToolButton::clicked, root_, [this] {
    if (onPrevious) onPrevious();
  });
  QObject::connect(next_, &QToolButton::clicked, root_, [this] {
    if (onNext) onNext();
  });
  QObject::connect(loop_, &QCheckBox::toggled, root_, [this](bool on) {
    if (onLoop) onLoop(on);
  });
  bar_->onPreview = [this](double f) {
    if (loaded_) showPlace(std::chrono::duration_cast<Duration>(total_ * f), total_);
  };
  bar_->onCommit = [this](double f) {
    if (!loaded_) return;
    if (onSeek) onSeek(std::chrono::duration_cast<Duration>(total_ * f));
    RefreshPlace();
  };

  const auto shortcut = [this](QKeySequence keys, std::function<void()> action) {
    auto* s = new QShortcut(keys, root_);
    QObject::connect(s, &QShortcut::activated, root_, std::move(action));
  };
  shortcut(QKeySequence(Qt::Key_Space), [this] { playOrPause(); });
  auto* space = new SpaceForFocusedButton(root_);
  space->WatchButtonsOf(root_);
  spaceFilter_ = space;
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
    if (onOpen) onOpen();
  });
  shortcut(QKeySequence(Qt::Key_S), [this] {
    if (stop_->isEnabled() && onStop) onStop();
  });
  shortcut(QKeySequence(Qt::Key_L), [this] { loop_->toggle(); });
  const auto previous = [this] {
    if (previous_->isEnabled() && onPrevious) onPrevious();
  };
  const auto next = [this] {
    if (next_->isEnabled() && onNext) onNext();
  };
  shortcut(QKeySequence(Qt::Key_P), previous);
  shortcut(QKeySequence(Qt::Key_MediaPrevious), previous);
  shortcut(QKeySequence(Qt::Key_N), next);
  shortcut(QKeySequence(Qt::Key_MediaNext), next);
  shortcut(QKeySequence(Qt::Key_Left), [this] { seekBy(-5s); });
  shortcut(QKeySequence(Qt::Key_Right), [this] { seekBy(5s); });
  shortcut(QKeySequence(Qt::Key_Home), [this] {
    if (loaded_ && onSeek) onSeek(0s);
    RefreshPlace();
  });

  ticker_ = new QTimer(root_);
  ticker_->setInterval(1000 / kRefreshHz);
  ticker_->setTimerType(Qt::CoarseTimer);
  QObject::connect(ticker_, &QTimer::timeout, root_, [this] { refreshPlace(/*ticking=*/true); });
}

void View::ShowState(State s) {
  if (s != State::Stopped && s != State::Playing && s != State::Paused) return;
  state_ = s;
  refresh();
  if (s == State::Stopped) showPlace(0s, total_);
  if (s == State::Playing) {
    ticker_->start();
  } else {
    ticker_->stop();
  }
  schedulePlace();
}

void View::ShowLoaded(const LoadedFile& file) {
  const Duration total = file.total;
  loaded_ = true;
  total_ = total;
  ShowLoadedFile(status_, file.name, file.tail, file.path);
  // Wide enough for the longest time of this file, so the bar keeps its
  // width while the time counts up.
  const QString longest = FormatTime(total) + QStringLiteral(" / ") + FormatTime(total);
  time_->setMinimumWidth(time_->fontMetrics().horizontalAdvance(longest));
  refresh();
  showPlace(0s, total_);
}

void View::ShowQueue(bool hasPrevious, bool hasNext) {
  hasPrevious_ = hasPrevious;
  hasNext_ = hasNext;
  refresh();
}

void View::SetLoop(bool on) {
  loop_->setChecked(on);
}

bool View::Loop() const {
  return loop_->isChecked();
}

void View::RefreshPlace() {
  refreshPlace(/*ticking=*/false);
}

void View::refreshPlace(bool ticking) {
  if (!readPlace) return;
  const auto [place, total] = readPlace();
  total_ = total;
  if (!bar_->Dragging()) showPlace(place, total, ticking);
}

void View::AddRow(QWidget* row, int stretch) {
  // Above the closing stretch, which keeps the rows at the top (and, with
  // no stretch of its own, takes only what a stretching row leaves).
  rows_->insertWidget(rows_->count() - 1, row, stretch);
  if (stretch > 0) rows_->setStretch(rows_->count() - 1, 0);
  static_cast<SpaceForFocusedButton*>(spaceFilter_)->WatchButtonsOf(row);
}

void View::refresh() {
  // The text is looked up on every change, never cached.
  play_->setText(Text(state_ == State::Paused ? "Resume" : "Play"));
  play_->setEnabled(loaded_ && state_ != State::Playing);
  pause_->setEnabled(state_ == State::Playing);
  stop_->setEnabled(state_ != State::Stopped);
  // Previous also goes back to the start of the piece.
  previous_->setEnabled(loaded_ && (hasPrevious_ || state_ != State::Stopped));
  next_->setEnabled(hasNext_);
}

void View::schedulePlace() {
  QTimer::singleShot(0, root_, [this] { RefreshPlace(); });
}

void View::showPlace(Duration place, Duration total, bool ticking) {
  shown_ = place;
  const double fraction =
      total.count() > 0 ? static_cast<double>(place.count()) / static_cast<double>(total.count())
                        : 0;
  const int value = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressScale));
  // Each new value costs the bar a measure of its caption and often a repaint
  // on the spot, 30 times a second while playing. The running clock moves it
  // only once it has gone a pixel of the bar's width further or its
  // percentage changes; any other place is shown exactly.
  const auto percent = [](int v) { return static_cast<int64_t>(v) * 100 / kProgressScale; };
  const int64_t step = kProgressScale / std::max(1, bar_->width());
  const bool visible = std::abs(static_cast<int64_t>(value) - bar_->value()) >= step ||
                       percent(value) != percent(bar_->value());
  if (!ticking || visible) bar_->setValue(value);
  time_->setText(FormatTime(place) + QStringLiteral(" / ") + FormatTime(total));
  if (onPlaceShown) onPlaceShown(place);
}

void View::seekBy(Duration step) {
  if (!loaded_ || !onSeek || !readPlace) return;
  const auto [place, total] = readPlace();
  onSeek(std::clamp(place + step, Duration{0}, total));
  RefreshPlace();
}

void View::playOrPause() {
  if (pause_->isEnabled()) {
    if (onPause) onPause();
  } else if (play_->isEnabled()) {
    if (onPlay) onPlay();
  }
}

}  // namespace tembro::ui
