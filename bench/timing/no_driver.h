#pragma once

#include <memory>
#include <string>
#include <vector>

#include "midilib/drivers/driver.h"
#include "midilib/drivers/port.h"
#include "platform/error.h"

// A driver with no ports of its own, for benchmarks that hand Output a port.
class NoDriver : public midilib::drivers::Driver {
 public:
  platform::Error Close() override { return {}; }
  platform::Result<std::vector<std::shared_ptr<midilib::drivers::In>>> Ins() override {
    return std::vector<std::shared_ptr<midilib::drivers::In>>{};
  }
  platform::Result<std::vector<std::shared_ptr<midilib::drivers::Out>>> Outs() override {
    return std::vector<std::shared_ptr<midilib::drivers::Out>>{};
  }
  std::string String() const override { return "none"; }
};
