/*
 * Gives the window tests their surroundings: one application object for the program, a port that
 * records what it is sent, and a Player that joins port, player, session and window. Messages
 * reach the port through Send on another thread, so its record is guarded by a mutex, and Sent and
 * Count first call the settle hook to let the player finish. The GUI side needs its event loop run
 * by hand, which WaitFor and Pump do from the test's own thread.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include "deliver/layers/errors.h"
#include "ui/gui_thread.h"
#include "ui/main_ui.h"
#include "ui/queue_row.h"

namespace tembro::uitest {
namespace {

// One application object for the whole test program.
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps references to argc and argv for its whole life, so they are members,
  // declared ahead of app_ to outlive it.
  int argc_ = 1;
  char name_[8] = "ui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialization, before the tests run; googletest takes ownership and
// deletes the object.
[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

platform::Error RecordingOut::Close() {
  std::lock_guard lock(mu_);
  open_ = false;
  return {};
}

bool RecordingOut::IsOpen() const {
  std::lock_guard lock(mu_);
  return open_;
}

platform::Error RecordingOut::Open() {
  std::lock_guard lock(mu_);
  open_ = true;
  return {};
}

// A closed port refuses the message and records nothing. The bytes are copied, as the span only
// borrows them, and waiters are woken after the lock is released so that they can take it at once.
platform::Error RecordingOut::Send(std::span<const uint8_t> msg) {
  {
    std::lock_guard lock(mu_);
    if (!open_) return tembro::layers::ErrPortClosed();
    sent_.emplace_back(msg.begin(), msg.end());
  }
  cv_.notify_all();
  return {};
}

std::vector<Bytes> RecordingOut::Sent() const {
  // Must come before the lock: settling waits for a thread that may be inside Send, which needs
  // the same mutex.
  if (settle) settle();
  std::lock_guard lock(mu_);
  return sent_;
}

std::size_t RecordingOut::Count() const {
  if (settle) settle();
  std::lock_guard lock(mu_);
  return sent_.size();
}

// Does not settle first, so a message still on its way can land after the clearing.
void RecordingOut::Clear() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

// Counts messages since the last Clear. The lock is given up while waiting, which lets Send add to
// the record, but no GUI events run meanwhile.
bool RecordingOut::WaitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
}

load::PlaybackList List(const std::vector<std::pair<std::chrono::milliseconds, Bytes>>& events) {
  auto list = std::make_shared<std::vector<load::PlaybackEvent>>();
  for (const auto& [delay, bytes] : events) {
    list->push_back(load::PlaybackEvent{delay, midilib::Message(std::span<const uint8_t>(bytes))});
  }
  return list;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the time, so one that already holds succeeds even with a zero
  // timeout.
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void Pump(std::chrono::milliseconds time) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < time.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

Player::Player(player::PlayerOptions options) : port(std::make_shared<RecordingOut>()) {
  player::Layers layers;
  layers.port = port;
  player = std::make_unique<player::Player>(std::move(layers), std::move(options));
  seq = &player->Sequencer();
  // The hook holds a plain pointer to the player, so the destructor clears it before the player
  // goes.
  port->settle = [p = player.get()] {
    (void)p->Flush(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  };
  window = std::make_unique<QWidget>();
  session = std::make_unique<player::Session>(
      *player, player::Session::Hooks{ui::PostToGuiThread(qApp), ui::RestOfFolder});
  // The layout makes the content a child of the window, which then owns it and the controls found
  // below.
  content = ui::BuildMainUI(window.get(), *session);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  window->resize(ui::kFirstWidth, ui::kFirstHeight);
  window->show();

  open = content->findChild<QPushButton*>(ui::kOpenButton);
  status = content->findChild<QLabel*>(ui::kStatusLabel);
  play = content->findChild<QPushButton*>(ui::kPlayButton);
  pause = content->findChild<QPushButton*>(ui::kPauseButton);
  stop = content->findChild<QPushButton*>(ui::kStopButton);
  loop = content->findChild<QCheckBox*>(ui::kLoopCheckBox);
  bar = content->findChild<QProgressBar*>(ui::kProgressBar);
  time = content->findChild<QLabel*>(ui::kTimeLabel);
  // Not fatal, because googletest's ASSERT macros cannot be used in a constructor.
  EXPECT_TRUE(open && status && play && pause && stop && loop && bar && time)
      << "a control is missing";
}

void Player::Load(const std::vector<TrackEvent>& events, const std::string& name) {
  // In a folder of this process's own: the test programs run side by side
  // and would otherwise write and read the same file at once.
  const std::string dir = testing::TempDir() + "/tembro-ui-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + name;
  support::WriteFile(path, support::SmfOf(events));
  (void)ui::OpenPaths(*session, {QString::fromStdString(path)}, false);
}

void Player::ReportState(play::State s) {
  switch (s) {
    case play::State::Playing:
      seq->Play();
      break;
    case play::State::Paused:
      // Pausing is reached from Playing, so a stopped sequencer is started first; one already
      // playing is not started again.
      if (seq->GetState() != play::State::Playing) seq->Play();
      seq->Pause();
      break;
    case play::State::Stopped:
      seq->Stop();
      break;
  }
  (void)player->Flush(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // Runs after the flush, so that calls posted to the GUI thread during it are handled before
  // returning.
  QCoreApplication::processEvents();
}

Player::~Player() {
  // The port is shared and may outlive this object; without the hook it can still be read.
  port->settle = nullptr;
  // The player first: its threads are joined while the window still stands.
  player->Close();
  window.reset();
  player.reset();
}

}  // namespace tembro::uitest
