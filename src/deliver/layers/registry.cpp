/*
 * Keeps the process-wide table of drivers by name behind one mutex; entries are added or replaced
 * but not removed, so the default name stays fixed after the first registration.
 */
#include "deliver/layers/registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace tembro::layers {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers;
  std::string defaultName;
};

// Built on first use, so drivers may register from static initialisers.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void Register(std::shared_ptr<Driver> drv) {
  if (!drv) return;
  // Asked before the lock is taken, so a String() that itself used the registry would not
  // deadlock.
  std::string name = drv->String();
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.drivers.empty()) r.defaultName = name;
  r.drivers[std::move(name)] = std::move(drv);
}

std::shared_ptr<Driver> Lookup(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.drivers.find(name);
  return it == r.drivers.end() ? nullptr : it->second;
}

std::string DefaultDriverName() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.defaultName;
}

}  // namespace tembro::layers
