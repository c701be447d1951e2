#pragma once

// A helper program that a test runs beside the player (a sound server, a
// recorder), found on PATH.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tembro::apptest {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] with this process's environment, the "NAME=value" entries
  // of `env` replacing or adding variables. Standard input reads /dev/null,
  // standard error goes to the file `log` (truncated); standard output goes
  // to a pipe when `pipeOut` (read it at Out()), else to `log` too. On
  // failure returns the errno value (ENOENT: no such program), else 0.
  int Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log, bool pipeOut) {
    std::vector<std::string> vars = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& v : env) replaced = replaced || v.rfind(name + "=", 0) == 0;
      if (!replaced) vars.push_back(entry);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (pipeOut && ::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (pipeOut) {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    const int err = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipeOut) ::close(pipeFds[1]);
    if (err != 0) {
      pid_ = -1;
      if (pipeOut) ::close(pipeFds[0]);
      return err;
    }
    out_ = pipeOut ? pipeFds[0] : -1;
    return 0;
  }

  // The read end of the program's standard output, -1 without a pipe. It
  // stays open until Stop.
  int Out() const { return out_; }
  pid_t Pid() const { return pid_; }

  // True while the program has not ended (it is not reaped here).
  bool Running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Sends SIGTERM, waits up to `grace` for the end, then SIGKILL. Returns
  // the wait status (see waitpid), or -1 when nothing was running.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    while (Running() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (Running()) ::kill(pid_, SIGKILL);
    int status = -1;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace tembro::apptest
