/*
 * Decodes the eight bytes that open a chunk, leaving the cursor at its body.
 */
#include "midilib/smf/chunk.h"

#include <algorithm>
#include <span>

#include "midilib/internal/utils/decode.h"

namespace midilib::smf {

platform::Result<uint32_t> ChunkHeader::ReadHeader(InputCursor& in) {
  std::span<const uint8_t> got;
  if (in.take(4, got) == InputCursor::Taken::None) {
    type_.fill(0);
    return in.endError();
  }
  // take may deliver fewer than 4 bytes; the zeros keep an earlier header's type from showing
  // through.
  type_.fill(0);
  std::copy(got.begin(), got.end(), type_.begin());
  if (in.take(4, got) == InputCursor::Taken::None) return in.endError();
  return utils::BigEndian<4>(got);
}

}  // namespace midilib::smf
