#include "ui/main_ui.h"
#include "ui/output_choice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <ostream>
#include <thread>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include "support.h"
#include "ui/view.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;
using play::State;

QRect geometryIn(const QWidget* w, const QWidget* root) {
  return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
}

TEST(MainWindow, StartsWithNothingLoaded) {
  Player p;
  // No catalogue is active in this program: the English texts.
  EXPECT_EQ(p.open->text(), "Open MIDI file...");
  EXPECT_EQ(p.status->text(), "No file loaded");
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_EQ(p.pause->text(), "Pause");
  EXPECT_EQ(p.stop->text(), "Stop");
  EXPECT_EQ(p.loop->text(), "Loop");
  EXPECT_EQ(p.time->text(), "0:00 / 0:00");

  // The tooltips name the shortcuts.
  EXPECT_EQ(p.open->toolTip(), "Open a MIDI file (Ctrl+O)");
  EXPECT_EQ(p.play->toolTip(), "Play or resume (Space)");
  EXPECT_EQ(p.pause->toolTip(), "Pause (Space)");
  EXPECT_EQ(p.stop->toolTip(), "Stop and go back to the start (S)");
  EXPECT_EQ(p.loop->toolTip(), "Start again at the end (L)");
  EXPECT_EQ(p.bar->toolTip(),
            "Click or drag to move; Left and Right: 5 s back or ahead; Home: the start");

  EXPECT_TRUE(p.open->isEnabled());
  EXPECT_FALSE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_FALSE(p.stop->isEnabled());
  EXPECT_TRUE(p.loop->isEnabled());
  EXPECT_FALSE(p.loop->isChecked());
  for (QPushButton* b : {p.open, p.play, p.pause, p.stop}) EXPECT_TRUE(b->icon().isNull());

  EXPECT_EQ(p.bar->minimum(), 0);
  EXPECT_EQ(p.bar->maximum(), ui::kProgressScale);
  EXPECT_EQ(p.bar->value(), 0);
  EXPECT_EQ(p.bar->text(), "0%");

  EXPECT_FALSE(p.status->wordWrap());
  EXPECT_EQ(p.status->textFormat(), Qt::PlainText);
  EXPECT_TRUE(p.status->alignment() & Qt::AlignLeft);
}

TEST(MainWindow, LayoutRows) {
  Player p;
  ASSERT_TRUE(WaitFor([&] { return p.window->isVisible() && p.content->width() > 0; }));
  const QWidget* root = p.content;
  const QRect open = geometryIn(p.open, root);
  const QRect status = geometryIn(p.status, root);
  const QRect play = geometryIn(p.play, root);
  const QRect pause = geometryIn(p.pause, root);
  const QRect stop = geometryIn(p.stop, root);
  const QRect loop = geometryIn(p.loop, root);
  const QRect bar = geometryIn(p.bar, root);
  const QRect time = geometryIn(p.time, root);
  const auto* separator = root->findChild<QFrame*>(ui::kSeparator);

  // Row 1: Open at its natural width on the left, the label takes the rest.
  EXPECT_EQ(open.width(), p.open->sizeHint().width());
  EXPECT_LT(open.right(), status.left());
  EXPECT_TRUE(open.top() <= status.center().y() && status.center().y() <= open.bottom());
  EXPECT_GT(status.width(), root->width() / 2);

  // Row 2: the separator, a thin horizontal line across the window.
  ASSERT_NE(separator, nullptr);
  const QRect sep = geometryIn(separator, root);
  EXPECT_EQ(separator->frameShape(), QFrame::HLine);
  EXPECT_GT(sep.top(), open.bottom());
  EXPECT_LT(sep.bottom(), play.top());
  EXPECT_GT(sep.width(), root->width() * 9 / 10);

  // Row 3: Play, Pause, Stop from the left, Loop pushed to the right edge.
  for (const QRect& r : {pause, stop, loop}) {
    EXPECT_TRUE(r.top() <= play.center().y() && play.center().y() <= r.bottom());
  }
  EXPECT_LT(play.right(), pause.left());
  EXPECT_LT(pause.right(), stop.left());
  EXPECT_GT(loop.left() - stop.right(), root->width() / 3);
  EXPECT_EQ(loop.right(), status.right()) << "the Loop box ends where the label ends";

  // Row 4: the bar across the width under the transport row, the time
  // beside it at the right edge.
  EXPECT_GT(bar.top(), play.bottom());
  EXPECT_EQ(bar.left(), open.left());
  EXPECT_LT(bar.right(), time.left());
  EXPECT_EQ(time.right(), status.right());
  EXPECT_TRUE(time.top() <= bar.center().y() && bar.center().y() <= time.bottom());
  EXPECT_GT(bar.width(), root->width() * 2 / 3);
}

// Every row fits the window's first size under a status line, with room
// for the line of lyrics (the window grows for no row).
TEST(MainWindow, TheRowsFitTheFirstSizeUnderAStatusLine) {
  Player p;
  QMainWindow window;
  QWidget* content =
      ui::BuildMainUI(&window, *p.session, ui::BuildOutputChoice(&window, *p.player));
  window.setCentralWidget(content);
  window.statusBar()->showMessage("MIDI output stopped responding");
  const QSize need = window.minimumSizeHint();
  constexpr int kLyricsLine = 24;
  EXPECT_LE(need.height() + kLyricsLine, ui::kFirstHeight) << "the rows need " << need.height();
  EXPECT_LE(need.width(), ui::kFirstWidth) << "the rows need " << need.width() << " px";
}

// A file of two seconds: a note at the start and its end at 2 s.
const std::vector<TrackEvent> kTwoSeconds = {{0, {0x90, 0x3C, 0x40}}, {2000, {0x80, 0x3C, 0x00}}};

// A row added later (an output choice, a line of lyrics) goes below the time
// row and leaves the others as they were.
TEST(MainWindow, RowsCanBeAddedBelowTheTimeRow) {
  auto* content = new QWidget;
  ui::View view(content);
  auto* extra = new QLabel("extra");
  view.AddRow(extra);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(content);
  window.resize(500, 260);
  window.show();
  ASSERT_TRUE(WaitFor([&] { return content->width() > 0 && extra->isVisible(); }));
  auto* bar = content->findChild<QProgressBar*>(ui::kProgressBar);
  auto* open = content->findChild<QPushButton*>(ui::kOpenButton);
  ASSERT_TRUE(bar && open);
  EXPECT_GT(geometryIn(extra, content).top(), geometryIn(bar, content).bottom());
  EXPECT_LT(geometryIn(open, content).top(), geometryIn(bar, content).top());
}

struct StateCase {
  const char* name;
  State from;
  State to;
  const char* playText;
  bool play, pause, stop;
  bool barToZero;
};

void PrintTo(const StateCase& c, std::ostream* os) {
  *os << c.name;
}

class StateHandler : public testing::TestWithParam<StateCase> {};

const std::vector<TrackEvent> kOneMinute = {{0, {0x90, 0x3C, 0x40}}, {60000, {0x80, 0x3C, 0x00}}};

TEST_P(StateHandler, UpdatesTheControlsOnTheGuiThread) {
  const StateCase& c = GetParam();
  Player p;
  p.Load(kOneMinute);
  // Half-way, from another state, and a configuration that no state
  // produces, so every change shows.
  QTest::mouseClick(p.bar, Qt::LeftButton, {}, QPoint(p.bar->width() / 2, p.bar->height() / 2));
  const int half = p.bar->value();
  ASSERT_GT(half, 0);
  p.ReportState(c.from);
  p.play->setText("before");
  for (QPushButton* b : {p.play, p.pause, p.stop}) b->setEnabled(true);

  p.ReportState(c.to);

  EXPECT_EQ(p.play->text(), c.playText);
  EXPECT_EQ(p.play->isEnabled(), c.play);
  EXPECT_EQ(p.pause->isEnabled(), c.pause);
  EXPECT_EQ(p.stop->isEnabled(), c.stop);
  // The place: the start after Stop, otherwise where playback is (a few
  // milliseconds after the middle of the minute).
  if (c.barToZero) {
    EXPECT_EQ(p.bar->value(), 0);
  } else {
    EXPECT_NEAR(p.bar->value(), half, ui::kProgressScale / 60);
  }
  EXPECT_TRUE(p.open->isEnabled());
  EXPECT_EQ(p.status->text(), "test.mid (2 events)");
}

INSTANTIATE_TEST_SUITE_P(States, StateHandler,
                         testing::Values(StateCase{"Stopped", State::Playing, State::Stopped,
                                                   "Play", true, false, false, true},
                                         StateCase{"Playing", State::Stopped, State::Playing,
                                                   "Play", false, true, true, false},
                                         StateCase{"Paused", State::Playing, State::Paused,
                                                   "Resume", true, false, true, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A change made on another thread (the end of a piece, a stalled output)
// reaches the window queued: the thread does not wait for the window.
TEST(StateHandler, FromAnotherThreadIsQueuedWithoutWaiting) {
  Player p;
  p.Load(kOneMinute);
  std::thread([&] {
    p.seq->Play();
    p.seq->Pause();
  }).join();
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_FALSE(p.stop->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return p.play->text() == "Resume"; }));
  EXPECT_TRUE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_TRUE(p.stop->isEnabled());
}

TEST(StateHandler, NothingLoadedKeepsPlayDisabled) {
  Player p;
  for (State s : {State::Stopped, State::Paused}) {
    p.ReportState(s);
    EXPECT_FALSE(p.play->isEnabled()) << static_cast<int>(s);
  }
}

TEST(TimeRow, FormatTime) {
  using std::chrono::milliseconds;
  const struct {
    std::chrono::nanoseconds t;
    const char* want;
  } cases[] = {
      {0s, "0:00"},         {milliseconds(999), "0:00"},
      {5s, "0:05"},         {milliseconds(59999), "0:59"},
      {60s, "1:00"},        {599s, "9:59"},
      {600s, "10:00"},      {3599s, "59:59"},
      {3600s, "1:00:00"},   {3725s, "1:02:05"},
      {36000s, "10:00:00"}, {-3s, "0:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::FormatTime(c.t), c.want) << c.t.count();
}

// Places reached with the keys and the bar, each with the bar's value, its
// caption and the time label.
TEST(TimeRow, BarAndLabelAtKnownPlaces) {
  Player p;
  QApplication::setActiveWindow(p.window.get());
  p.Load({{0, {0x90, 0x3C, 0x40}}, {20000, {0x80, 0x3C, 0x00}}});
  struct Step {
    const char* action;
    std::function<void()> act;
    int value;
    const char* caption;
    const char* time;
  };
  const Step steps[] = {
      {"loaded", [] {}, 0, "0%", "0:00 / 0:20"},
      {"Right", [&] { QTest::keyClick(p.window.get(), Qt::Key_Right); }, 250000, "25%",
       "0:05 / 0:20"},
      {"Right", [&] { QTest::keyClick(p.window.get(), Qt::Key_Right); }, 500000, "50%",
       "0:10 / 0:20"},
      {"Left", [&] { QTest::keyClick(p.window.get(), Qt::Key_Left); }, 250000, "25%",
       "0:05 / 0:20"},
      {"Left beyond the start",
       [&] {
         QTest::keyClick(p.window.get(), Qt::Key_Left);
         QTest::keyClick(p.window.get(), Qt::Key_Left);
       },
       0, "0%", "0:00 / 0:20"},
      {"click at three quarters",
       [&] {
         QTest::mouseClick(p.bar, Qt::LeftButton, {},
                           QPoint(p.bar->width() * 3 / 4, p.bar->height() / 2));
       },
       -1, nullptr, nullptr},
      {"Right beyond the end",
       [&] {
         for (int i = 0; i < 3; ++i) QTest::keyClick(p.window.get(), Qt::Key_Right);
       },
       ui::kProgressScale, "100%", "0:20 / 0:20"},
      {"Home", [&] { QTest::keyClick(p.window.get(), Qt::Key_Home); }, 0, "0%", "0:00 / 0:20"},
  };
  for (const Step& s : steps) {
    s.act();
    if (s.value < 0) {
      // Where the pointer was: the bar shows the sequencer's place.
      const double fraction = static_cast<double>(p.bar->width() * 3 / 4) / p.bar->width();
      const auto place = std::chrono::duration_cast<std::chrono::nanoseconds>(20s * fraction);
      const long value = std::lround(fraction * ui::kProgressScale);
      EXPECT_TRUE(WaitFor([&] { return p.seq->Position() == place && p.bar->value() == value; }))
          << s.action << ": at " << p.seq->Position().count() << " ns, bar " << p.bar->value()
          << "; wanted " << place.count() << " ns, bar " << value;
      continue;
    }
    const auto shown = [&] {
      return p.bar->value() == s.value && p.bar->text() == s.caption && p.time->text() == s.time;
    };
    EXPECT_TRUE(WaitFor(shown)) << s.action << ": bar " << p.bar->value() << " \""
                                << p.bar->text().toStdString() << "\", time \""
                                << p.time->text().toStdString() << "\"; wanted " << s.value << " \""
                                << s.caption << "\", \"" << s.time << "\"";
  }
  EXPECT_EQ(p.port->Count(), 0u) << "seeking while stopped sends nothing";
}

TEST(TimeRow, DraggingPreviewsAndSeeksOnRelease) {
  Player p;
  p.Load({{0, {0x90, 0x3C, 0x40}}, {40000, {0x80, 0x3C, 0x00}}});
  const int y = p.bar->height() / 2;
  QTest::mousePress(p.bar, Qt::LeftButton, {}, QPoint(0, y));
  QMouseEvent move(QEvent::MouseMove, QPointF(p.bar->width() / 2, y),
                   p.bar->mapToGlobal(QPointF(p.bar->width() / 2, y)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(p.bar, &move);
  // Shown while held; the sequencer is not asked yet.
  EXPECT_EQ(p.time->text(), "0:20 / 0:40");
  EXPECT_EQ(p.seq->Position(), 0s);
  QTest::mouseRelease(p.bar, Qt::LeftButton, {}, QPoint(p.bar->width() / 2, y));
  EXPECT_EQ(p.seq->Position(), 20s);
  EXPECT_EQ(p.bar->value(), ui::kProgressScale / 2);
}

TEST(TimeRow, FollowsTheTimeWhilePlaying) {
  Player p;
  p.Load({{0, {0x90, 0x3C, 0x40}}, {3000, {0x80, 0x3C, 0x00}}});
  QSignalSpy changes(p.bar, &QProgressBar::valueChanged);
  QTest::mouseClick(p.play, Qt::LeftButton);
  // The bar moves between the two events, where nothing is sent.
  ASSERT_TRUE(WaitFor([&] { return p.time->text() == "0:01 / 0:03"; }, 5s))
      << p.time->text().toStdString();
  EXPECT_GT(p.bar->value(), ui::kProgressScale / 3);
  EXPECT_LT(p.bar->value(), ui::kProgressScale * 2 / 3);
  EXPECT_EQ(p.port->Count(), 2u) << "the chase and the first note only";
  QTest::mouseClick(p.pause, Qt::LeftButton);
  // Paused: the place of the next Resume, the time of the last event.
  ASSERT_TRUE(WaitFor([&] { return p.time->text() == "0:00 / 0:03"; }));
  EXPECT_EQ(p.bar->value(), 0);
  for (int i = 1; i < changes.count(); ++i) {
    if (changes.at(i).at(0).toInt() == 0) break;
    EXPECT_GE(changes.at(i).at(0).toInt(), changes.at(i - 1).at(0).toInt()) << "the bar went back";
  }
}

// In a long piece the clock runs for seconds before the bar has a pixel to
// move: the bar is left alone meanwhile (each new value costs it a measure
// and a repaint), and a seek still shows its place exactly.
TEST(TimeRow, TheRunningClockMovesTheBarOnlyByWholePixels) {
  Player p;
  p.Load({{0, {0x90, 0x3C, 0x40}}, {3600000, {0x80, 0x3C, 0x00}}});
  QSignalSpy changes(p.bar, &QProgressBar::valueChanged);
  QTest::mouseClick(p.play, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return p.time->text() == "0:02 / 1:00:00"; }, 5s))
      << p.time->text().toStdString();
  ASSERT_LT(ui::kProgressScale / 1800, ui::kProgressScale / p.bar->width())
      << "two seconds of the hour are less than a pixel of the bar";
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(p.bar->value(), 0);
  QTest::keyClick(p.window.get(), Qt::Key_Right);
  ASSERT_TRUE(WaitFor([&] { return p.bar->value() != 0; }, 5s)) << "the seek did not show";
  EXPECT_NEAR(p.bar->value(), 7s * ui::kProgressScale / 3600s, ui::kProgressScale / 3600 / 2)
      << "a seek shows its place exactly";
  QTest::mouseClick(p.stop, Qt::LeftButton);
}

TEST(Transport, DisabledButtonsDoNothingAtStart) {
  Player p;
  p.seq->SetEvents(List({{0ms, {0x90, 60, 100}}}));
  for (QPushButton* b : {p.play, p.pause, p.stop}) QTest::mouseClick(b, Qt::LeftButton);
  Pump(50ms);  // time for a run that should not start
  EXPECT_EQ(p.seq->GetState(), State::Stopped);
  EXPECT_EQ(p.port->Count(), 0u);
}

TEST(Transport, PlayPauseResumeStop) {
  Player p;
  p.Load({{0, {0x90, 60, 100}},
          {0, {0x90, 64, 100}},
          {1000, {0x90, 67, 100}},
          {60000, {0x80, 60, 0}}});

  QTest::mouseClick(p.play, Qt::LeftButton);
  EXPECT_FALSE(p.play->isEnabled());
  EXPECT_TRUE(p.pause->isEnabled());
  EXPECT_TRUE(p.stop->isEnabled());
  ASSERT_TRUE(p.port->WaitForCount(4, 5s));

  QTest::mouseClick(p.pause, Qt::LeftButton);
  EXPECT_EQ(p.play->text(), "Resume");
  EXPECT_TRUE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_TRUE(p.stop->isEnabled());
  // The place where Resume goes on: the note at 1 s of 61 s.
  ASSERT_TRUE(WaitFor([&] { return p.time->text() == "0:01 / 1:01"; }));
  EXPECT_EQ(p.bar->value(), 16393);
  // The chase from the start (the file uses channel 0), the three notes, the
  // silence.
  std::vector<Bytes> want = {{0xB0, 121, 0}, {0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}};
  for (const Bytes& b : Silence()) want.push_back(b);
  EXPECT_EQ(p.port->Sent(), want);

  QTest::mouseClick(p.play, Qt::LeftButton);
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_FALSE(p.play->isEnabled());
  EXPECT_TRUE(p.pause->isEnabled());
  EXPECT_TRUE(p.stop->isEnabled());
  ASSERT_TRUE(p.port->WaitForCount(want.size() + 1, 5s));  // the chase again

  QTest::mouseClick(p.stop, Qt::LeftButton);
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_TRUE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_FALSE(p.stop->isEnabled());
  EXPECT_EQ(p.bar->value(), 0);
  EXPECT_TRUE(WaitFor([&] { return p.time->text() == "0:00 / 1:01"; }))
      << p.time->text().toStdString();
  EXPECT_EQ(p.port->Count(), want.size() + 1 + Silence().size());
}

TEST(Transport, StopWhilePaused) {
  Player p;
  QApplication::setActiveWindow(p.window.get());
  p.Load({{0, {0x90, 60, 100}}, {60000, {0x80, 60, 0}}});
  QTest::mouseClick(p.play, Qt::LeftButton);
  ASSERT_TRUE(p.port->WaitForCount(2, 5s));
  QTest::mouseClick(p.pause, Qt::LeftButton);
  QTest::keyClick(p.window.get(), Qt::Key_Right);  // a bar that is not at 0
  ASSERT_TRUE(WaitFor([&] { return p.bar->value() > 0; }, 5s)) << "the seek did not show";
  QTest::mouseClick(p.stop, Qt::LeftButton);
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_TRUE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_FALSE(p.stop->isEnabled());
  EXPECT_EQ(p.bar->value(), 0);
  EXPECT_EQ(p.port->Count(), 2u + 2 * Silence().size());
}

TEST(Transport, RunningOutEndsLikeStopWithoutSilence) {
  Player p;
  p.Load({{0, {0x90, 60, 100}}, {20, {0x80, 60, 0}}});
  QTest::mouseClick(p.play, Qt::LeftButton);
  EXPECT_FALSE(p.play->isEnabled());
  // The notice comes from the playback thread.
  ASSERT_TRUE(WaitFor([&] { return p.play->isEnabled(); }));
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_FALSE(p.stop->isEnabled());
  Pump(50ms);  // an update still queued must not move the bar
  EXPECT_EQ(p.bar->value(), 0);
  EXPECT_EQ(p.port->Count(), 3u);
}

TEST(Transport, LoopBoxPassesItsStateAtOnce) {
  Player p;
  // Toggled before anything is loaded.
  QTest::mouseClick(p.loop, Qt::LeftButton);
  ASSERT_TRUE(p.loop->isChecked());
  p.Load({{2, {0x90, 60, 100}}});
  QTest::mouseClick(p.play, Qt::LeftButton);
  // Looping: the one event comes again and again and the state stays Playing.
  ASSERT_TRUE(p.port->WaitForCount(10, 5s));
  Pump(20ms);  // a notice that the run ended, which must not come, would arrive
  EXPECT_TRUE(p.pause->isEnabled());
  EXPECT_EQ(p.seq->GetState(), State::Playing);

  QTest::mouseClick(p.loop, Qt::LeftButton);
  ASSERT_FALSE(p.loop->isChecked());
  // Unchecked: the run ends at the end of the list.
  ASSERT_TRUE(WaitFor([&] { return p.play->isEnabled(); }));
  EXPECT_FALSE(p.pause->isEnabled());
  const std::size_t sent = p.port->Count();
  Pump(50ms);  // time for a send after the end, which must not come
  EXPECT_EQ(p.port->Count(), sent);
  EXPECT_TRUE(p.loop->isEnabled());
  EXPECT_FALSE(p.loop->isChecked()) << "the program never changes the box";
}

TEST(Shortcuts, SpaceSLAndCtrlO) {
  Player p;
  QApplication::setActiveWindow(p.window.get());
  QWidget* w = p.window.get();
  // Before a load: Space and S do nothing, L toggles Loop.
  QTest::keyClick(w, Qt::Key_Space);
  QTest::keyClick(w, Qt::Key_S);
  EXPECT_EQ(p.seq->GetState(), State::Stopped);
  QTest::keyClick(w, Qt::Key_L);
  EXPECT_TRUE(p.loop->isChecked());
  QTest::keyClick(w, Qt::Key_L);
  EXPECT_FALSE(p.loop->isChecked());

  p.Load({{0, {0x90, 60, 100}}, {60000, {0x80, 60, 0}}});
  QTest::keyClick(w, Qt::Key_Space);
  EXPECT_EQ(p.seq->GetState(), State::Playing);
  QTest::keyClick(w, Qt::Key_Space);
  EXPECT_EQ(p.seq->GetState(), State::Paused);
  EXPECT_EQ(p.play->text(), "Resume");
  QTest::keyClick(w, Qt::Key_Space);
  EXPECT_EQ(p.seq->GetState(), State::Playing);
  QTest::keyClick(w, Qt::Key_S);
  EXPECT_EQ(p.seq->GetState(), State::Stopped);

  // Space goes to the button or check box that has the focus, as on the rest
  // of the desktop; the key is sent where the focus is.
  p.loop->setFocus();
  QTest::keyClick(p.loop, Qt::Key_Space);
  EXPECT_TRUE(p.loop->isChecked());
  EXPECT_EQ(p.seq->GetState(), State::Stopped);
  QTest::keyClick(p.loop, Qt::Key_Space);
  EXPECT_FALSE(p.loop->isChecked());
  p.play->setFocus();
  QTest::keyClick(p.play, Qt::Key_Space);
  EXPECT_EQ(p.seq->GetState(), State::Playing);
  p.stop->setFocus();
  QTest::keyClick(p.stop, Qt::Key_Space);
  EXPECT_EQ(p.seq->GetState(), State::Stopped) << "Space on Stop paused instead";
  EXPECT_EQ(p.play->text(), "Play");

  QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(top); d != nullptr && d->isVisible()) dialog = d;
    }
    return dialog != nullptr;
  }));
  dialog->reject();
}

TEST(Seek, RightWhilePlayingGoesOnFromFiveSecondsLater) {
  Player p;
  QApplication::setActiveWindow(p.window.get());
  p.Load({{0, {0x90, 60, 100}}, {5100, {0x90, 62, 100}}, {60000, {0x80, 60, 0}}});
  QTest::mouseClick(p.play, Qt::LeftButton);
  ASSERT_TRUE(p.port->WaitForCount(2, 5s));
  QTest::keyClick(p.window.get(), Qt::Key_Right);
  EXPECT_EQ(p.seq->GetState(), State::Playing);
  // The silence, the chase at 5 s after the place (channel 0 used), then the
  // note at 5.1 s.
  std::vector<Bytes> want = {{0xB0, 121, 0}, {0x90, 60, 100}};
  for (const Bytes& b : Silence()) want.push_back(b);
  want.push_back({0xB0, 121, 0});
  want.push_back({0x90, 62, 100});
  ASSERT_TRUE(p.port->WaitForCount(want.size(), 5s));
  Pump(20ms);  // time for a surplus to show, which must not come
  EXPECT_EQ(p.port->Sent(), want);
  EXPECT_GE(p.seq->Position(), 5s);
  QTest::mouseClick(p.stop, Qt::LeftButton);
}

// Drops of files on the window, as a file manager makes them.
class Drop : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Write(const QString& name, const Bytes& bytes) {
    const QString path = dir_.filePath(name);
    support::WriteFile(path.toStdString(), bytes);
    return path;
  }

  // Drags `paths` over the content and drops them; whether the drag was
  // taken.
  bool DropFiles(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF at(p_.content->width() / 2, p_.content->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(p_.content, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(p_.content, &drop);
    return true;
  }

  static QMessageBox* ErrorDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box != nullptr && box->isVisible()) return box;
    }
    return nullptr;
  }

  QTemporaryDir dir_;
  Player p_;
};

TEST_F(Drop, AMidiFileOpensAsIfChosen) {
  for (const char* name : {"Song.MID", "tune.midi", "Sing.KAR", "old.rmi"}) {
    const QString path = Write(name, support::SmfOf({{0, {0xC0, 0x05}}, {10, {0x90, 60, 1}}}));
    ASSERT_TRUE(DropFiles({path})) << name;
    EXPECT_EQ(ErrorDialog(), nullptr);
    EXPECT_EQ(p_.status->text(), QString(name) + " (2 events)");
    EXPECT_TRUE(p_.play->isEnabled());
  }
}

TEST_F(Drop, OtherFilesAreRefusedWithAMessageAndChangeNothing) {
  const QString midi = Write("song.mid", support::SmfOf({{0, {0xC0, 0x05}}}));
  const struct {
    const char* name;
    QStringList paths;
    QString message;
  } cases[] = {
      {"not a MIDI name",
       {Write("notes.txt", Bytes{'h', 'i'})},
       "Only .mid and .midi files can be opened: notes.txt"},
      {"a .mid that is not MIDI",
       {Write("fake.mid", Bytes{'h', 'i'})},
       "Cannot read MIDI file \"" + dir_.filePath("fake.mid") + "\": "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(DropFiles(c.paths)) << c.name;
    QMessageBox* box = ErrorDialog();
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_TRUE(box->text().startsWith(c.message)) << c.name << ": " << box->text().toStdString();
    EXPECT_EQ(box->windowTitle(), "Error");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(p_.status->text(), "No file loaded") << c.name;
    EXPECT_FALSE(p_.play->isEnabled()) << c.name;
    box->accept();
    ASSERT_TRUE(WaitFor([] { return ErrorDialog() == nullptr; }));
  }
}

TEST_F(Drop, SomethingOtherThanFilesIsNotTaken) {
  QMimeData mime;
  mime.setText("song.mid");
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(p_.content, &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST(MainWindow, ContentMayGoWhilePlaybackStillReports) {
  Player p;
  p.seq->SetEvents(List({{0ms, {0x90, 60, 100}}, {1ms, {0x80, 60, 0}}}));
  p.seq->SetLoop(true);
  p.seq->Play();
  ASSERT_TRUE(p.port->WaitForCount(100, 5s));
  // The window and its content go first; the playback thread goes on
  // playing and reporting its state until the player is closed.
  p.window.reset();
  Pump(20ms);  // notices for the gone window are handled (and must not crash)
  EXPECT_TRUE(p.port->WaitForCount(p.port->Count() + 10, 5s));
  p.player->Stop();
  p.player->Close();
  Pump(20ms);  // so are those still queued after the close
}

}  // namespace
}  // namespace tembro::uitest
