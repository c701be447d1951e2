#include "ui/main_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include <QFrame>
#include <QSignalSpy>
#include <QTest>

#include "support.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;
using sequencer::State;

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

  // Row 4: the bar, full width, under the transport row.
  EXPECT_GT(bar.top(), play.bottom());
  EXPECT_EQ(bar.left(), open.left());
  EXPECT_EQ(bar.right(), status.right());
}

struct StateCase {
  const char* name;
  int64_t state;
  bool changes;
  const char* playText;
  bool play, pause, stop;
  bool barToZero;
};

void PrintTo(const StateCase& c, std::ostream* os) {
  *os << c.name;
}

class StateHandler : public testing::TestWithParam<StateCase> {};

TEST_P(StateHandler, UpdatesTheControlsAtOnceOnTheGuiThread) {
  const StateCase& c = GetParam();
  Player p;
  // A configuration that no state produces, so every change shows.
  p.play->setText("before");
  for (QPushButton* b : {p.play, p.pause, p.stop}) b->setEnabled(true);
  p.seq->OnProgress(1, 2);
  ASSERT_EQ(p.bar->value(), ui::kProgressScale / 2);

  p.seq->OnStateChanged(static_cast<State>(c.state));

  if (!c.changes) {
    EXPECT_EQ(p.play->text(), "before");
    EXPECT_TRUE(p.play->isEnabled() && p.pause->isEnabled() && p.stop->isEnabled());
    EXPECT_EQ(p.bar->value(), ui::kProgressScale / 2);
    return;
  }
  EXPECT_EQ(p.play->text(), c.playText);
  EXPECT_EQ(p.play->isEnabled(), c.play);
  EXPECT_EQ(p.pause->isEnabled(), c.pause);
  EXPECT_EQ(p.stop->isEnabled(), c.stop);
  EXPECT_EQ(p.bar->value(), c.barToZero ? 0 : ui::kProgressScale / 2);
  EXPECT_TRUE(p.open->isEnabled());
  EXPECT_EQ(p.status->text(), "No file loaded");
}

INSTANTIATE_TEST_SUITE_P(
    States, StateHandler,
    testing::Values(StateCase{"Stopped", 0, true, "Play", true, false, false, true},
                    StateCase{"Playing", 1, true, "Play", false, true, true, false},
                    StateCase{"Paused", 2, true, "Resume", true, false, true, false},
                    StateCase{"Three", 3, false, nullptr, false, false, false, false},
                    StateCase{"MinusOne", -1, false, nullptr, false, false, false, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(StateHandler, FromAnotherThreadIsQueuedWithoutWaiting) {
  Player p;
  std::thread([&] { p.seq->OnStateChanged(State::Paused); }).join();
  // The caller did not wait for the GUI thread, which has not run it yet.
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_FALSE(p.stop->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return p.play->text() == "Resume"; }));
  EXPECT_TRUE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_TRUE(p.stop->isEnabled());
}

TEST(ProgressHandler, ShowsTheFractionAndIgnoresAnEmptyTotal) {
  Player p;
  struct Step {
    int64_t current, total;
    int value;
    const char* caption;
  };
  const Step steps[] = {
      {1, 4, ui::kProgressScale / 4, "25%"},
      {0, 0, ui::kProgressScale / 4, "25%"},   // total 0: nothing changes
      {3, -2, ui::kProgressScale / 4, "25%"},  // negative total: nothing changes
      {2, 3, 666667, "66%"},                   // the caption is truncated
      {0, 5, 0, "0%"},
      {4, 4, ui::kProgressScale, "100%"},
  };
  for (const Step& s : steps) {
    p.seq->OnProgress(s.current, s.total);
    EXPECT_EQ(p.bar->value(), s.value) << s.current << " of " << s.total;
    EXPECT_EQ(p.bar->text(), s.caption) << s.current << " of " << s.total;
  }
}

TEST(ProgressHandler, EveryNoticeFromThePlaybackThreadIsOneQueuedUpdate) {
  Player p;
  QSignalSpy changes(p.bar, &QProgressBar::valueChanged);
  constexpr int kNotices = 200;
  std::thread([&] {
    for (int i = 1; i <= kNotices; ++i) p.seq->OnProgress(i, kNotices);
  }).join();
  EXPECT_EQ(p.bar->value(), 0) << "nothing runs before the GUI thread gets to it";
  ASSERT_TRUE(WaitFor([&] { return p.bar->value() == ui::kProgressScale; }));
  Pump(50ms);
  ASSERT_EQ(changes.count(), kNotices) << "no update is merged or dropped";
  for (int i = 0; i < kNotices; ++i) {
    EXPECT_EQ(changes.at(i).at(0).toInt(), (i + 1) * (ui::kProgressScale / kNotices));
  }
}

TEST(Transport, DisabledButtonsDoNothingAtStart) {
  Player p;
  p.seq->SetEvents(List({{0ms, {0x90, 60, 100}}}));
  for (QPushButton* b : {p.play, p.pause, p.stop}) QTest::mouseClick(b, Qt::LeftButton);
  Pump(50ms);
  EXPECT_EQ(p.seq->GetState(), State::Stopped);
  EXPECT_EQ(p.port->Count(), 0u);
}

TEST(Transport, PlayPauseResumeStop) {
  Player p;
  p.seq->SetEvents(List({{0ms, {0x90, 60, 100}}, {0ms, {0x90, 64, 100}}, {60s, {0x80, 60, 0}}}));
  p.play->setEnabled(true);  // as after a load

  QTest::mouseClick(p.play, Qt::LeftButton);
  EXPECT_FALSE(p.play->isEnabled());
  EXPECT_TRUE(p.pause->isEnabled());
  EXPECT_TRUE(p.stop->isEnabled());
  ASSERT_TRUE(p.port->WaitForCount(2, 5s));
  // Index 1 of 3 handled.
  ASSERT_TRUE(WaitFor([&] { return p.bar->value() == 333333; }));

  QTest::mouseClick(p.pause, Qt::LeftButton);
  EXPECT_EQ(p.play->text(), "Resume");
  EXPECT_TRUE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_TRUE(p.stop->isEnabled());
  EXPECT_EQ(p.bar->value(), 333333) << "pausing keeps the bar";
  std::vector<Bytes> want = {{0x90, 60, 100}, {0x90, 64, 100}};
  for (const Bytes& b : NoteOffBurst()) want.push_back(b);
  EXPECT_EQ(p.port->Sent(), want);

  QTest::mouseClick(p.play, Qt::LeftButton);
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_FALSE(p.play->isEnabled());
  EXPECT_TRUE(p.pause->isEnabled());
  EXPECT_TRUE(p.stop->isEnabled());

  QTest::mouseClick(p.stop, Qt::LeftButton);
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_TRUE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_FALSE(p.stop->isEnabled());
  EXPECT_EQ(p.bar->value(), 0);
  EXPECT_EQ(p.port->Count(), 2u + 2 * 2048);
}

TEST(Transport, StopWhilePaused) {
  Player p;
  p.seq->SetEvents(List({{0ms, {0x90, 60, 100}}, {60s, {0x80, 60, 0}}}));
  p.play->setEnabled(true);
  QTest::mouseClick(p.play, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return p.bar->value() == 0 && p.port->Count() == 1; }));
  p.seq->OnProgress(1, 2);  // a bar that is not at 0
  QTest::mouseClick(p.pause, Qt::LeftButton);
  QTest::mouseClick(p.stop, Qt::LeftButton);
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_TRUE(p.play->isEnabled());
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_FALSE(p.stop->isEnabled());
  EXPECT_EQ(p.bar->value(), 0);
  EXPECT_EQ(p.port->Count(), 1u + 2 * 2048);
}

TEST(Transport, RunningOutEndsLikeStopWithoutNoteOffs) {
  Player p;
  p.seq->SetEvents(List({{0ms, {0x90, 60, 100}}, {20ms, {0x80, 60, 0}}}));
  p.play->setEnabled(true);
  QTest::mouseClick(p.play, Qt::LeftButton);
  EXPECT_FALSE(p.play->isEnabled());
  // The notice comes from the playback thread.
  ASSERT_TRUE(WaitFor([&] { return p.play->isEnabled(); }));
  EXPECT_EQ(p.play->text(), "Play");
  EXPECT_FALSE(p.pause->isEnabled());
  EXPECT_FALSE(p.stop->isEnabled());
  Pump(50ms);  // any notice still queued
  EXPECT_EQ(p.bar->value(), 0);
  EXPECT_EQ(p.port->Count(), 2u);
}

TEST(Transport, LoopBoxPassesItsStateAtOnce) {
  Player p;
  // Toggled before anything is loaded.
  QTest::mouseClick(p.loop, Qt::LeftButton);
  ASSERT_TRUE(p.loop->isChecked());
  p.seq->SetEvents(List({{2ms, {0x90, 60, 100}}}));
  p.play->setEnabled(true);
  QTest::mouseClick(p.play, Qt::LeftButton);
  // Looping: the one event comes again and again and the state stays Playing.
  ASSERT_TRUE(p.port->WaitForCount(5, 5s));
  Pump(20ms);
  EXPECT_TRUE(p.pause->isEnabled());
  EXPECT_EQ(p.seq->GetState(), State::Playing);

  QTest::mouseClick(p.loop, Qt::LeftButton);
  ASSERT_FALSE(p.loop->isChecked());
  // Unchecked: the run ends at the end of the list.
  ASSERT_TRUE(WaitFor([&] { return p.play->isEnabled(); }));
  EXPECT_FALSE(p.pause->isEnabled());
  const std::size_t sent = p.port->Count();
  Pump(50ms);
  EXPECT_EQ(p.port->Count(), sent);
  EXPECT_TRUE(p.loop->isEnabled());
  EXPECT_FALSE(p.loop->isChecked()) << "the program never changes the box";
}

TEST(MainWindow, ContentMayGoWhilePlaybackStillReports) {
  Player p;
  p.seq->SetEvents(List({{0ms, {0x90, 60, 100}}, {1ms, {0x80, 60, 0}}}));
  p.seq->SetLoop(true);
  p.seq->Play();
  ASSERT_TRUE(p.port->WaitForCount(100, 5s));
  // The window and its content go first; the playback thread goes on
  // reporting progress until the sequencer is destroyed.
  p.window.reset();
  Pump(20ms);
  EXPECT_TRUE(p.port->WaitForCount(p.port->Count() + 10, 5s));
  p.seq.reset();
  Pump(20ms);
}

}  // namespace
}  // namespace tembro::uitest
