/*
 * Serves reads from bytes in memory and supplies the EOF value, a single static whose identity
 * Is() compares.
 */
#include "platform/byte_source.h"

#include <algorithm>
#include <cstring>

namespace platform {

const Error& ErrEOF() {
  static const Error kEOF = Error("EOF");
  return kEOF;
}

ReadResult MemorySource::Read(std::span<uint8_t> buf) {
  // Comes before the end check, so an empty buffer gets no EOF.
  if (buf.empty()) return {};
  if (pos_ >= data_.size()) return {0, ErrEOF()};
  const size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return {n, Error()};
}

size_t MemorySource::Skip(size_t n) noexcept {
  const size_t k = std::min(n, data_.size() - pos_);
  pos_ += k;
  return k;
}

}  // namespace platform
