#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/error.h"

// Byte-level readers shared by every decoder of the MIDI library: fixed-size
// big-endian integers, runs of bytes, variable-length quantities and
// length-prefixed data. They keep no state; any thread may use them on a
// source that it owns.
//
// Rules on short input (every reader below follows them):
//   - a read that delivers fewer bytes than asked without an error is no
//     error: the missing bytes are zero;
//   - a read that reports platform::ErrEOF() (matched with platform::Is) after
//     delivering every byte asked for is no error;
//   - any other error of the source is returned as it came.
namespace midilib::utils {

// The helpers' own error, "Unexpected End of File found.": the input ended
// inside a variable-length quantity or inside length-prefixed data. A value
// distinct from platform::ErrEOF() and from the SMF reader's error of the same
// text.
const platform::Error& ErrUnexpectedEOF();

// Fills `buf` with zeros, then makes exactly one read of buf.size() bytes into
// it (none when `buf` is empty). Returns the read's error under the rules
// above. Allocates nothing: the form for hot paths.
[[nodiscard]] platform::Error ReadNBytesInto(std::span<uint8_t> buf, platform::ByteSource& src);

// n bytes by one read (see ReadNBytesInto). The buffer of n bytes is allocated
// before reading: callers bound n by what their input can hold.
[[nodiscard]] platform::Result<std::vector<uint8_t>> ReadNBytes(size_t n,
                                                                platform::ByteSource& src);

// One byte; the source's error (ErrEOF() when nothing is left).
[[nodiscard]] platform::Result<uint8_t> ReadByte(platform::ByteSource& src);

// Big-endian unsigned integers of 2, 3 and 4 bytes, each by one read. A short
// read without an error leaves the missing low-order bytes zero.
[[nodiscard]] platform::Result<uint16_t> ReadUint16(platform::ByteSource& src);
[[nodiscard]] platform::Result<uint32_t> ReadUint24(platform::ByteSource& src);
[[nodiscard]] platform::Result<uint32_t> ReadUint32(platform::ByteSource& src);

// A MIDI variable-length quantity, read one byte per read: 7 bits per byte,
// most significant group first, a set top bit means another byte follows. The
// value keeps its low 32 bits; there is no limit on the number of bytes.
// ErrUnexpectedEOF() when a read delivers no byte (the first one included);
// the sources' own errors are otherwise not looked at.
[[nodiscard]] platform::Result<uint32_t> ReadVarLength(platform::ByteSource& src);

// A variable-length quantity n followed by n bytes. ErrUnexpectedEOF() when
// fewer than n bytes come; the source's error when the last bytes came with
// one. Lengths above 64 KiB are read in 64 KiB pieces, so a length that the
// input cannot back costs no more memory than the input holds.
[[nodiscard]] platform::Result<std::vector<uint8_t>> ReadVarLengthData(platform::ByteSource& src);

// ReadVarLengthData taken as text (raw bytes, no character-set conversion).
[[nodiscard]] platform::Result<std::string> ReadText(platform::ByteSource& src);

// The encoded bytes of one variable-length quantity (1 to 5 bytes), held
// inline.
class VlqBytes {
 public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;
  using iterator = const uint8_t*;

  static constexpr size_t kMaxSize = 5;

  constexpr const uint8_t* data() const noexcept { return bytes_.data(); }
  constexpr size_t size() const noexcept { return size_; }
  constexpr const uint8_t* begin() const noexcept { return bytes_.data(); }
  constexpr const uint8_t* end() const noexcept { return bytes_.data() + size_; }
  constexpr uint8_t operator[](size_t i) const noexcept { return bytes_[i]; }
  std::span<const uint8_t> Bytes() const& noexcept { return {data(), size()}; }
  std::span<const uint8_t> Bytes() const&& = delete;

 private:
  friend constexpr VlqBytes VlqEncode(uint32_t value) noexcept;
  std::array<uint8_t, kMaxSize> bytes_{};
  uint8_t size_ = 0;
};

// The shortest variable-length quantity for `value`: 0 -> 00, 127 -> 7F,
// 128 -> 81 00, 200 -> 81 48, 0x0FFFFFFF -> FF FF FF 7F.
constexpr VlqBytes VlqEncode(uint32_t value) noexcept {
  std::array<uint8_t, VlqBytes::kMaxSize> rev{};
  size_t n = 0;
  do {
    rev[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  VlqBytes out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t group = rev[n - 1 - i];
    out.bytes_[i] = (i + 1 < n) ? static_cast<uint8_t>(group | 0x80) : group;
  }
  out.size_ = static_cast<uint8_t>(n);
  return out;
}

// Pitch class (0 = C .. 11 = B) of the tonic of a key signature with `sf`
// accidentals (negative for flats) and mode byte `mi` (1 = minor): each sharp
// moves the tonic a fifth up, each flat a fifth down, and a minor tonic lies
// three semitones below the major one. A mode byte other than 0 and 1 is
// taken as major.
constexpr uint8_t KeyFromSharpsOrFlats(int8_t sf, uint8_t mi) noexcept {
  int p = static_cast<int8_t>(static_cast<uint8_t>(sf * 7));
  if (mi == 1) p -= 3;
  while (p < 0) p += 12;
  return static_cast<uint8_t>(p % 12);
}

}  // namespace midilib::utils
