#pragma once

#include <memory>
#include <string>
#include <vector>

#include "deliver/layers/driver.h"
#include "deliver/layers/port.h"
#include "platform/error.h"

// A driver with no ports of its own, for benchmarks that hand Output a port.
class NoDriver : public tembro::layers::Driver {
 public:
  platform::Error Close() override { return {}; }
  platform::Result<std::vector<std::shared_ptr<tembro::layers::In>>> Ins() override {
    return std::vector<std::shared_ptr<tembro::layers::In>>{};
  }
  platform::Result<std::vector<std::shared_ptr<tembro::layers::Out>>> Outs() override {
    return std::vector<std::shared_ptr<tembro::layers::Out>>{};
  }
  std::string String() const override { return "none"; }
};
