#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "midilib/smf/input_cursor.h"
#include "platform/error.h"

namespace midilib::smf {

// The header of one chunk: a 4-byte type and a 4-byte big-endian body length.
class ChunkHeader {
 public:
  // Reads a chunk header. When no type byte can be read: the type is cleared
  // and the input's end error comes back. A cut type or length is completed
  // with zero bytes; when no length byte can be read, the end error comes back
  // (the type stays).
  [[nodiscard]] platform::Result<uint32_t> ReadHeader(InputCursor& in);

  // The type bytes as text.
  std::string Type() const { return std::string(reinterpret_cast<const char*>(type_.data()), 4); }
  // True when the type is exactly `t` (4 characters, case-sensitive).
  bool Is(std::string_view t) const noexcept {
    return t.size() == 4 && std::string_view(reinterpret_cast<const char*>(type_.data()), 4) == t;
  }

 private:
  std::array<uint8_t, 4> type_{};
};

}  // namespace midilib::smf
