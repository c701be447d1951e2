#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "midilib/internal/utils/decode.h"
#include "platform/byte_source.h"
#include "platform/byte_store.h"
#include "platform/error.h"

namespace midilib::smf {

// The reader's position in its input: the bytes of a file, either held in
// memory by the caller or read from a byte source in pieces as decoding needs
// them (every byte read is kept, so the whole input stays available). Reads
// follow the byte helpers' rules on a memory source: a read of n bytes
// delivers n unless the input ends first; once nothing is left a read fails
// with endError(), which is platform::ErrEOF() or the source's own error.
//
// count() is the number of bytes consumed since the last resetCount(): while a
// chunk body is read, the body bytes consumed so far.
class InputCursor {
 public:
  // Over bytes that the caller keeps alive and unchanged.
  explicit InputCursor(std::span<const uint8_t> bytes) noexcept;
  // Over a source. sizeHint (0 for unknown) sizes the first read.
  InputCursor(platform::ByteSource& r, size_t sizeHint) noexcept;
  InputCursor(const InputCursor&) = delete;
  InputCursor& operator=(const InputCursor&) = delete;
  // The bytes do not move with the store, so the positions stay valid.
  InputCursor(InputCursor&&) noexcept = default;
  InputCursor& operator=(InputCursor&&) noexcept = default;

  int64_t count() const noexcept { return static_cast<int64_t>(pos() - mark_); }
  void resetCount() noexcept { mark_ = pos(); }
  // Bytes consumed from the start of the input.
  size_t pos() const noexcept { return static_cast<size_t>(p_ - begin_); }

  // One byte; false when the input has ended.
  bool readByte(uint8_t& b) {
    if (p_ != end_) [[likely]] {
      b = *p_++;
      return true;
    }
    if (!fill(1)) return false;
    b = *p_++;
    return true;
  }

  // A variable-length quantity (see utils::DecodeVarLength); false when the
  // input ends before its last byte, with everything left consumed.
  bool readVarLength(uint32_t& value) {
    utils::VarLength v = utils::DecodeVarLength(available());
    while (!v.Complete) [[unlikely]] {
        if (!fill(v.Size + 1)) {
          p_ = end_;
          return false;
        }
        v = utils::DecodeVarLength(available());
      }
    p_ += v.Size;
    value = v.Value;
    return true;
  }

  enum class Taken : uint8_t {
    Full,     // all n bytes
    Partial,  // the input ended after some of them (no error)
    None,     // nothing came: endError()
  };
  // Up to n bytes, as a view valid until the next read. With a source that
  // failed with an error of its own, a short result is None.
  Taken take(size_t n, std::span<const uint8_t>& out) {
    if (static_cast<size_t>(end_ - p_) < n) fill(n);
    const size_t avail = static_cast<size_t>(end_ - p_);
    if (avail >= n) {
      out = {p_, n};
      p_ += n;
      return Taken::Full;
    }
    if (avail == 0 || !endIsEOF_) {
      p_ = end_;
      out = {};
      return Taken::None;
    }
    out = {p_, avail};
    p_ = end_;
    return Taken::Partial;
  }

  // Consumes n bytes; false when the input ends first (all that was left is
  // consumed).
  bool skip(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) fill(n);
    const size_t avail = static_cast<size_t>(end_ - p_);
    if (avail >= n) {
      p_ += n;
      return true;
    }
    p_ = end_;
    return false;
  }

  // Why the input has no more bytes: platform::ErrEOF() or the source's error.
  const platform::Error& endError() const noexcept { return endErr_; }

  // The store behind a source's bytes (empty over caller's bytes).
  platform::ByteStore takeStore() noexcept { return std::move(store_); }

 private:
  // The bytes in memory after the position.
  std::span<const uint8_t> available() const noexcept {
    return {p_, static_cast<size_t>(end_ - p_)};
  }
  // Reads from the source until n bytes are available after the position or
  // the source ends; false in the second case.
  bool fill(size_t n);

  const uint8_t* begin_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  size_t mark_ = 0;
  platform::ByteSource* r_ = nullptr;
  size_t sizeHint_ = 0;
  platform::ByteStore store_;
  bool ended_ = false;
  bool endIsEOF_ = true;
  platform::Error endErr_;
};

}  // namespace midilib::smf
