// The rules of playing a queue that every surface shares: where Next and
// Previous go, files that cannot be read, the end of a piece, Repeat one and
// Loop, taking pieces out, and the volume. No window: the session's own
// thread is the test's, which runs what was posted to it.
#include "player/session.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/scripted_port.h"
#include "support/smf_writer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tembro::play::State;
using tembro::player::Player;
using tembro::player::Session;
using tembro::player::Snapshot;
namespace player = tembro::player;

// A file of `count` note-ons 10 ms apart on channel 1, in the test's folder.
std::string WriteFile(const std::string& name, int count) {
  std::vector<tembro::support::TrackEvent> events;
  for (int i = 0; i < count; ++i) {
    events.push_back({i == 0 ? 0u : 10u, {0x90, static_cast<uint8_t>(40 + i), 0x40}});
  }
  const std::string path = ::testing::TempDir() + "/tembro-session-" + name + ".mid";
  tembro::support::WriteFile(path, tembro::support::SmfOf(events));
  return path;
}

std::string WriteBroken(const std::string& name) {
  const std::string path = ::testing::TempDir() + "/tembro-session-" + name + ".mid";
  tembro::support::WriteFile(path, std::vector<uint8_t>{'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
  return path;
}

// A player on a port that takes everything (no synthesizer), and a session
// whose posted work the test runs.
struct Rig {
  std::shared_ptr<tembro::testing::ScriptedPort> port =
      std::make_shared<tembro::testing::ScriptedPort>();
  std::unique_ptr<Player> p;
  std::deque<std::function<void()>> posted;
  std::mutex postedMu;
  std::unique_ptr<Session> session;
  std::vector<std::string> failed;
  std::vector<std::string> loaded;
  std::vector<platform::Subscription> listening;

  Rig() {
    player::Layers layers;
    layers.port = port;
    player::PlayerOptions opt;
    opt.synth.audio = tembro::synth::Audio::Offline;
    p = std::make_unique<Player>(std::move(layers), opt);
    Session::Hooks hooks;
    hooks.post = [this](std::function<void()> fn) {
      std::lock_guard lock(postedMu);
      posted.push_back(std::move(fn));
    };
    hooks.restOfFolder = [](const std::string&) {
      return std::vector<std::string>{WriteFile("folder-2", 3), WriteFile("folder-3", 3)};
    };
    session = std::make_unique<Session>(*p, std::move(hooks));
    listening.push_back(session->OnLoadFailed(
        [this](const std::string& path, const platform::Error&) { failed.push_back(path); }));
    listening.push_back(
        session->OnLoaded([this](const Player::Loaded& l) { loaded.push_back(l.path); }));
  }
  ~Rig() {
    listening.clear();
    session.reset();
    p->Close();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Runs the first thing the player told the session; false when there is
  // none.
  bool PumpOne() {
    std::function<void()> fn;
    {
      std::lock_guard lock(postedMu);
      if (posted.empty()) return false;
      fn = std::move(posted.front());
      posted.pop_front();
    }
    fn();
    return true;
  }
  // Runs what the player told the session until now.
  void Pump() {
    ASSERT_TRUE(p->Flush(Clock::now() + 10s));
    while (PumpOne()) {
    }
  }
  // Pumps until `done` holds; false after 10 s.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + 10s;
    while (!done()) {
      if (Clock::now() > end) return false;
      Pump();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  const Snapshot& Now() const { return session->Now(); }
};

// Where Next and Previous lead from each piece of a queue of three, with and
// without Loop; a piece that cannot be read is passed over.
struct StepCase {
  const char* name;
  bool loop;
  bool brokenMiddle;
  std::size_t from;
  bool next;                      // Next, else Previous (at the start of the piece)
  std::optional<std::size_t> to;  // the piece then current; none: it stays
  bool seeked;                    // Previous went back to the start of the piece instead
};

class SessionSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(SessionSteps, NextAndPreviousFollowTheQueue) {
  const StepCase& c = GetParam();
  Rig rig;
  const std::vector<std::string> files{
      WriteFile("a", 3), c.brokenMiddle ? WriteBroken("b") : WriteFile("b", 3), WriteFile("c", 3)};
  rig.session->SetLoop(c.loop);
  ASSERT_TRUE(rig.session->Open(files, false));
  ASSERT_TRUE(rig.session->Go(c.from, false));
  const std::uint64_t seeks = rig.Now().seeks;
  const std::uint64_t number = rig.Now().number;
  if (c.next) {
    rig.session->Next();
  } else {
    rig.session->Previous();
  }
  const std::size_t want = c.to.value_or(c.from);
  ASSERT_TRUE(rig.Now().current.has_value());
  EXPECT_EQ(*rig.Now().current, want);
  EXPECT_EQ(rig.Now().path, files[want]);
  EXPECT_EQ(rig.Now().number != number, c.to.has_value()) << "a piece was loaded";
  EXPECT_EQ(rig.Now().seeks != seeks, c.seeked);
  EXPECT_EQ(rig.Now().state, State::Stopped) << "stopped stays stopped";
}

INSTANTIATE_TEST_SUITE_P(
    Queue, SessionSteps,
    ::testing::Values(StepCase{"NextFromTheFirst", false, false, 0, true, 1, false},
                      StepCase{"NextFromTheLast", false, false, 2, true, std::nullopt, false},
                      StepCase{"NextFromTheLastWithLoop", true, false, 2, true, 0, false},
                      StepCase{"NextOverABrokenPiece", false, true, 0, true, 2, false},
                      StepCase{"PreviousFromTheSecond", false, false, 1, false, 0, false},
                      StepCase{"PreviousFromTheFirst", false, false, 0, false, std::nullopt, true},
                      StepCase{"PreviousFromTheFirstWithLoop", true, false, 0, false, 2, false},
                      StepCase{"PreviousOverABrokenPiece", false, true, 2, false, 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Session, PreviousPastTheFirstSecondsReturnsToTheStartOfThePiece) {
  Rig rig;
  const std::vector<std::string> files{WriteFile("a", 3), WriteFile("long", 600)};
  ASSERT_TRUE(rig.session->Open(files, false));
  ASSERT_TRUE(rig.session->Go(1, false));
  rig.session->Seek(Session::kBackToStart + 1s);
  const std::uint64_t seeks = rig.Now().seeks;
  rig.session->Previous();
  EXPECT_EQ(rig.Now().current, 1u);
  EXPECT_EQ(rig.Now().seeks, seeks + 1);
  EXPECT_EQ(rig.p->Position(), 0ns);
  rig.session->Previous();
  EXPECT_EQ(rig.Now().current, 0u);
}

// Those before the first readable file are reported and left out; when none
// can be read, nothing changes.
TEST(Session, OpenLeavesOutWhatCannotBeReadAndKeepsTheQueueWhenNothingCan) {
  Rig rig;
  const std::string a = WriteFile("a", 3);
  const std::string b = WriteFile("b", 3);
  const std::string broken = WriteBroken("broken");
  ASSERT_TRUE(rig.session->Open({broken, a, b}, false));
  EXPECT_EQ(rig.failed, std::vector<std::string>{broken});
  EXPECT_EQ(rig.Now().queue, (std::vector<std::string>{a, b}));
  EXPECT_EQ(rig.Now().current, 0u);
  EXPECT_EQ(rig.Now().path, a);

  EXPECT_FALSE(rig.session->Open({broken, "/nonexistent/tembro.mid"}, true));
  EXPECT_EQ(rig.failed.size(), 3u);
  EXPECT_EQ(rig.Now().queue, (std::vector<std::string>{a, b}));
  EXPECT_EQ(rig.Now().path, a);
  EXPECT_EQ(rig.p->GetState(), State::Stopped);
}

TEST(Session, ASingleFileGoesOnWithItsFolderUnderFolder) {
  Rig rig;
  const std::string a = WriteFile("folder-1", 3);
  ASSERT_TRUE(rig.session->Open({a}, false));
  EXPECT_EQ(rig.Now().queue.size(), 1u);
  rig.session->SetFolder(true);
  ASSERT_TRUE(rig.session->Open({a}, false));
  EXPECT_EQ(rig.Now().queue.size(), 3u);
  EXPECT_TRUE(rig.Now().hasNext);
}

// At the end of a piece the next one plays; without a next one the player
// stops there. Repeat one and Loop over one piece loop in the player, with
// no end.
TEST(Session, TheEndOfAPieceMovesOnOrLoops) {
  Rig rig;
  const std::string a = WriteFile("a", 3);
  const std::string b = WriteFile("b", 3);
  ASSERT_TRUE(rig.session->Open({a, b}, true));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.Now().path == b; }));
  EXPECT_EQ(rig.Now().current, 1u);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.Now().state == State::Stopped; }));
  rig.Pump();
  EXPECT_EQ(rig.Now().path, b) << "no piece after the last";

  for (const bool repeatOne : {true, false}) {
    Rig loops;
    loops.session->SetRepeatOne(repeatOne);
    loops.session->SetLoop(!repeatOne);
    ASSERT_TRUE(loops.session->Open({repeatOne ? a : b}, true));
    const std::uint64_t number = loops.Now().number;
    // Three events a round: several rounds went out, and it still plays.
    ASSERT_TRUE(loops.port->WaitGot(12)) << repeatOne;
    loops.Pump();
    EXPECT_EQ(loops.Now().state, State::Playing) << repeatOne;
    EXPECT_EQ(loops.Now().number, number) << repeatOne;
  }
}

// An end that the player told before another file was opened belongs to
// that file: it moves nothing on.
TEST(Session, AnEndToldBeforeTheNextFileOpenedIsIgnored) {
  Rig rig;
  const std::string a = WriteFile("a", 3);
  const std::string b = WriteFile("b", 3);
  ASSERT_TRUE(rig.session->Open({a, b}, true));
  const auto until = Clock::now() + 10s;
  while (rig.p->GetState() == State::Playing && Clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(rig.p->GetState(), State::Stopped);
  // The end of `a` waits for the session while the user opens `a` again.
  ASSERT_TRUE(rig.p->Flush(Clock::now() + 10s));
  ASSERT_TRUE(rig.session->Go(0, false));
  rig.Pump();
  EXPECT_EQ(rig.Now().path, a);
  EXPECT_EQ(rig.Now().current, 0u);
  EXPECT_EQ(rig.loaded, (std::vector<std::string>{a, a}));
}

// The player's report of a change may arrive after the state changed
// again: the snapshot takes the state as it is, never an old one.
TEST(Session, AReportThatArrivesLateDoesNotTakeTheStateBack) {
  Rig rig;
  ASSERT_TRUE(rig.session->Open({WriteFile("long", 600)}, false));
  rig.Pump();
  rig.p->Play();
  rig.p->Pause();
  ASSERT_TRUE(rig.p->Flush(Clock::now() + 10s));
  // The report of Play, then that of Pause.
  ASSERT_TRUE(rig.PumpOne());
  EXPECT_EQ(rig.Now().state, State::Paused);
  ASSERT_TRUE(rig.PumpOne());
  EXPECT_EQ(rig.Now().state, State::Paused);
  // An intent shows its state at once.
  rig.session->Play();
  EXPECT_EQ(rig.Now().state, State::Playing);
  rig.session->Stop();
  EXPECT_EQ(rig.Now().state, State::Stopped);
}

TEST(Session, TheCurrentPieceTakenOutPlaysOnAndTheOneInItsPlaceComesNext) {
  Rig rig;
  const std::vector<std::string> files{WriteFile("a", 3), WriteFile("b", 3), WriteFile("c", 3)};
  ASSERT_TRUE(rig.session->Open(files, false));
  ASSERT_TRUE(rig.session->Go(1, false));
  rig.session->Remove(1);
  EXPECT_EQ(rig.Now().queue, (std::vector<std::string>{files[0], files[2]}));
  EXPECT_FALSE(rig.Now().current.has_value());
  EXPECT_EQ(rig.Now().path, files[1]) << "still loaded";
  EXPECT_TRUE(rig.Now().hasNext);
  rig.session->Next();
  EXPECT_EQ(rig.Now().path, files[2]);
  EXPECT_EQ(rig.Now().current, 1u);

  rig.session->Move(1, 0);
  EXPECT_EQ(rig.Now().queue, (std::vector<std::string>{files[2], files[0]}));
  EXPECT_EQ(rig.Now().current, 0u) << "the current piece moves with its place";
}

TEST(Session, VolumeIsClampedAndSetsTheSynthesizersGain) {
  struct Case {
    int asked;
    int kept;
  };
  Rig rig;
  for (const Case c : {Case{100, 100}, Case{0, 0}, Case{150, 150}, Case{250, 200}, Case{-5, 0}}) {
    rig.session->SetVolume(c.asked);
    EXPECT_EQ(rig.Now().volume, c.kept) << c.asked;
    EXPECT_DOUBLE_EQ(rig.p->GetSound().gain, player::GainForVolume(c.kept)) << c.asked;
  }
  EXPECT_DOUBLE_EQ(player::GainForVolume(player::kNormalVolume), tembro::synth::kDefaultGain);
  EXPECT_DOUBLE_EQ(player::GainForVolume(50), tembro::synth::kDefaultGain / 2);
}

// Reverb, Chorus, the SoundFont and the output are the player's, as the
// snapshot shows them: set through the session, or changed in the player.
TEST(Session, TheSoundAndTheOutputAreInTheSnapshot) {
  Rig rig;
  EXPECT_TRUE(rig.Now().reverb);
  EXPECT_TRUE(rig.Now().chorus);
  rig.session->SetReverb(false);
  rig.session->SetChorus(false);
  EXPECT_FALSE(rig.Now().reverb);
  EXPECT_FALSE(rig.Now().chorus);
  EXPECT_FALSE(rig.p->GetSound().reverb);
  EXPECT_FALSE(rig.p->GetSound().chorus);

  // No synthesizer plays here: the next one to start takes it.
  const std::string font = ::testing::TempDir() + "/tembro-session-font.sf2";
  rig.session->ChangeSoundFont(font);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.Now().soundFont == font; }));

  player::Choice portOnly;
  portOnly.kind = player::Choice::Kind::PortOnly;
  EXPECT_NE(rig.Now().output, portOnly);
  rig.p->Choose(portOnly);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.Now().output == portOnly; }));
}

// Every listener hears each change once, with the snapshot as it is then.
TEST(Session, EveryListenerHearsEachChange) {
  Rig rig;
  std::vector<Snapshot> first;
  std::vector<Snapshot> second;
  auto a = rig.session->OnChanged([&](const Snapshot& s) { first.push_back(s); });
  auto b = rig.session->OnChanged([&](const Snapshot& s) { second.push_back(s); });
  rig.session->SetLoop(true);
  rig.session->SetLoop(true);  // no change
  rig.session->SetVolume(80);
  ASSERT_TRUE(rig.session->Open({WriteFile("a", 3)}, false));
  rig.session->Play();
  ASSERT_TRUE(
      rig.PumpUntil([&] { return !first.empty() && first.back().state == State::Playing; }));
  ASSERT_GE(first.size(), 4u);
  EXPECT_TRUE(first[0].loop);
  EXPECT_EQ(first[1].volume, 80);
  EXPECT_EQ(first[2].queue.size(), 1u);
  EXPECT_EQ(first, second);
}

}  // namespace
