#pragma once

// A private JACK server for tests that stop, freeze or restart their server:
// jackd with the dummy driver (synchronous graph, 48 kHz) under a name of its
// own. Every wait here is bounded.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tembro::support {

class JackServer {
 public:
  // Named "<prefix>-<pid>"; `framesPerPeriod` is jackd's -p. Not started.
  explicit JackServer(const std::string& prefix, int framesPerPeriod = 128)
      : name_(prefix + "-" + std::to_string(::getpid())),
        log_((std::filesystem::temp_directory_path() / (name_ + ".log")).string()),
        frames_(framesPerPeriod) {
    // The probes of Start find no server at first; the library would say so.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  }
  ~JackServer() { Stop(); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& Name() const { return name_; }

  // Starts it and waits until a client can open on it, up to 10 s. JACK keeps
  // a machine-wide registry of eight servers; a jackd that ends at once (the
  // registry is full while other runs hold it) is started again for up to
  // 30 s in all. False when no server answered; none is left running then.
  bool Start() {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    do {
      if (!spawn()) return false;
      const auto limit = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < limit) {
        if (answers()) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid_ > 0) break;  // running but not answering: not a full registry
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } while (Clock::now() < giveUp);
    Stop();
    std::fprintf(stderr, "jackd -n %s did not answer; it said (%s):\n", name_.c_str(),
                 log_.c_str());
    std::ifstream said(log_);
    std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(said), {}).c_str());
    return false;
  }

  // Stops the process where it stands (no cycle runs), and lets it go on.
  void Freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void Thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  // Asks it to stop (a frozen one too) and waits up to 10 s, then kills it.
  // A killed server stays in JACK's registry until one of its name starts.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);  // KILL cannot be ignored: this returns
    }
    pid_ = -1;
  }

 private:
  bool spawn() {
    const std::string frames = std::to_string(frames_);
    std::vector<std::string> args{"jackd", "-n", name_,   "-S", "--no-realtime", "-d",
                                  "dummy", "-r", "48000", "-p", frames};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"JACK_NO_AUDIO_RESERVATION=1"};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "JACK_NO_AUDIO_RESERVATION=", 26) != 0) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // What the server says goes to a log, shown when it does not answer.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const int rc = ::posix_spawnp(&pid_, "jackd", &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  bool answers() const {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open(
        "tembro-server-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
        &status, name_.c_str());
    if (probe == nullptr) return false;
    jack_client_close(probe);
    return true;
  }

  std::string name_;
  std::string log_;  // jackd's output, in the temporary folder
  int frames_;
  pid_t pid_ = -1;
};

}  // namespace tembro::support
