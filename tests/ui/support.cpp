#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include "deliver/layers/errors.h"
#include "ui/main_ui.h"

namespace tembro::uitest {
namespace {

// One application object for the whole test program.
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "ui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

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
  std::lock_guard lock(mu_);
  return sent_;
}

std::size_t RecordingOut::Count() const {
  std::lock_guard lock(mu_);
  return sent_.size();
}

void RecordingOut::Clear() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

bool RecordingOut::WaitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
}

platform::Result<std::shared_ptr<tembro::layers::Out>> RecordingLayer::OpenVirtualOut(
    std::string_view) {
  return std::shared_ptr<tembro::layers::Out>(port_);
}

platform::Result<std::vector<tembro::layers::Destination>> RecordingLayer::Destinations() {
  return std::vector<tembro::layers::Destination>{};
}

platform::Result<std::shared_ptr<tembro::layers::Out>> RecordingLayer::DestinationOut(
    std::string_view address) {
  return platform::Errorf("recording: no destination {}", address);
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

Player::Player() : port(std::make_shared<RecordingOut>()) {
  // Sends reach the port on the caller's thread, so what a tap sent is
  // recorded when the tap returns.
  auto out = deliver::Output::NewOn(std::make_shared<RecordingLayer>(port), port,
                                    deliver::OutputOptions{.queued = false, .sink = {}});
  if (!out) {
    std::fprintf(stderr, "cannot make the output: %s\n", out.error().Text().c_str());
    std::abort();
  }
  output = std::move(*out);
  seq = std::make_unique<play::Sequencer>(*output);
  window = std::make_unique<QWidget>();
  content = ui::BuildMainUI(window.get(), *seq);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  window->resize(500, 200);
  window->show();

  open = content->findChild<QPushButton*>(ui::kOpenButton);
  status = content->findChild<QLabel*>(ui::kStatusLabel);
  play = content->findChild<QPushButton*>(ui::kPlayButton);
  pause = content->findChild<QPushButton*>(ui::kPauseButton);
  stop = content->findChild<QPushButton*>(ui::kStopButton);
  loop = content->findChild<QCheckBox*>(ui::kLoopCheckBox);
  bar = content->findChild<QProgressBar*>(ui::kProgressBar);
  time = content->findChild<QLabel*>(ui::kTimeLabel);
  EXPECT_TRUE(open && status && play && pause && stop && loop && bar && time)
      << "a control is missing";
}

void Player::Load(const std::vector<TrackEvent>& events, const std::string& name) {
  const std::string path = testing::TempDir() + "/" + name;
  support::WriteFile(path, support::SmfOf(events));
  ui::OpenPath(content, QString::fromStdString(path));
}

Player::~Player() {
  // The sequencer first: its playback thread is joined while the window
  // still stands.
  seq.reset();
  window.reset();
  if (output) output->Close();
}

}  // namespace tembro::uitest
