#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "platform/byte_source.h"
#include "platform/error.h"

namespace midilib::testing {

// A byte source that answers each Read with the next scripted step: up to
// that step's bytes (never more than asked) and its error. Once the script is
// used up every read gives no bytes and ErrEOF(). Records the size of every
// read it was asked for.
class ScriptedSource final : public platform::ByteSource {
 public:
  struct Step {
    std::vector<uint8_t> bytes;
    platform::Error err;
  };

  explicit ScriptedSource(std::vector<Step> steps) : steps_(std::move(steps)) {}

  platform::ReadResult Read(std::span<uint8_t> buf) override {
    asked_.push_back(buf.size());
    if (next_ >= steps_.size()) return {0, platform::ErrEOF()};
    const Step& s = steps_[next_++];
    const size_t n = std::min(buf.size(), s.bytes.size());
    if (n > 0) std::memcpy(buf.data(), s.bytes.data(), n);
    return {n, s.err};
  }

  const std::vector<size_t>& Asked() const { return asked_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  std::vector<size_t> asked_;
};

}  // namespace midilib::testing
