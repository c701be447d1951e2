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

#include "deliver/layers/port.h"
#include "load/event.h"
#include "play/sequencer.h"
#include "player/player.h"
#include "player/session.h"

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
  platform::Error Open() override;
  std::string String() const override { return "recording"; }
  platform::Error Send(std::span<const uint8_t> msg) override;

  // What the port got. Both first wait (a bounded time) until the player has
  // handed on everything it was given: sends reach the port on a thread of
  // the player's own.
  std::vector<Bytes> Sent() const;
  std::size_t Count() const;
  void Clear();
  // Waits until at least n messages have arrived; false on timeout.
  bool WaitForCount(std::size_t n, std::chrono::milliseconds timeout) const;

  // Waits until what was sent has arrived (set by the test's Player).
  std::function<void()> settle;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = true;
  std::vector<Bytes> sent_;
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

// A player on a recording port (no synthesizer is started, so the choice
// stays the synthesizer, which plays nothing), its sequencer, and a window
// holding the content of BuildMainUI, shown at its first size (500 x 270).
struct Player {
  explicit Player(player::PlayerOptions options = {});
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::shared_ptr<RecordingOut> port;
  std::unique_ptr<player::Player> player;
  play::Sequencer* seq = nullptr;
  std::unique_ptr<player::Session> session;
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
  // Brings the sequencer itself (not through the window) to the state `s`
  // (Paused through Playing); returns once the window has been told.
  void ReportState(play::State s);
};

}  // namespace tembro::uitest
