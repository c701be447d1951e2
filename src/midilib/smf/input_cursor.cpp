#include "midilib/smf/input_cursor.h"

#include <algorithm>
#include <utility>

namespace midilib::smf {

namespace {
// The first piece read from a source of unknown size, and the smallest growth.
constexpr size_t kMinPiece = size_t{64} << 10;
}  // namespace

InputCursor::InputCursor(std::span<const uint8_t> bytes) noexcept
    : begin_(bytes.data()),
      p_(bytes.data()),
      end_(bytes.data() + bytes.size()),
      ended_(true),
      endErr_(platform::ErrEOF()) {}

InputCursor::InputCursor(platform::ByteSource& r, size_t sizeHint) noexcept
    : r_(&r), sizeHint_(sizeHint), endErr_(platform::ErrEOF()) {}

bool InputCursor::fill(size_t n) {
  if (ended_) return false;
  const size_t pos = this->pos();
  while (store_.size() - pos < n && !ended_) {
    if (store_.size() == store_.capacity()) {
      // The first piece takes a known size whole (and one byte more, so that
      // the end shows on the next read); later pieces double the store.
      size_t want =
          store_.capacity() == 0 ? std::max(kMinPiece, sizeHint_ + 1) : store_.capacity() * 2;
      if (!store_.reserve(want)) {
        ended_ = true;
        endIsEOF_ = false;
        endErr_ = platform::Error("out of memory while reading the input");
        break;
      }
    }
    const std::span<uint8_t> room(store_.data() + store_.size(), store_.capacity() - store_.size());
    platform::ReadResult rr = r_->Read(room);
    const size_t got = std::min(rr.n, room.size());
    store_.resize(store_.size() + got);
    if (rr.err) {
      ended_ = true;
      endIsEOF_ = platform::Is(rr.err, platform::ErrEOF());
      endErr_ = std::move(rr.err);
    } else if (got == 0) {
      // A source that delivers nothing and reports nothing has nothing more.
      ended_ = true;
    }
  }
  begin_ = store_.data();
  p_ = begin_ + pos;
  end_ = begin_ + store_.size();
  return static_cast<size_t>(end_ - p_) >= n;
}

}  // namespace midilib::smf
