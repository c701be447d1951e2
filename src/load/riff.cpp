/*
 * Finds the Standard MIDI File inside a RIFF MIDI file held in memory. UnwrapRiffMidi checks the
 * head with IsRiffMidi, then walks the chunks and returns a view into the caller's bytes, not a
 * copy, so those bytes must outlive the result.
 */
#include "load/riff.h"

#include <cstring>

namespace tembro::load {
namespace {

bool isTag(std::span<const uint8_t> at, const char* tag) {
  return at.size() >= 4 && std::memcmp(at.data(), tag, 4) == 0;
}

uint32_t littleEndian32(std::span<const uint8_t> at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

}  // namespace

bool IsRiffMidi(std::span<const uint8_t> head) {
  return head.size() >= kRiffHeadSize && isTag(head, "RIFF") && isTag(head.subspan(8), "RMID");
}

platform::Result<std::span<const uint8_t>> UnwrapRiffMidi(std::span<const uint8_t> file) {
  if (!IsRiffMidi(file)) return platform::Error("not a RIFF MIDI file");
  size_t pos = kRiffHeadSize;
  // Each chunk: a four-letter name, its size (little-endian), its body and
  // a pad byte after a body of odd size.
  while (file.size() - pos >= 8) {
    const std::span<const uint8_t> head = file.subspan(pos, 8);
    const uint64_t size = littleEndian32(head.subspan(4));
    const size_t body = pos + 8;
    if (isTag(head, "data")) {
      if (size > file.size() - body) {
        return platform::FormatError(
            "RIFF MIDI file: its data chunk of {} bytes runs past the end of the file", size);
      }
      return file.subspan(body, static_cast<size_t>(size));
    }
    // Summed in 64 bits so that a huge size cannot wrap round and pass the check below. A 5-byte
    // body moves on by 6. Keeping pos within the file also stops the loop condition's subtraction
    // from underflowing.
    const uint64_t next = body + size + (size & 1);
    if (next > file.size()) break;
    pos = static_cast<size_t>(next);
  }
  return platform::Error("RIFF MIDI file without a data chunk");
}

}  // namespace tembro::load
