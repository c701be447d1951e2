#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

// Decoders over bytes already in memory, the one place where the library's
// number formats are written down: variable-length quantities, big-endian
// integers, and the saturating sum that tick positions use. The byte-source
// helpers, the SMF reader's input and the meta accessors all decode with them.
namespace midilib::utils {

// Folds one byte of a MIDI variable-length quantity into `value`: 7 bits per
// byte, most significant group first, the value keeping its low 32 bits (there
// is no limit on the number of bytes). True when another byte follows (the
// byte's top bit is set).
constexpr bool AddVarLengthByte(uint32_t& value, uint8_t b) noexcept {
  value = (value << 7) | (b & 0x7Fu);
  return (b & 0x80u) != 0;
}

// A variable-length quantity at the front of some bytes.
struct VarLength {
  uint32_t Value = 0;
  size_t Size = 0;        // bytes it takes (all of them when not Complete)
  bool Complete = false;  // false when the bytes end before its last byte
};

constexpr VarLength DecodeVarLength(std::span<const uint8_t> bytes) noexcept {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!AddVarLengthByte(v, bytes[i])) return {v, i + 1, true};
  }
  return {v, bytes.size(), false};
}

// The big-endian unsigned integer of N bytes (1 to 4) at the front of `bytes`.
// A cut value is completed with zero bytes: missing low-order bytes are zero.
template <size_t N>
constexpr uint32_t BigEndian(std::span<const uint8_t> bytes) noexcept {
  static_assert(N >= 1 && N <= 4);
  uint32_t v = 0;
  for (size_t i = 0; i < N; ++i) v = (v << 8) | (i < bytes.size() ? bytes[i] : 0u);
  return v;
}

// a + b, saturating at the limits of int64_t.
constexpr int64_t AddSaturated(int64_t a, int64_t b) noexcept {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace midilib::utils
