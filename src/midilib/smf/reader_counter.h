#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/byte_source.h"
#include "platform/error.h"

namespace midilib::smf {

// A growable block of bytes for a file's content. Large blocks are mapped
// directly and asked for in transparent huge pages, which makes their first
// touch far cheaper; contents survive growth. Move-only.
class byteStore {
 public:
  byteStore() noexcept = default;
  byteStore(byteStore&& other) noexcept;
  byteStore& operator=(byteStore&& other) noexcept;
  byteStore(const byteStore&) = delete;
  byteStore& operator=(const byteStore&) = delete;
  ~byteStore();

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  // Makes room for at least n bytes in all; false when memory is refused.
  [[nodiscard]] bool reserve(size_t n) noexcept;
  // Marks the first n bytes (n <= capacity) as filled.
  void resize(size_t n) noexcept { size_ = n; }

 private:
  void release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

// Asks for transparent huge pages over the whole 2 MiB blocks inside
// [p, p + n), before they are first touched. A hint: does nothing where it is
// not available.
void adviseHugePages(void* p, size_t n) noexcept;

// Faults in the pages of [p, p + n) for writing without changing a byte, so
// that a later first touch costs nothing. A hint, safe beside threads writing
// there: does nothing where it is not available.
void populatePages(void* p, size_t n) noexcept;

// The reader's input: the bytes of a file, either held in memory by the caller
// or read from a byte source in pieces as decoding needs them (every byte read
// is kept, so the whole input stays available). Reads follow the byte helpers'
// rules on a memory source: a read of n bytes delivers n unless the input ends
// first; once nothing is left a read fails with endError(), which is
// platform::ErrEOF() or the source's own error.
//
// count() is the number of bytes consumed since the last resetCount(): while a
// chunk body is read, the body bytes consumed so far.
class readerCounter {
 public:
  // Over bytes that the caller keeps alive and unchanged.
  explicit readerCounter(std::span<const uint8_t> bytes) noexcept;
  // Over a source. sizeHint (0 for unknown) sizes the first read.
  readerCounter(platform::ByteSource& r, size_t sizeHint) noexcept;
  readerCounter(const readerCounter&) = delete;
  readerCounter& operator=(const readerCounter&) = delete;
  // The bytes do not move with the store, so the positions stay valid.
  readerCounter(readerCounter&&) noexcept = default;
  readerCounter& operator=(readerCounter&&) noexcept = default;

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

  // A variable-length quantity, one byte at a time, keeping the low 32 bits;
  // false when the input ends before its last byte.
  bool readVarLength(uint32_t& value) {
    uint32_t v = 0;
    uint8_t b;
    do {
      if (!readByte(b)) return false;
      v = (v << 7) | (b & 0x7Fu);
    } while (b & 0x80u);
    value = v;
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

  // Every byte read so far (over caller's bytes: all of them).
  std::span<const uint8_t> bytes() const noexcept {
    return {begin_, static_cast<size_t>(end_ - begin_)};
  }
  // The store behind a source's bytes (empty over caller's bytes).
  byteStore takeStore() noexcept { return std::move(store_); }

 private:
  // Reads from the source until n bytes are available after the position or
  // the source ends; false in the second case.
  bool fill(size_t n);

  const uint8_t* begin_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  size_t mark_ = 0;
  platform::ByteSource* r_ = nullptr;
  size_t sizeHint_ = 0;
  byteStore store_;
  bool ended_ = false;
  bool endIsEOF_ = true;
  platform::Error endErr_;
};

}  // namespace midilib::smf
