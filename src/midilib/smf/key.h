#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace midilib::smf {

// A key signature.
struct Key {
  uint8_t Key = 0;       // pitch class of the tonic: 0 = C, 1 = C sharp / D flat, .. 11 = B
  uint8_t Num = 0;       // number of sharps or flats, 0..7
  bool IsMajor = false;  // major mode
  bool IsFlat = false;   // the signature has flats (none counts as sharps)

  // The name from the key-name table ("CbMaj", "FsharpMin", ..), or an empty
  // text for a key that is not one of its 30 signatures. Static storage.
  [[nodiscard]] std::string_view String() const noexcept;

  friend constexpr bool operator==(const struct Key&, const struct Key&) = default;
};

}  // namespace midilib::smf

template <>
struct fmt::formatter<midilib::smf::Key> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const midilib::smf::Key& k, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(k.String(), ctx);
  }
};
