/*
 * Reads the MIDI number and data formats from a byte source. Fixed-size reads all pass through
 * ReadNBytesInto, which settles how short reads and end of input are treated, and the arithmetic
 * is left to the decoders in decode.h. Variable-length data takes its own path, where missing
 * bytes are an error instead of zeros.
 */
#include "midilib/internal/utils/utils.h"

#include <algorithm>
#include <cstring>

#include "midilib/internal/utils/decode.h"

namespace midilib::utils {
namespace {

// Pieces in which ReadVarLengthData grows its buffer beyond the first one.
constexpr size_t kDataPiece = size_t{64} * 1024;

}  // namespace

const platform::Error& ErrUnexpectedEOF() {
  // Built on the first call and shared by all later ones.
  static const platform::Error kErr = platform::Error("Unexpected End of File found.");
  return kErr;
}

platform::Error ReadNBytesInto(std::span<uint8_t> buf, platform::ByteSource& src) {
  if (buf.empty()) return {};
  // Clearing first is what makes the missing bytes of a short read zero, since the source writes
  // only what it has.
  std::memset(buf.data(), 0, buf.size());
  platform::ReadResult r = src.Read(buf);
  // End of input reported along with a full buffer is success; with a partly filled one it is
  // returned.
  if (r.err && r.n >= buf.size() && platform::Is(r.err, platform::ErrEOF())) return {};
  return std::move(r.err);
}

platform::Result<std::vector<uint8_t>> ReadNBytes(size_t n, platform::ByteSource& src) {
  std::vector<uint8_t> buf(n);
  if (platform::Error err = ReadNBytesInto(buf, src)) return err;
  return buf;
}

platform::Result<uint8_t> ReadByte(platform::ByteSource& src) {
  uint8_t b = 0;
  if (platform::Error err = ReadNBytesInto({&b, 1}, src)) return err;
  return b;
}

namespace {
template <size_t N>
platform::Result<uint32_t> readBigEndian(platform::ByteSource& src) {
  // Left uninitialised because ReadNBytesInto clears it before reading.
  std::array<uint8_t, N> buf;
  if (platform::Error err = ReadNBytesInto(buf, src)) return err;
  return BigEndian<N>(buf);
}
}  // namespace

platform::Result<uint16_t> ReadUint16(platform::ByteSource& src) {
  auto v = readBigEndian<2>(src);
  if (!v) return v.error();
  return static_cast<uint16_t>(*v);
}

platform::Result<uint32_t> ReadUint24(platform::ByteSource& src) {
  return readBigEndian<3>(src);
}

platform::Result<uint32_t> ReadUint32(platform::ByteSource& src) {
  return readBigEndian<4>(src);
}

platform::Result<uint32_t> ReadVarLength(platform::ByteSource& src) {
  uint32_t value = 0;
  for (;;) {
    uint8_t b = 0;
    const platform::ReadResult r = src.Read({&b, 1});
    // Only the byte count is tested, so a byte that arrives together with an error is still used.
    // The bytes 81 48 give 1 * 128 + 72 = 200.
    if (r.n == 0) return ErrUnexpectedEOF();
    if (!AddVarLengthByte(value, b)) return value;
  }
}

platform::Result<std::vector<uint8_t>> ReadVarLengthData(platform::ByteSource& src) {
  auto len = ReadVarLength(src);
  if (!len) return len.error();
  const size_t n = *len;
  std::vector<uint8_t> data;
  // One read for the usual lengths; larger ones in pieces, each of which must
  // come whole, so memory grows only with bytes that actually arrived.
  size_t got = 0;
  // A length of 100000 takes two reads, of 65536 and 34464 bytes. A length of 0 reads nothing and
  // returns an empty vector.
  while (got < n) {
    const size_t want = std::min(n - got, kDataPiece);
    data.resize(got + want);
    platform::ReadResult r = src.Read({data.data() + got, want});
    if (r.n < want) return ErrUnexpectedEOF();
    got += want;
    if (r.err) {
      // The piece came whole, but the source failed with more still to come, so the data is cut
      // short.
      if (got < n) return ErrUnexpectedEOF();
      return std::move(r.err);
    }
  }
  return data;
}

platform::Result<std::string> ReadText(platform::ByteSource& src) {
  auto data = ReadVarLengthData(src);
  if (!data) return data.error();
  return std::string(data->begin(), data->end());
}

}  // namespace midilib::utils
