#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "deliver/layers/driver.h"

namespace tembro::layers {

// Adds a driver to the process-wide registry under its String(), replacing an
// earlier driver of that name. The first driver registered names the default.
void Register(std::shared_ptr<Driver> drv);

// The registered driver of that name, or nullptr.
std::shared_ptr<Driver> Lookup(std::string_view name);

// The name of the first driver registered; empty before any registration.
std::string DefaultDriverName();

}  // namespace tembro::layers
