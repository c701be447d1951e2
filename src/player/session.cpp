#include "player/session.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "deliver/synth/synth.h"

namespace tembro::player {

double GainForVolume(int percent) {
  return synth::kDefaultGain * std::clamp(percent, 0, kMaxVolume) / kNormalVolume;
}

Session::Session(Player& player, Hooks hooks)
    : player_(player), hooks_(std::move(hooks)), self_(std::make_shared<Session*>(this)) {
  // The player tells on its own thread; the session takes it on its own.
  const auto later = [post = hooks_.post, weak = std::weak_ptr<Session*>(self_)](auto fn) {
    post([weak, fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(**self);
    });
  };
  // A report says that something changed (the state, the SoundFont that
  // plays, the output in force); by the time it arrives it may have changed
  // again (a Pause right after Play): the session reads the player as it is
  // then, so that it never goes back to an old state.
  const auto refresh = [later] { later([](Session& session) { session.update(); }); };
  listening_.push_back(player_.OnStateChanged([refresh](play::State) { refresh(); }));
  listening_.push_back(player_.OnSoundFont([refresh](const std::string&, const std::string& error) {
    if (error.empty()) refresh();
  }));
  listening_.push_back(
      player_.OnChoice([refresh](const Choice&, const std::string&) { refresh(); }));
  listening_.push_back(player_.OnEnded([later](std::uint64_t piece) {
    later([piece](Session& session) { session.ended(piece); });
  }));
  update();
}

Session::~Session() {
  // No listener of the player runs from here on.
  listening_.clear();
}

platform::Subscription Session::OnChanged(std::function<void(const Snapshot&)> f) {
  return changed_.Subscribe(std::move(f));
}

platform::Subscription Session::OnLoaded(std::function<void(const Player::Loaded&)> f) {
  return loaded_.Subscribe(std::move(f));
}

platform::Subscription Session::OnLoadFailed(
    std::function<void(const std::string&, const platform::Error&)> f) {
  return failed_.Subscribe(std::move(f));
}

bool Session::load(const std::string& path) {
  platform::Result<Player::Loaded> loaded = player_.OpenFile(path);
  if (!loaded) {
    failed_.Notify(path, loaded.error());
    return false;
  }
  piece_ = *loaded;
  loaded_.Notify(*loaded);
  return true;
}

bool Session::Open(std::vector<std::string> paths, bool play) {
  while (!paths.empty() && !load(paths.front())) paths.erase(paths.begin());
  if (paths.empty()) return false;
  if (paths.size() == 1 && folder_ && hooks_.restOfFolder) {
    const std::vector<std::string> rest = hooks_.restOfFolder(paths.front());
    paths.insert(paths.end(), rest.begin(), rest.end());
  }
  queue_.Set(std::move(paths));
  currentGone_ = false;
  if (play) player_.Play();
  update();
  return true;
}

bool Session::Restore(const std::vector<std::string>& paths, std::size_t current) {
  std::vector<std::string> there;
  std::size_t at = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    if (!std::filesystem::exists(paths[i], ec)) continue;
    // The remembered piece, or the last one before it that is still there.
    if (i <= current) at = there.size();
    there.push_back(paths[i]);
  }
  if (there.empty()) return false;
  queue_.Set(std::move(there), at);
  return Go(*queue_.Current(), false);
}

bool Session::Go(std::size_t i, bool play, int step) {
  const std::size_t size = queue_.Size();
  for (std::size_t tried = 0; tried < size && i < size; ++tried) {
    if (load(queue_.Paths()[i])) {
      queue_.SetCurrent(i);
      currentGone_ = false;
      if (play) player_.Play();
      update();
      return true;
    }
    i = (i + size + static_cast<std::size_t>(step)) % size;
  }
  update();
  return false;
}

std::optional<std::size_t> Session::nextIndex() const {
  if (currentGone_) return queue_.Current();
  return queue_.After(loop_);
}

void Session::Next() {
  if (auto i = nextIndex()) Go(*i, player_.GetState() == play::State::Playing);
}

void Session::Previous() {
  const bool playing = player_.GetState() == play::State::Playing;
  const auto before = queue_.Before(loop_);
  if (player_.Position() > kBackToStart || !before || currentGone_) {
    Seek(std::chrono::nanoseconds{0});
    return;
  }
  Go(*before, playing, -1);
}

void Session::ended(std::uint64_t piece) {
  // The end of a piece other than the one loaded last is an old one.
  if (piece != piece_.number) return;
  if (auto i = nextIndex()) Go(*i, true);
}

void Session::Play() {
  player_.Play();
  update();
}

void Session::Pause() {
  player_.Pause();
  update();
}

void Session::Stop() {
  player_.Stop();
  update();
}

void Session::Seek(std::chrono::nanoseconds t) {
  player_.Seek(t);
  ++seeks_;
  update();
}

void Session::Remove(std::size_t i) {
  if (i >= queue_.Size()) return;
  if (queue_.Current() == i) currentGone_ = true;
  queue_.Remove(i);
  update();
}

void Session::Move(std::size_t from, std::size_t to) {
  queue_.Move(from, to);
  update();
}

void Session::SetRepeatOne(bool on) {
  repeatOne_ = on;
  update();
}

void Session::SetLoop(bool on) {
  loop_ = on;
  update();
}

void Session::SetFolder(bool on) {
  folder_ = on;
  update();
}

void Session::SetVolume(int percent) {
  percent = std::clamp(percent, 0, kMaxVolume);
  if (percent == volume_) return;
  volume_ = percent;
  player_.SetGain(GainForVolume(percent));
  update();
}

void Session::SetReverb(bool on) {
  player_.SetReverb(on);
  update();
}

void Session::SetChorus(bool on) {
  player_.SetChorus(on);
  update();
}

void Session::ChangeSoundFont(const std::string& path) {
  player_.ChangeSoundFont(path);
}

void Session::update() {
  // The player loops on its own for Repeat one, and for Loop over a queue of
  // one piece; it is told when that changes.
  const bool playerLoops = repeatOne_ || (loop_ && queue_.Size() <= 1);
  if (playerLoops != playerLoops_) {
    playerLoops_ = playerLoops;
    player_.SetLoop(playerLoops);
  }
  // The transport, the sound and the output as the player has them now, so
  // that a report that arrives late never shows an old state.
  Snapshot next;
  next.state = player_.GetState();
  next.path = piece_.path;
  next.number = piece_.number;
  next.length = piece_.total;
  next.queue = queue_.Paths();
  next.current = currentGone_ ? std::nullopt : queue_.Current();
  next.hasPrevious = queue_.Before(loop_).has_value();
  next.hasNext = nextIndex().has_value();
  next.repeatOne = repeatOne_;
  next.loop = loop_;
  next.folder = folder_;
  next.volume = volume_;
  const Player::Sound sound = player_.GetSound();
  next.soundFont = sound.soundFont;
  next.reverb = sound.reverb;
  next.chorus = sound.chorus;
  next.output = player_.Current();
  next.seeks = seeks_;
  if (next == now_) return;
  now_ = std::move(next);
  changed_.Notify(now_);
}

}  // namespace tembro::player
