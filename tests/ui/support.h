#pragma once

// Shared pieces of the window tests: the application object, a port that
// records what it is sent, and a player (output, sequencer, window content).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/note_off_burst.h"
#include "support/smf_writer.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "deliver/layers/driver.h"
#include "deliver/layers/port.h"
#include "deliver/output.h"
#include "load/event.h"
#include "play/outlet.h"
#include "play/sequencer.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tembro::uitest {

using Bytes = std::vector<uint8_t>;

// An output port that keeps every message it is sent.
class RecordingOut : public tembro::layers::Out {
 public:
  platform::Error Close() override;
  bool IsOpen() const override;
  int Number() const override { return -1; }
  platform::Error Open() override;
  std::string String() const override { return "recording"; }
  void* Underlying() override { return this; }
  platform::Error Send(std::span<const uint8_t> msg) override;

  std::vector<Bytes> Sent() const;
  std::size_t Count() const;
  void Clear();
  // Waits until at least n messages have arrived; false on timeout.
  bool WaitForCount(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = true;
  std::vector<Bytes> sent_;
};

class RecordingDriver : public tembro::layers::Driver {
 public:
  explicit RecordingDriver(std::shared_ptr<RecordingOut> port) : port_(std::move(port)) {}
  platform::Error Close() override { return port_->Close(); }
  platform::Result<std::vector<std::shared_ptr<tembro::layers::In>>> Ins() override;
  platform::Result<std::vector<std::shared_ptr<tembro::layers::Out>>> Outs() override;
  std::string String() const override { return "recording"; }

 private:
  std::shared_ptr<RecordingOut> port_;
};

// The sequencer's outlet over an output: blocks go out message by message;
// the silence is the output's note-off burst, then Sustain off (controller
// 64) and All Sound Off (controller 120) on every channel.
class OutputOutlet : public play::Outlet {
 public:
  explicit OutputOutlet(deliver::Output& output) : output_(output) {}
  void Send(std::span<const midilib::Message> block) override;
  void Silence() override;

 private:
  deliver::Output& output_;
};

using tembro::support::NoteOffBurst;
using tembro::support::Silence;
using tembro::support::TrackEvent;

// A playback list from (delay, message) pairs.
load::PlaybackList List(const std::vector<std::pair<std::chrono::milliseconds, Bytes>>& events);

// Runs the GUI event loop until `done` holds or the time is up.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the GUI event loop for a while.
void Pump(std::chrono::milliseconds time);

// The output, the sequencer and a window holding the content of BuildMainUI,
// shown at 500 x 200.
struct Player {
  Player();
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::shared_ptr<RecordingOut> port;
  std::unique_ptr<deliver::Output> output;
  std::unique_ptr<OutputOutlet> outlet;
  std::unique_ptr<play::Sequencer> seq;
  std::unique_ptr<QWidget> window;
  QWidget* content = nullptr;

  QPushButton* open = nullptr;
  QLabel* status = nullptr;
  QPushButton* play = nullptr;
  QPushButton* pause = nullptr;
  QPushButton* stop = nullptr;
  QCheckBox* loop = nullptr;
  QProgressBar* bar = nullptr;
  QLabel* time = nullptr;

  // Writes `events` as a file `name` in a folder of the test's own and opens
  // it in the window as a file chosen in the dialog. 1 tick is 1 ms.
  void Load(const std::vector<TrackEvent>& events, const std::string& name = "test.mid");
};

}  // namespace tembro::uitest
