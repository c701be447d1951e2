#include "player/player.h"

#include <utility>

#include "deliver/fan_out.h"
#include "deliver/layers/port.h"
#include "deliver/synth_target.h"
#include "load/reader.h"
#include "platform/left_behind.h"
#include "platform/worker.h"
#include "play/outlet.h"

namespace tembro::player {

using Clock = std::chrono::steady_clock;

namespace {
// How long a replaced output gets to take its silence, and every output at
// closing.
constexpr std::chrono::milliseconds kLeaveLimit{1500};
// What the control thread may hold: switches and lists are few.
constexpr std::size_t kControlCapacity = 64;
// How often a synthesizer whose audio device went away tries it again.
constexpr std::chrono::milliseconds kSynthRetry{1000};
// What may wait for the listeners: a burst of changes, never thousands.
constexpr std::size_t kNotifyCapacity = 1024;
}  // namespace

// The sequencer's way out: the fan-out to every target.
// Shares the fan-out, so that a playback thread left behind still finds it.
class Player::FanOutOutlet final : public play::Outlet {
 public:
  explicit FanOutOutlet(std::shared_ptr<deliver::FanOut> fanOut) : fanOut_(std::move(fanOut)) {}
  void Send(std::span<const midilib::Message> block) override { fanOut_->Send(block); }
  void SendAt(std::span<const midilib::Message> block, Clock::time_point due) override {
    fanOut_->SendAt(block, due);
  }
  bool KeepsTime() const override { return fanOut_->KeepsTime(); }
  void Silence() override { fanOut_->Silence(); }

 private:
  std::shared_ptr<deliver::FanOut> fanOut_;
};

// Listing and switching outputs, which may take a while on a busy MIDI
// layer, run here, one at a time, in the order asked.
// Between them, it runs `idle` (retries) and sleeps as long as that asks.
class Player::Control : public platform::Worker<std::function<void()>> {
 public:
  using Base = platform::Worker<std::function<void()>>;
  explicit Control(std::function<std::chrono::nanoseconds()> idle)
      : Base(
            "tembro-control", kControlCapacity,
            [](std::function<void()>& task, Base::Control&) { task(); },
            [idle = std::move(idle)](Base::Control&) { return idle(); }) {}
};

struct Player::Listening {
  platform::Listeners<play::State> state;
  platform::Listeners<std::uint64_t> ended;
  platform::Listeners<synth::Status> synthStatus;
  platform::Listeners<Choice, std::string> choice;
  platform::Listeners<Notice> notice;
  platform::Listeners<std::string, std::string> soundFont;
};

// Calls the listeners, in the order the player told it, away from every
// lock of the player and its sequencer.
class Player::Notifier : public platform::Worker<std::function<void()>> {
 public:
  using Base = platform::Worker<std::function<void()>>;
  Notifier()
      : Base("tembro-notify", kNotifyCapacity,
             [](std::function<void()>& call, Base::Control&) { call(); }) {}
};

Player::Player(Layers layers, PlayerOptions options)
    : layers_(std::move(layers)),
      options_(std::move(options)),
      listeners_(std::make_shared<Listening>()),
      notifier_(std::make_unique<Notifier>()) {
  port_ = std::make_shared<deliver::PortTarget>("port", "tembro-port", layers_.port, options_.port,
                                                [this](deliver::PortEvent e) { onPortEvent(e); });
  fanOut_ = std::make_shared<deliver::FanOut>(port_);
  outlet_ = std::make_shared<FanOutOutlet>(fanOut_);
  seq_ = std::make_unique<play::Sequencer>(outlet_);
  // Both come with the sequencer's lock held: the listeners hear them later,
  // on their own thread. The file that ended is the one opened last, as
  // opening one changes the list under that lock first.
  seq_->OnStateChanged = [this](play::State s) { tell([s](Listening& e) { e.state.Notify(s); }); };
  seq_->OnEnded = [this] {
    tell([piece = opened_.load()](Listening& e) { e.ended.Notify(piece); });
  };
  control_ = std::make_unique<Control>([this] { return retrySynth(); });
  current_.kind = Choice::Kind::Synth;
}

Player::~Player() {
  Close();
}

void Player::tell(std::function<void(Listening&)> call) {
  (void)notifier_->Push([e = listeners_, call = std::move(call)] { call(*e); });
}

void Player::reportSynthStatus(synth::Status s) {
  tell([s](Listening& e) { e.synthStatus.Notify(s); });
}

platform::Subscription Player::OnStateChanged(std::function<void(play::State)> f) {
  return listeners_->state.Subscribe(std::move(f));
}

platform::Subscription Player::OnEnded(std::function<void(std::uint64_t)> f) {
  return listeners_->ended.Subscribe(std::move(f));
}

platform::Subscription Player::OnSynthStatus(std::function<void(synth::Status)> f) {
  return listeners_->synthStatus.Subscribe(std::move(f));
}

platform::Subscription Player::OnChoice(std::function<void(Choice, std::string)> f) {
  return listeners_->choice.Subscribe(std::move(f));
}

platform::Subscription Player::OnNotice(std::function<void(Notice)> f) {
  return listeners_->notice.Subscribe(std::move(f));
}

platform::Subscription Player::OnSoundFont(std::function<void(std::string, std::string)> f) {
  return listeners_->soundFont.Subscribe(std::move(f));
}

play::Outlet& Player::Outlet() {
  return *outlet_;
}

void Player::Start() {
  {
    std::lock_guard lock(noticeMu_);
    started_ = true;
  }
  std::shared_ptr<synth::Synth> s = startSynth("");
  control_->Push([this, s] {
    bool synthChosen = false;
    {
      std::lock_guard lock(mu_);
      synthChosen = current_.kind == Choice::Kind::Synth &&
                    synthStatus_.kind != synth::Status::Kind::CannotPlay;
    }
    // The synthesizer takes messages once it is ready; until then it drops them.
    if (synthChosen) leave(fanOut_->Switch(std::make_shared<deliver::SynthTarget>(s)));
  });
}

platform::Result<Player::Loaded> Player::OpenFile(const std::string& path) {
  platform::Result<load::FileInfo> info = load::LoadFile(path);
  if (!info) return info.error();
  load::PlaybackList events = info->Events;
  if (!events) events = std::make_shared<const std::vector<load::PlaybackEvent>>();
  const std::size_t count = events->size();
  seq_->Stop();
  seq_->SetShaping(play::Shaping{});
  seq_->SetTempo(play::kNormalTempo);
  events_ = events;
  seq_->SetEvents(std::move(events));
  auto timeline = std::make_shared<const load::ChannelTimeline>(*events_);
  const std::uint64_t number = opened_.fetch_add(1) + 1;
  return Loaded{path, number, count, seq_->Total(), info->Song, std::move(timeline)};
}

void Player::Play() {
  seq_->Play();
}

void Player::Pause() {
  seq_->Pause();
}

void Player::Stop() {
  seq_->Stop();
}

void Player::Seek(std::chrono::nanoseconds t) {
  seq_->Seek(t);
}

void Player::SetLoop(bool on) {
  seq_->SetLoop(on);
}

void Player::SetShaping(play::Shaping s) {
  seq_->SetShaping(s);
}

void Player::SetTempo(int percent) {
  seq_->SetTempo(percent);
}

load::PlaybackList Player::Events() const {
  return events_;
}

play::Shaping Player::GetShaping() const {
  return seq_->GetShaping();
}

int Player::GetTempo() const {
  return seq_->GetTempo();
}

synth::Options Player::RenderOptions() const {
  std::lock_guard lock(mu_);
  synth::Options opt = options_.synth;
  opt.audio = synth::Audio::Offline;
  opt.onSoundFont = nullptr;
  return opt;
}

play::State Player::GetState() const {
  return seq_->GetState();
}

std::chrono::nanoseconds Player::Position() const {
  return seq_->Position();
}

std::chrono::nanoseconds Player::Total() const {
  return seq_->Total();
}

void Player::ListDestinations(std::function<void(std::vector<layers::Destination>)> done) {
  control_->Push([this, done = std::move(done)] {
    std::vector<layers::Destination> list;
    if (layers_.list) list = layers_.list();
    if (done) done(std::move(list));
  });
}

void Player::Choose(Choice choice) {
  control_->Push([this, choice = std::move(choice)] { choose(choice); });
}

Choice Player::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

synth::Status Player::SynthStatus() const {
  std::lock_guard lock(mu_);
  return synthStatus_;
}

Player::Sound Player::GetSound() const {
  std::lock_guard lock(mu_);
  return {options_.synth.soundFont, options_.synth.gain, options_.synth.reverb,
          options_.synth.chorus};
}

void Player::ChangeSoundFont(const std::string& path) {
  std::shared_ptr<synth::Synth> s = Synth();
  if (s && s->GetStatus().kind == synth::Status::Kind::Ready) {
    s->ChangeSoundFont(path);
    return;
  }
  // Not playing now: the next synthesizer that starts loads it.
  {
    std::lock_guard lock(mu_);
    options_.synth.soundFont = path;
  }
  tell([path](Listening& e) { e.soundFont.Notify(path, ""); });
}

void Player::SetGain(double gain) {
  changeSound([gain](synth::Options& o) { o.gain = std::clamp(gain, 0.0, synth::kMaxGain); },
              [gain](synth::Synth& s) { s.SetGain(gain); });
}

void Player::SetReverb(bool on) {
  changeSound([on](synth::Options& o) { o.reverb = on; },
              [on](synth::Synth& s) { s.SetReverb(on); });
}

void Player::SetChorus(bool on) {
  changeSound([on](synth::Options& o) { o.chorus = on; },
              [on](synth::Synth& s) { s.SetChorus(on); });
}

void Player::changeSound(const std::function<void(synth::Options&)>& keep,
                         const std::function<void(synth::Synth&)>& apply) {
  std::shared_ptr<synth::Synth> s;
  {
    std::lock_guard lock(mu_);
    keep(options_.synth);
    s = synth_;
  }
  if (s) apply(*s);
}

std::shared_ptr<synth::Synth> Player::Synth() const {
  std::lock_guard lock(mu_);
  return synth_;
}

bool Player::Flush(Clock::time_point deadline) {
  return control_->WaitIdle(deadline) && fanOut_->Flush(deadline) && notifier_->WaitIdle(deadline);
}

void Player::leave(std::shared_ptr<deliver::Target> old) {
  // Its silence is queued already; it goes out before the target closes.
  if (old) (void)old->Close(Clock::now() + kLeaveLimit);
}

void Player::choose(const Choice& choice) {
  {
    std::lock_guard lock(mu_);
    if (choice == current_) {
      tell([choice](Listening& e) { e.choice.Notify(choice, ""); });
      return;
    }
  }
  std::shared_ptr<deliver::Target> next;
  std::string error;
  switch (choice.kind) {
    case Choice::Kind::PortOnly:
      break;
    case Choice::Kind::Synth: {
      std::lock_guard lock(mu_);
      if (synthStatus_.kind == synth::Status::Kind::CannotPlay || !synth_) {
        error = "the built-in synthesizer cannot play";
      } else {
        next = std::make_shared<deliver::SynthTarget>(synth_);
      }
      break;
    }
    case Choice::Kind::Destination: {
      std::shared_ptr<layers::Out> port;
      if (layers_.open) port = layers_.open(choice.destination);
      if (!port) {
        error = "it is no longer there";
      } else if (platform::Error err = port->Open()) {
        error = err.Text();
      } else {
        next = std::make_shared<deliver::PortTarget>(
            "destination", "tembro-dest", port, options_.destination,
            [this](deliver::PortEvent e) { onDestinationEvent(e); });
      }
      break;
    }
  }
  std::shared_ptr<deliver::Target> old;
  if (error.empty()) {
    old = fanOut_->Switch(std::move(next));
    std::lock_guard lock(noticeMu_);
    destinationStalled_ = false;
  }
  Choice now;
  {
    std::lock_guard lock(mu_);
    if (error.empty()) {
      current_ = choice;
      synthWanted_ = false;  // the user chose: the synthesizer's return changes nothing
    }
    now = current_;
  }
  tell([now, error](Listening& e) { e.choice.Notify(now, error); });
  if (error.empty() && choice.kind == Choice::Kind::PortOnly) checkPortChosen();
  // The output left takes its silence before it closes, after the window
  // already shows the new choice.
  leave(std::move(old));
}

void Player::notice(Notice n) {
  tell([n](Listening& e) { e.notice.Notify(n); });
}

void Player::onPortEvent(deliver::PortEvent e) {
  std::lock_guard lock(noticeMu_);
  if (closing_ || !started_) return;
  bool portChosen = false;
  {
    // The synthesizer chosen but not (or no longer) playing leaves the port
    // as the one output that sounds.
    std::lock_guard state(mu_);
    portChosen =
        current_.kind == Choice::Kind::PortOnly ||
        (current_.kind == Choice::Kind::Synth && synthStatus_.kind != synth::Status::Kind::Ready);
  }
  const bool stalled = e == deliver::PortEvent::Stalled;
  if (!portChosen) {
    // The user listens elsewhere: the music goes on, unless it already
    // stopped there.
    if (stalled && destinationStalled_) return;
    notice(stalled ? Notice::PortStalled : Notice::PortRestored);
    return;
  }
  if (stalled) seq_->Stop();
  notice(stalled ? Notice::OutputStalled : Notice::OutputRestored);
}

void Player::checkPortChosen() {
  std::lock_guard lock(noticeMu_);
  if (closing_ || !started_ || !port_->Stalled()) return;
  seq_->Stop();
  notice(Notice::OutputStalled);
}

void Player::onDestinationEvent(deliver::PortEvent e) {
  std::lock_guard lock(noticeMu_);
  if (closing_ || !started_) return;
  const bool stalled = e == deliver::PortEvent::Stalled;
  destinationStalled_ = stalled;
  if (stalled) seq_->Stop();
  notice(stalled ? Notice::OutputStalled : Notice::OutputRestored);
}

std::shared_ptr<synth::Synth> Player::startSynth(const std::string& onlyDriver) {
  synth::Options opt;
  {
    std::lock_guard lock(mu_);
    opt = options_.synth;
  }
  opt.onSoundFont = [this](const std::string& path, const std::string& error) {
    if (error.empty()) {
      std::lock_guard lock(mu_);
      options_.synth.soundFont = path;
    }
    tell([path, error](Listening& e) { e.soundFont.Notify(path, error); });
  };
  if (opt.audio != synth::Audio::Offline && layers_.portOnJack) opt.audio = synth::Audio::Jack;
  opt.onlyDriver = onlyDriver;
  int generation = 0;
  {
    std::lock_guard lock(mu_);
    generation = ++synthGeneration_;
  }
  std::shared_ptr<synth::Synth> s = synth::Synth::Start(
      std::move(opt), [this, generation](synth::Status st) { onSynthStatus(generation, st); });
  std::shared_ptr<synth::Synth> old;
  {
    std::lock_guard lock(mu_);
    if (generation == synthGeneration_) old = std::exchange(synth_, s);
  }
  // A lost synthesizer's thread has ended: it closes at once.
  if (old) (void)old->Close(Clock::now() + kLeaveLimit);
  return s;
}

std::chrono::nanoseconds Player::retrySynth() {
  std::string driver;
  {
    std::lock_guard lock(mu_);
    if (!synthLost_) return std::chrono::hours(1);
    if (synthTrying_) return kSynthRetry;  // an open under way: it answers first
    const auto now = Clock::now();
    if (now < nextSynthTry_) return nextSynthTry_ - now;
    synthTrying_ = true;
    driver = lostDriver_;
  }
  (void)startSynth(driver);
  return kSynthRetry;
}

void Player::synthBack(const std::shared_ptr<synth::Synth>& s) {
  {
    std::lock_guard lock(mu_);
    if (s != synth_ || !synthWanted_ || current_.kind != Choice::Kind::PortOnly) return;
    synthWanted_ = false;
  }
  // It joins at the place playback has reached, its channels set up as the
  // file has them there.
  auto target = std::make_shared<deliver::SynthTarget>(s);
  if (seq_->GetState() == play::State::Playing) {
    const std::vector<midilib::Message> chase = seq_->ChaseHere();
    if (!chase.empty()) target->Send(chase);
  }
  leave(fanOut_->Switch(target));
  Choice now;
  {
    std::lock_guard lock(mu_);
    current_ = Choice{Choice::Kind::Synth, {}};
    now = current_;
  }
  tell([now](Listening& e) { e.choice.Notify(now, ""); });
}

void Player::onSynthStatus(int generation, synth::Status s) {
  bool fallBack = false;
  bool back = false;
  bool lost = false;
  {
    std::lock_guard lock(mu_);
    if (generation != synthGeneration_) return;  // an attempt given up
    if (synthLost_) {
      // An attempt to reopen the lost device: only its success is news.
      if (s.kind == synth::Status::Kind::Loading) return;
      synthTrying_ = false;
      if (s.kind == synth::Status::Kind::CannotPlay) {
        nextSynthTry_ = Clock::now() + kSynthRetry;
        return;
      }
      synthLost_ = false;
      back = true;
    } else if (s.kind == synth::Status::Kind::CannotPlay &&
               s.reason == synth::Reason::AudioDeviceLost && synth_) {
      synthLost_ = true;
      lostDriver_ = synth_->Driver();
      nextSynthTry_ = Clock::now() + kSynthRetry;
      synthWanted_ = current_.kind == Choice::Kind::Synth;
    }
    synthStatus_ = s;
    fallBack = s.kind == synth::Status::Kind::CannotPlay && current_.kind == Choice::Kind::Synth;
    lost = synthLost_;
  }
  reportSynthStatus(s);
  if (back) {
    {
      std::lock_guard lock(noticeMu_);
      if (started_ && !closing_) notice(Notice::SynthRestored);
    }
    control_->Push([this] {
      std::shared_ptr<synth::Synth> now;
      {
        std::lock_guard lock(mu_);
        now = synth_;
      }
      synthBack(now);
    });
    return;
  }
  if (lost) control_->Wake();  // the first retry is due
  if (!fallBack) return;
  control_->Push([this] {
    {
      std::lock_guard lock(mu_);
      if (current_.kind != Choice::Kind::Synth) return;
      current_ = Choice{};
    }
    std::shared_ptr<deliver::Target> old = fanOut_->Switch(nullptr);
    tell([](Listening& e) { e.choice.Notify(Choice{}, ""); });
    checkPortChosen();
    leave(std::move(old));
  });
}

void Player::Close() {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard lock(noticeMu_);
    closing_ = true;
  }
  const auto deadline = Clock::now() + kLeaveLimit;
  // Nothing plays any more; from now on the fan-out takes nothing, so a
  // later Play sends nowhere. The sequencer's thread is joined by ~Player.
  seq_->Stop();
  (void)control_->Stop(deadline, Control::Base::Drain::No);
  const bool clean = fanOut_->Close(deadline);
  std::shared_ptr<synth::Synth> s;
  {
    std::lock_guard lock(mu_);
    s = std::move(synth_);
  }
  // No status comes after this; a synthesizer whose thread is stuck in the
  // audio library is left behind.
  if (s) (void)s->Close(deadline);
  s.reset();
  // What was said until now still reaches the listeners; nothing comes after.
  (void)notifier_->Stop(deadline, Notifier::Base::Drain::Yes);
  if (!clean) {
    // A port's thread was left inside its layer: the layer stays open with
    // it, kept with everything it holds.
    platform::LeaveBehind("the MIDI layers of a port that did not close",
                          std::make_shared<Layers>(std::move(layers_)));
    return;
  }
  if (layers_.close) layers_.close();
}

}  // namespace tembro::player
