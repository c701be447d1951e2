#pragma once

// Whether another thread of this process is asleep in a blocking call, read
// from /proc (Linux): the way a test makes sure a waiter really waits before
// it wakes it.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tembro::support {

// The calling thread's id as /proc/self/task names it.
inline pid_t CurrentTid() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The scheduler state of thread `tid` ('R' running, 'S' asleep, ...), or '?'
// when it cannot be read.
inline char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');  // the thread's name may hold spaces
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Waits until the thread whose id `tid` receives (0 until it is known) is
// asleep, at most `limit`; returns the last state seen ('S' on success).
inline char WaitAsleep(const std::atomic<pid_t>& tid,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char state = '?';
  while (std::chrono::steady_clock::now() < end) {
    state = tid != 0 ? ThreadState(tid) : '?';
    if (state == 'S') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return state;
}

}  // namespace tembro::support
