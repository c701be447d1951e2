// The built-in synthesizer on a JACK server of the test's own: it plays
// through a client whose name begins with "Tembro", connected to the system's
// playback ports, and when the server goes away it falls silent and says so.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deliver/synth/synth.h"
#include "support/require.h"

extern char** environ;

namespace tembro::synth {
namespace {

using namespace std::chrono_literals;

// A private JACK server (dummy driver) under a unique name, stopped with TERM
// and waited for.
class JackServer {
 public:
  JackServer() : name_("tembro-synth-test-" + std::to_string(getpid())) {
    std::vector<std::string> args{"jackd", "-n",    name_, "-S", "--no-realtime", "-d", "dummy",
                                  "-r",    "48000", "-p",  "128"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    if (posix_spawnp(&pid_, "jackd", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~JackServer() { Stop(); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& Name() const { return name_; }
  // Waits until a client can reach it.
  bool WaitUp() {
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      jack_status_t st{};
      if (jack_client_t* c = jack_client_open(
              "tembro-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
              name_.c_str())) {
        jack_client_close(c);
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

class Statuses {
 public:
  std::function<void(Status)> Callback() {
    return [this](Status s) {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(s));
      cv_.notify_all();
    };
  }
  // The n-th status (from 1), or a default one after the bound.
  Status Wait(size_t n, std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, bound, [&] { return seen_.size() >= n; })) {
      ADD_FAILURE() << "status " << n << " did not come within " << bound.count() << " ms; "
                    << seen_.size() << " came";
      return {};
    }
    return seen_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Status> seen_;
};

std::vector<std::string> connectionsOf(jack_client_t* c, const std::string& port) {
  std::vector<std::string> out;
  if (jack_port_t* p = jack_port_by_name(c, port.c_str())) {
    if (const char** names = jack_port_get_all_connections(c, p)) {
      for (const char** n = names; *n; ++n) out.emplace_back(*n);
      jack_free(names);
    }
  }
  return out;
}

TEST(SynthJack, PlaysThroughJackAndSaysSoWhenTheServerGoesAway) {
  JackServer server;
  // JACK keeps at most eight servers registered on a machine; when they are
  // taken (by other test runs), this test cannot have one of its own.
  if (!server.WaitUp()) TEMBRO_SKIP_OR_FAIL("no JACK server of the test's own could be started");
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  const std::string saved = old ? old : "";
  setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);

  Statuses statuses;
  Options opt;
  opt.audio = Audio::Jack;
  opt.jackClientName = "Tembro synthesizer test";
  auto synth = Synth::Start(opt, statuses.Callback());
  const Status ready = statuses.Wait(1, 30s);
  ASSERT_EQ(ready.kind, Status::Kind::Ready) << ready.detail;

  jack_status_t st{};
  jack_client_t* probe = jack_client_open("tembro-look", JackNoStartServer, &st);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(connectionsOf(probe, "Tembro synthesizer test:left"),
            std::vector<std::string>{"system:playback_1"});
  EXPECT_EQ(connectionsOf(probe, "Tembro synthesizer test:right"),
            std::vector<std::string>{"system:playback_2"});
  jack_client_close(probe);

  const auto killedAt = std::chrono::steady_clock::now();
  server.Stop();
  const Status lost = statuses.Wait(2, 10s);
  const auto took = std::chrono::steady_clock::now() - killedAt;
  EXPECT_EQ(lost.kind, Status::Kind::CannotPlay);
  EXPECT_EQ(lost.reason, Reason::AudioDeviceLost) << lost.detail;
  std::printf(
      "the loss was reported %lld ms after the server was stopped\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // Still usable, silently.
  const std::vector<uint8_t> note{0x90, 60, 100};
  synth->Send(note);
  synth->Silence();
  synth.reset();

  if (old) {
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
}

}  // namespace
}  // namespace tembro::synth
