#include "platform/left_behind.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, std::shared_ptr<void>>> kept;
};

// Allocated once and never freed: what it keeps stays reachable until the
// process ends, and no static destructor runs under a kept thread.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void LeaveBehind(std::string label, std::shared_ptr<void> what) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.kept.emplace_back(std::move(label), std::move(what));
}

std::vector<std::string> LeftBehind() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<std::string> labels;
  labels.reserve(r.kept.size());
  for (const auto& [label, what] : r.kept) labels.push_back(label);
  return labels;
}

void ExitIfLeftBehind(int status) {
  if (LeftBehind().empty()) return;
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform
