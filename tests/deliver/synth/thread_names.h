#pragma once

// The names of this process's threads, read from /proc (Linux).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tembro::synth {

// The name of every thread of this process now (as `top -H` shows them).
inline std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

inline int CountThreadsNamed(const std::string& name) {
  int n = 0;
  for (const std::string& t : ThreadNames()) n += t == name ? 1 : 0;
  return n;
}

}  // namespace tembro::synth
