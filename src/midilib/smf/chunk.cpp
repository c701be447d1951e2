#include "midilib/smf/chunk.h"

#include <algorithm>
#include <span>

namespace midilib::smf {

platform::Result<uint32_t> chunk::ReadHeader(readerCounter& in) {
  std::span<const uint8_t> got;
  if (in.take(4, got) == readerCounter::Taken::None) {
    type_.fill(0);
    return in.endError();
  }
  type_.fill(0);
  std::copy(got.begin(), got.end(), type_.begin());
  if (in.take(4, got) == readerCounter::Taken::None) return in.endError();
  std::array<uint8_t, 4> len{};
  std::copy(got.begin(), got.end(), len.begin());
  return (uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) | (uint32_t{len[2]} << 8) |
         uint32_t{len[3]};
}

}  // namespace midilib::smf
