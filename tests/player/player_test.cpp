// The player's outputs and their policies: switching where the user listens
// while the music plays, a held destination that holds nobody, what a stall
// of each output does, and the threads the player runs.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "deliver/scripted_port.h"
#include "deliver/silence.h"
#include "platform/left_behind.h"
#include "player/player.h"
#include "support/require.h"
#include "support/smf_writer.h"
#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using midilib::Message;
using tembro::deliver::NoteOffBurst;
using tembro::deliver::SilenceBlock;
using tembro::layers::Destination;
using tembro::player::Choice;
using tembro::player::Notice;
using tembro::player::Player;
using tembro::testing::ScriptedPort;
using Mode = ScriptedPort::Mode;
namespace player = tembro::player;
namespace play = tembro::play;

// Waits for `done`, polling; false after 10 s.
template <typename F>
bool Eventually(F done) {
  const auto end = Clock::now() + 10s;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Event i of the test file: Polyphonic Key Pressure on channel 2, key i / 128,
// value i % 128, so that every event says which it is (no chase or silence
// sends one).
Message EventNo(int i) {
  return Message{0xA1, uint8_t(i / 128), uint8_t(i % 128)};
}
// Which event `m` is; nullopt for anything else (the chase, a silence).
std::optional<int> NumberOf(const Message& m) {
  const auto b = m.Bytes();
  if (b.size() != 3 || b[0] != 0xA1) return std::nullopt;
  return b[1] * 128 + b[2];
}
std::vector<int> Numbers(const std::vector<Message>& got) {
  std::vector<int> n;
  for (const Message& m : got) {
    if (auto i = NumberOf(m)) n.push_back(*i);
  }
  return n;
}
bool Consecutive(const std::vector<int>& n) {
  for (size_t i = 1; i < n.size(); ++i) {
    if (n[i] != n[i - 1] + 1) return false;
  }
  return true;
}

// A file of `count` events, one every 2 ms.
std::string WriteSteadyFile(int count) {
  std::vector<tembro::support::TrackEvent> events;
  for (int i = 0; i < count; ++i) {
    const Message m = EventNo(i);
    const auto b = m.Bytes();
    events.push_back({i == 0 ? 0u : 2u, std::vector<uint8_t>(b.begin(), b.end())});
  }
  const std::string path = ::testing::TempDir() + "/tembro-player-steady.mid";
  tembro::support::WriteFile(path, tembro::support::SmfOf(events));
  return path;
}

class Notices {
 public:
  void Add(Notice n) {
    std::lock_guard lock(mu_);
    seen_.push_back(n);
  }
  std::vector<Notice> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Notice> seen_;
};

// A player on a scripted port, with scripted destinations "A", "B", "C".
struct Rig {
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
  std::map<std::string, std::shared_ptr<ScriptedPort>> dest{
      {"A", std::make_shared<ScriptedPort>()},
      {"B", std::make_shared<ScriptedPort>()},
      {"C", std::make_shared<ScriptedPort>()}};
  Notices notices;
  std::unique_ptr<Player> p;
  platform::Subscription listening;

  // No synthesizer plays unless `synth` says otherwise.
  static tembro::synth::Options Silent() {
    tembro::synth::Options o;
    o.audio = tembro::synth::Audio::Offline;
    o.soundFont = ::testing::TempDir() + "/tembro-no-such-soundfont.sf2";
    return o;
  }

  explicit Rig(std::chrono::milliseconds stallAfter = 1h, tembro::synth::Options synth = Silent()) {
    player::Layers layers;
    layers.port = port;
    layers.list = [this] {
      std::vector<Destination> list;
      for (const auto& [name, end] : dest) list.push_back({name, "TEST", "addr-" + name});
      return list;
    };
    layers.open = [this](const Destination& d) -> std::shared_ptr<tembro::layers::Out> {
      auto it = dest.find(d.name);
      return it == dest.end() ? nullptr : it->second;
    };
    player::PlayerOptions opt;
    opt.synth = std::move(synth);
    opt.port = {.capacity = 16384, .stallAfter = stallAfter, .retryEvery = 50ms};
    opt.destination = opt.port;
    p = std::make_unique<Player>(std::move(layers), opt);
    listening = p->OnNotice([this](Notice n) { notices.Add(n); });
  }
  ~Rig() {
    for (auto& [name, end] : dest) end->SetMode(Mode::Accept);
    port->SetMode(Mode::Accept);
    p->Close();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  static Choice To(const std::string& name) {
    Choice c;
    c.kind = Choice::Kind::Destination;
    c.destination = {name, "TEST", "addr-" + name};
    return c;
  }
  // Chooses and waits until the choice is in force (the control thread may
  // still be letting the previous output go).
  void Choose(const Choice& c) {
    p->Choose(c);
    ASSERT_TRUE(Eventually([&] { return p->Current() == c; }));
  }
  void Open(int events) {
    auto loaded = p->OpenFile(WriteSteadyFile(events));
    ASSERT_TRUE(loaded) << loaded.error().Text();
  }
};

std::multiset<std::string> OtherThreadNames() {
  std::multiset<std::string> names;
  const std::string self = std::to_string(gettid());
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    if (e.path().filename() == self) continue;
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// While it plays to a destination, the player runs one thread per role,
// each named for it, and no more however often it plays, pauses and seeks.
TEST(Player, OneNamedThreadPerRole) {
  Rig rig;
  rig.Choose(Rig::To("A"));
  rig.Open(5000);
  for (int i = 0; i < 5; ++i) {
    rig.p->Play();
    ASSERT_TRUE(rig.dest["A"]->WaitGot(static_cast<size_t>(10 * (i + 1))));
    rig.p->Seek(std::chrono::milliseconds(100 * i));
    rig.p->Pause();
  }
  rig.p->Play();
  std::multiset<std::string> want{"tembro-control", "tembro-dest", "tembro-notify",
                                  "tembro-play",    "tembro-port", "tembro-watch"};
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer's own background thread, named as the process.
  want.insert(program_invocation_short_name);
#endif
  EXPECT_EQ(OtherThreadNames(), want);
}

// Any number of listeners hear every change, in order, and a listener may
// call back into the player: nothing of the player or its sequencer is
// locked while one runs.
TEST(Player, EveryListenerHearsEachChangeAndMayCallBackIntoThePlayer) {
  Rig rig;
  rig.Open(5000);
  std::mutex mu;
  std::vector<play::State> first;
  std::vector<play::State> second;
  std::vector<std::uint64_t> ended;
  platform::Subscription a = rig.p->OnStateChanged([&](play::State s) {
    // Both would wait for the sequencer's lock if the listener ran under it.
    (void)rig.p->GetState();
    (void)rig.p->Position();
    std::lock_guard lock(mu);
    first.push_back(s);
  });
  platform::Subscription b = rig.p->OnStateChanged([&](play::State s) {
    std::lock_guard lock(mu);
    second.push_back(s);
  });
  platform::Subscription c = rig.p->OnEnded([&](std::uint64_t piece) {
    std::lock_guard lock(mu);
    ended.push_back(piece);
  });
  rig.p->Play();
  rig.p->Pause();
  rig.p->Stop();
  auto shortFile = rig.p->OpenFile(WriteSteadyFile(3));
  ASSERT_TRUE(shortFile) << shortFile.error().Text();
  EXPECT_EQ(shortFile->number, 2u);
  rig.p->Play();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return !ended.empty();
  }));
  ASSERT_TRUE(rig.p->Flush(Clock::now() + 10s));
  std::lock_guard lock(mu);
  using play::State;
  const std::vector<State> want{State::Playing, State::Paused, State::Stopped, State::Playing,
                                State::Stopped};
  EXPECT_EQ(first, want);
  EXPECT_EQ(second, want);
  EXPECT_EQ(ended, std::vector<std::uint64_t>{2});
}

// Switching while the music plays: each new output gets exactly the events
// from its switch on, the old one its note-offs and then nothing; the port
// carries the whole stream.
TEST(Player, SwitchingOutputsWhilePlayingCutsCleanly) {
  Rig rig;
  rig.p->Start();
  rig.Choose(Rig::To("A"));
  rig.Open(5000);
  rig.p->Play();
  ASSERT_TRUE(rig.dest["A"]->WaitGot(40));
  rig.Choose(Rig::To("B"));
  ASSERT_TRUE(Eventually([&] { return Numbers(rig.dest["B"]->Got()).size() >= 40; }));
  Choice portOnly;
  rig.Choose(portOnly);
  ASSERT_TRUE(Eventually([&] { return rig.port->Got().size() > 200; }));
  rig.Choose(Rig::To("A"));
  ASSERT_TRUE(Eventually([&] { return Numbers(rig.dest["A"]->Got()).size() >= 100; }));
  rig.p->Stop();
  ASSERT_TRUE(rig.p->Flush(Clock::now() + 10s));

  const auto port = Numbers(rig.port->Got());
  ASSERT_FALSE(port.empty());
  EXPECT_EQ(port.front(), 0);
  EXPECT_TRUE(Consecutive(port)) << "the port misses or repeats an event";

  const auto b = rig.dest["B"]->Got();
  const auto bn = Numbers(b);
  ASSERT_FALSE(bn.empty());
  EXPECT_TRUE(Consecutive(bn));
  // B: its events, then its note-offs, and nothing after.
  ASSERT_GE(b.size(), NoteOffBurst().size());
  EXPECT_TRUE(std::equal(NoteOffBurst().begin(), NoteOffBurst().end(),
                         b.end() - static_cast<long>(NoteOffBurst().size())));
  EXPECT_EQ(b.size(), bn.size() + NoteOffBurst().size());

  // A: the chase and events 0..x, its silence, then the events from its
  // second choice on and the silence of Stop.
  const auto a = rig.dest["A"]->Got();
  const auto an = Numbers(a);
  ASSERT_FALSE(an.empty());
  EXPECT_EQ(an.front(), 0);
  const auto gap =
      std::adjacent_find(an.begin(), an.end(), [](int x, int y) { return y != x + 1; });
  ASSERT_NE(gap, an.end()) << "A was left and chosen again";
  EXPECT_EQ(*gap + 1, bn.front()) << "B begins with the event after A's last";
  EXPECT_GT(*(gap + 1), bn.back()) << "A's second turn begins after B's last";
  EXPECT_TRUE(Consecutive(std::vector<int>(gap + 1, an.end())));
  EXPECT_EQ(std::count(a.begin(), a.end(), SilenceBlock().front()), 2)
      << "note-offs when left, a silence at Stop";
}

// A destination that takes nothing holds neither the music nor the port:
// while it is held the port goes on, Pause answers and silences the port, and
// switching away from it works. Let go later, it has had the events from its
// switch on, and nothing after its silence.
TEST(Player, AHeldDestinationHoldsNobody) {
  Rig rig;
  rig.p->Start();
  rig.Choose(Rig::To("A"));
  rig.Open(5000);
  rig.p->Play();
  ASSERT_TRUE(rig.dest["A"]->WaitGot(20));
  rig.dest["C"]->SetMode(Mode::Hold);
  rig.Choose(Rig::To("C"));
  ASSERT_TRUE(rig.dest["C"]->WaitCalls(1));
  const size_t atHold = rig.port->Got().size();
  ASSERT_TRUE(Eventually([&] { return rig.port->Got().size() > atHold + 50; }))
      << "playback waited for the held destination";

  rig.p->Pause();
  EXPECT_EQ(rig.p->GetState(), play::State::Paused);
  ASSERT_TRUE(rig.p->Sequencer().GetState() == play::State::Paused);
  ASSERT_TRUE(Eventually([&] {
    const auto got = rig.port->Got();
    return !got.empty() && got.back() == SilenceBlock().back();
  })) << "the port's silence waited for the held destination";

  rig.p->Play();
  rig.Choose(Rig::To("B"));
  ASSERT_TRUE(Eventually([&] { return Numbers(rig.dest["B"]->Got()).size() >= 20; }));
  rig.dest["C"]->SetMode(Mode::Accept);
  rig.p->Stop();
  ASSERT_TRUE(rig.p->Flush(Clock::now() + 10s));

  const auto an = Numbers(rig.dest["A"]->Got());
  const auto cn = Numbers(rig.dest["C"]->Got());
  const auto bn = Numbers(rig.dest["B"]->Got());
  ASSERT_FALSE(cn.empty());
  EXPECT_EQ(cn.front(), an.back() + 1) << "C begins where A ended";
  EXPECT_TRUE(Consecutive(bn));
  EXPECT_LT(cn.back(), bn.front()) << "C got nothing once B was chosen";
  const auto c = rig.dest["C"]->Got();
  // Its release is the last block of note-offs it got (the pause's silence
  // came before); nothing follows it.
  const auto release = std::find(c.rbegin(), c.rend(), NoteOffBurst().front());
  if (release != c.rend()) {
    EXPECT_TRUE(Numbers(std::vector<Message>(release.base() - 1, c.end())).empty())
        << "nothing after C's release";
  }
}

// The port "Tembro" stalls while the user listens to a destination: the
// status says so and the music goes on. When the port is what the user
// listens to, or the chosen destination stalls, playback stops.
TEST(Player, AStallStopsPlaybackOnlyWhenItIsTheChosenOutput) {
  struct Case {
    const char* name;
    bool listenToA;   // else: only the port
    bool portStalls;  // else: destination A stalls
    bool stops;
    Notice notice;
  };
  const Case cases[] = {
      {"port stalls, user listens to A", true, true, false, Notice::PortStalled},
      {"port stalls, user listens to the port", false, true, true, Notice::OutputStalled},
      {"A stalls, user listens to A", true, false, true, Notice::OutputStalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(200ms);
    rig.p->Start();
    rig.Choose(c.listenToA ? Rig::To("A") : Choice{});
    rig.Open(20000);
    rig.p->Play();
    ASSERT_TRUE(rig.port->WaitGot(20));
    (c.portStalls ? rig.port : rig.dest["A"])->SetMode(Mode::Busy);
    ASSERT_TRUE(Eventually([&] { return !rig.notices.Seen().empty(); }));
    EXPECT_EQ(rig.notices.Seen().front(), c.notice);
    if (c.stops) {
      ASSERT_TRUE(Eventually([&] { return rig.p->GetState() == play::State::Stopped; }));
    } else {
      EXPECT_EQ(rig.p->GetState(), play::State::Playing);
      const size_t before = rig.dest["A"]->Got().size();
      EXPECT_TRUE(Eventually([&] { return rig.dest["A"]->Got().size() > before + 20; }))
          << "the music went on where the user listens";
    }
  }
}

// The chosen destination stalls and playback stops; then the port's layer
// goes too (one server gone): nothing says that the music goes on, and the
// port's return is still told.
TEST(Player, APortStallAfterTheChosenOutputsDoesNotSayTheMusicGoesOn) {
  Rig rig(200ms);
  rig.p->Start();
  rig.Choose(Rig::To("A"));
  rig.Open(20000);
  rig.p->Play();
  ASSERT_TRUE(rig.port->WaitGot(20));
  rig.dest["A"]->SetMode(Mode::Busy);
  ASSERT_TRUE(Eventually([&] { return rig.p->GetState() == play::State::Stopped; }));
  ASSERT_TRUE(Eventually([&] { return !rig.notices.Seen().empty(); }));
  rig.port->SetMode(Mode::Gone);  // opened again a retry later
  ASSERT_TRUE(Eventually([&] { return rig.notices.Seen().size() >= 2; }));
  EXPECT_EQ(rig.notices.Seen(), (std::vector<Notice>{Notice::OutputStalled, Notice::PortRestored}));
}

// An audio driver of the test's own in place of FluidSynth's: it opens
// "pulseaudio" unless told to refuse, and while `pulling` a thread of its own
// asks the driver opened last for sound, as a sound server does, keeping the
// peak of each channel.
class TestAudio {
 public:
  ~TestAudio() { SetPulling(false); }

  tembro::synth::AudioDrivers Drivers() {
    tembro::synth::AudioDrivers d;
    d.open = [this](std::string_view name, tembro::synth::RenderCallback render, void* data,
                    std::string* error) -> void* {
      std::lock_guard lock(mu_);
      tried_.emplace_back(name);
      if (refuse_ || name != "pulseaudio") {
        *error = "refused by the test";
        return nullptr;
      }
      render_ = render;
      data_ = data;
      ++opened_;
      return this;
    };
    d.close = [](void*) {};
    return d;
  }
  void SetRefuse(bool on) {
    std::lock_guard lock(mu_);
    refuse_ = on;
  }
  int Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::string> Tried() {
    std::lock_guard lock(mu_);
    return tried_;
  }
  void SetPulling(bool on) {
    if (on == pulling_.load()) return;
    pulling_.store(on);
    if (on) {
      puller_ = std::thread([this] {
        while (pulling_.load()) {
          pull();
          std::this_thread::sleep_for(2ms);
        }
      });
    } else if (puller_.joinable()) {
      puller_.join();
    }
  }
  void ResetPeaks() {
    left_.store(0);
    right_.store(0);
    pulls_.store(0);
  }
  float Left() const { return left_.load(); }
  float Right() const { return right_.load(); }
  int Pulls() const { return pulls_.load(); }

 private:
  void pull() {
    tembro::synth::RenderCallback render = nullptr;
    void* data = nullptr;
    {
      std::lock_guard lock(mu_);
      render = render_;
      data = data_;
    }
    if (render == nullptr) return;
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    render(data, 256, 0, nullptr, 2, out);
    float pl = 0, pr = 0;
    for (size_t i = 0; i < l.size(); ++i) {
      pl = std::max(pl, std::fabs(l[i]));
      pr = std::max(pr, std::fabs(r[i]));
    }
    left_.store(std::max(left_.load(), pl));
    right_.store(std::max(right_.load(), pr));
    pulls_.fetch_add(1);
  }

  std::mutex mu_;
  bool refuse_ = false;
  int opened_ = 0;
  std::vector<std::string> tried_;
  tembro::synth::RenderCallback render_ = nullptr;
  void* data_ = nullptr;
  std::atomic<bool> pulling_{false};
  std::thread puller_;
  std::atomic<float> left_{0};
  std::atomic<float> right_{0};
  std::atomic<int> pulls_{0};
};

// The synthesizer's audio device goes away while it plays: the port plays
// on, the same driver is tried again now and then (and no other), and once it
// opens the synthesizer is back where the user listens, at the place the
// music has reached, its channels chased: the file pans channel 1 hard left
// with no reverb or chorus before anything sounds, so the right channel stays
// near silent only if the returning synthesizer got that chase.
TEST(Player, TheSynthesizerComesBackWhenItsDeviceDoes) {
  if (!std::filesystem::exists(tembro::support::TestSoundFont()))
    TEMBRO_SKIP_OR_FAIL("no General MIDI SoundFont");
  TestAudio audio;
  tembro::synth::Options so;
  so.soundFont = tembro::support::TestSoundFont();
  so.drivers = audio.Drivers();
  so.stallLimit = 100ms;
  Rig rig(1h, so);
  std::vector<tembro::synth::Status> statuses;
  std::mutex statusMu;
  platform::Subscription listening = rig.p->OnSynthStatus([&](tembro::synth::Status st) {
    std::lock_guard lock(statusMu);
    statuses.push_back(st);
  });
  const auto lastStatus = [&] {
    std::lock_guard lock(statusMu);
    return statuses.empty() ? tembro::synth::Status{} : statuses.back();
  };
  audio.SetPulling(true);
  rig.p->Start();
  ASSERT_TRUE(Eventually([&] { return lastStatus().kind == tembro::synth::Status::Kind::Ready; }));

  // Channel 1: pan hard left, no reverb, no chorus; then a note every 20 ms
  // for 20 s.
  std::vector<tembro::support::TrackEvent> events = {
      {0, {0xB0, 10, 0}}, {0, {0xB0, 91, 0}}, {0, {0xB0, 93, 0}}};
  for (int i = 0; i < 1000; ++i) {
    events.push_back({i == 0 ? 0u : 10u, {0x90, 60, 100}});
    events.push_back({10, {0x80, 60, 0}});
  }
  const std::string path = ::testing::TempDir() + "/tembro-player-panned.mid";
  tembro::support::WriteFile(path, tembro::support::SmfOf(events));
  ASSERT_TRUE(rig.p->OpenFile(path));
  rig.p->Play();
  ASSERT_TRUE(Eventually([&] { return audio.Left() > 0.01F; })) << "no sound before the loss";
  // How far this SoundFont's notes lean right when panned hard left (a
  // stereo sample keeps some of its right side: about 0.02 in TimGM6mb, 0.65
  // in FluidR3, up to 0.8 on a loaded machine): the returning synthesizer must
  // sound the same, not like an unpanned note (a balance of about 1).
  audio.ResetPeaks();
  const int pullsBefore = audio.Pulls();
  ASSERT_TRUE(
      Eventually([&] { return audio.Pulls() > pullsBefore + 100 && audio.Left() > 0.01F; }));
  const float balanceBefore = audio.Right() / audio.Left();
  ASSERT_LT(balanceBefore, 0.9F) << "panning hard left does not show in this SoundFont";

  const size_t leftBefore = platform::LeftBehind().size();
  audio.SetRefuse(true);
  audio.SetPulling(false);  // the device goes away
  ASSERT_TRUE(Eventually([&] { return rig.p->Current().kind == Choice::Kind::PortOnly; }));
  // The listeners hear it on their own thread, perhaps after the switch.
  EXPECT_TRUE(
      Eventually([&] { return lastStatus().reason == tembro::synth::Reason::AudioDeviceLost; }));
  EXPECT_EQ(platform::LeftBehind().size(), leftBefore + 1) << "the lost driver is kept";
  const size_t sentBefore = rig.port->Got().size();
  const size_t triedBefore = audio.Tried().size();
  ASSERT_TRUE(Eventually([&] { return audio.Tried().size() >= triedBefore + 2; }));
  for (size_t i = triedBefore; i < audio.Tried().size(); ++i) {
    EXPECT_EQ(audio.Tried()[i], "pulseaudio") << "another driver was tried";
  }
  EXPECT_EQ(lastStatus().reason, tembro::synth::Reason::AudioDeviceLost)
      << "a failed retry changed what the window shows";
  EXPECT_GT(rig.port->Got().size(), sentBefore + 20) << "the port plays on";
  EXPECT_EQ(rig.p->GetState(), play::State::Playing);

  audio.SetRefuse(false);  // the device is back
  ASSERT_TRUE(Eventually([&] { return audio.Opened() == 2; }));
  audio.SetPulling(true);
  ASSERT_TRUE(Eventually([&] { return rig.p->Current().kind == Choice::Kind::Synth; }));
  EXPECT_TRUE(Eventually([&] { return lastStatus().kind == tembro::synth::Status::Kind::Ready; }));
  ASSERT_TRUE(Eventually([&] {
    const auto seen = rig.notices.Seen();
    return std::find(seen.begin(), seen.end(), Notice::SynthRestored) != seen.end();
  }));
  audio.ResetPeaks();
  ASSERT_TRUE(Eventually([&] { return audio.Pulls() > 100 && audio.Left() > 0.01F; }))
      << "no sound after the return";
  const float balanceAfter = audio.Right() / audio.Left();
  // Nearer the panned balance than an unpanned one (half way on a log scale).
  EXPECT_LT(balanceAfter, std::sqrt(balanceBefore))
      << "the returning synthesizer was not chased (right/left " << balanceAfter << ", "
      << balanceBefore << " before the loss)";
  EXPECT_EQ(rig.p->GetState(), play::State::Playing);
  audio.SetPulling(false);
}

}  // namespace
