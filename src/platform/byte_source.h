#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace platform {

// The end-of-input condition: the single error value with the text "EOF".
// Match it with Is(), which also finds it when it is wrapped.
const Error& ErrEOF();

struct ReadResult {
  size_t n = 0;  // bytes delivered into the buffer
  Error err;     // empty, ErrEOF() or the source's own error
};

// Anything that fills up to buf.size() bytes per Read. A source may deliver
// fewer bytes than asked without an error, and may report ErrEOF() with or
// without bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadResult Read(std::span<uint8_t> buf) = 0;
};

// A source over bytes held by the caller (not copied; they must outlive it).
// Delivers min(asked, remaining) bytes without error, and ErrEOF() with no
// bytes once nothing remains.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) noexcept : data_(data) {}

  ReadResult Read(std::span<uint8_t> buf) override;

  // Advances past up to n bytes; returns how many were skipped.
  size_t Skip(size_t n) noexcept;
  size_t Position() const noexcept { return pos_; }
  size_t Remaining() const noexcept { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace platform
