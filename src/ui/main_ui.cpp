#include "ui/main_ui.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "i18n/i18n.h"
#include "sequencer/sequencer.h"
#include "ui/gui_thread.h"
#include "ui/open_file.h"
#include "ui/status_label.h"

namespace tembro::ui {
namespace {

using sequencer::State;

QString tr(const char* text) {
  return QString::fromStdString(i18n::T(text));
}

// The root of the content. Stops the handlers from reaching its widgets as
// soon as it starts going away.
class Content : public QWidget {
 public:
  Content() : runner(std::make_shared<GuiRunner>(this)) {}
  ~Content() override { runner->Detach(); }
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;

  const std::shared_ptr<GuiRunner> runner;
};

struct Transport {
  QPushButton* play;
  QPushButton* pause;
  QPushButton* stop;
  QProgressBar* bar;
};

void showState(const Transport& w, State s) {
  bool play = false;
  bool pause = false;
  bool stop = false;
  const char* playText = "Play";
  switch (s) {
    case State::Stopped:
      play = true;
      break;
    case State::Playing:
      pause = true;
      stop = true;
      break;
    case State::Paused:
      playText = "Resume";
      play = true;
      stop = true;
      break;
    default:
      return;
  }
  w.play->setText(tr(playText));
  w.play->setEnabled(play);
  w.pause->setEnabled(pause);
  w.stop->setEnabled(stop);
  if (s == State::Stopped) w.bar->setValue(0);
}

void showProgress(QProgressBar* bar, int64_t current, int64_t total) {
  if (total <= 0) return;
  const double fraction = static_cast<double>(current) / static_cast<double>(total);
  bar->setValue(static_cast<int>(std::lround(fraction * kProgressScale)));
}

QPushButton* button(const char* text, const char* name, bool enabled) {
  auto* b = new QPushButton(tr(text));
  b->setObjectName(name);
  b->setEnabled(enabled);
  return b;
}

}  // namespace

QWidget* BuildMainUI(QWidget* window, sequencer::Sequencer& seq, QWidget* outputChoice) {
  auto* root = new Content;

  auto* open = button("Open MIDI file...", kOpenButton, true);
  auto* status = new StatusLabel(tr("No file loaded"));
  status->setObjectName(kStatusLabel);
  status->setTextFormat(Qt::PlainText);  // file names are shown as they are
  status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status->setWordWrap(false);

  auto* separator = new QFrame;
  separator->setObjectName(kSeparator);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);

  const Transport t{
      button("Play", kPlayButton, false),
      button("Pause", kPauseButton, false),
      button("Stop", kStopButton, false),
      new QProgressBar,
  };
  auto* loop = new QCheckBox(tr("Loop"));
  loop->setObjectName(kLoopCheckBox);
  t.bar->setObjectName(kProgressBar);
  t.bar->setRange(0, kProgressScale);
  t.bar->setValue(0);

  // Open on the left at its natural width, the status label takes the rest.
  auto* top = new QHBoxLayout;
  top->addWidget(open);
  top->addWidget(status, 1);
  // Play, Pause, Stop, then the Loop box pushed to the right edge.
  auto* transport = new QHBoxLayout;
  transport->addWidget(t.play);
  transport->addWidget(t.pause);
  transport->addWidget(t.stop);
  transport->addStretch(1);
  transport->addWidget(loop);

  auto* rows = new QVBoxLayout(root);
  rows->addLayout(top);
  rows->addWidget(separator);
  if (outputChoice != nullptr) rows->addWidget(outputChoice);
  rows->addLayout(transport);
  rows->addWidget(t.bar);
  rows->addStretch(1);

  QObject::connect(open, &QPushButton::clicked, root,
                   [window, &seq, status, t] { OpenFile(window, seq, status, t.play, t.bar); });
  QObject::connect(t.play, &QPushButton::clicked, root, [&seq] { seq.Play(); });
  QObject::connect(t.pause, &QPushButton::clicked, root, [&seq] { seq.Pause(); });
  QObject::connect(t.stop, &QPushButton::clicked, root, [&seq] { seq.Stop(); });
  QObject::connect(loop, &QCheckBox::toggled, root, [&seq](bool on) { seq.SetLoop(on); });

  // Both handlers only touch widgets (never the sequencer): Pause and Stop
  // call them with the sequencer's lock held.
  std::shared_ptr<GuiRunner> runner = root->runner;
  seq.OnStateChanged = [runner, t](State s) { runner->Run([t, s] { showState(t, s); }); };
  seq.OnProgress = [runner, bar = t.bar](int64_t current, int64_t total) {
    runner->Run([bar, current, total] { showProgress(bar, current, total); });
  };
  return root;
}

}  // namespace tembro::ui
