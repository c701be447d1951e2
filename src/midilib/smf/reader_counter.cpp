/*
 * Supplies a decoder with input bytes, either from a caller's span or from a source read on demand
 * into one growing block. The reader's inline methods move a pointer through the bytes at hand and
 * call fill only when those run short. fill grows the store, reads into its free tail and then
 * rebuilds the pointers, because growth may move the block. Once an end or error is recorded, the
 * source is not read again.
 */
#include "midilib/smf/reader_counter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace midilib::smf {

namespace {
// Blocks from this size on are mapped directly (and asked for in huge pages).
constexpr size_t kMapThreshold = size_t{1} << 20;
constexpr size_t kHugePage = size_t{2} << 20;
// The first piece read from a source of unknown size, and the smallest growth.
constexpr size_t kMinPiece = size_t{64} << 10;

size_t roundUp(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}
}  // namespace

void adviseHugePages(void* p, size_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto begin = reinterpret_cast<uintptr_t>(p);
  // Rounding goes inward: a range from 1 MiB to 7 MiB advises 2 MiB to 6 MiB. With no whole block
  // inside, last is not above first and the length below would wrap.
  const uintptr_t first = roundUp(begin, kHugePage);
  const uintptr_t last = (begin + n) / kHugePage * kHugePage;
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)n;
#endif
}

void populatePages(void* p, size_t n) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto begin = reinterpret_cast<uintptr_t>(p);
  // madvise needs a page-aligned start, so the range grows downward: address 5000 with n = 100
  // becomes 4096 with length 1004.
  const uintptr_t first = begin / 4096 * 4096;
  madvise(reinterpret_cast<void*>(first), begin + n - first, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

byteStore::byteStore(byteStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

byteStore& byteStore::operator=(byteStore&& other) noexcept {
  // On self-assignment, release() would free the very block that is to be kept.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

byteStore::~byteStore() {
  release();
}

void byteStore::release() noexcept {
#if defined(__linux__)
  if (mapped_) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
#else
  std::free(data_);
#endif
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
}

bool byteStore::reserve(size_t n) noexcept {
  if (n <= capacity_) return true;
#if defined(__linux__)
  if (n >= kMapThreshold) {
    // Since capacity_ is the mapped length, munmap and mremap can use it as it stands. A request
    // for 3 MiB maps 4 MiB.
    const size_t cap = roundUp(n, kHugePage);
    void* p;
    if (mapped_) {
      p = mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
    } else {
      p = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        adviseHugePages(p, cap);
        if (size_ > 0) std::memcpy(p, data_, size_);
        std::free(data_);
      }
    }
    // Nothing has been changed yet, so a refused request leaves the old block and its contents
    // usable.
    if (p == MAP_FAILED) return false;
    // mapped_ still tells the old state here: true means mremap was used. A fresh mapping was
    // advised before the copy first touched it.
    if (mapped_) adviseHugePages(p, cap);
    data_ = static_cast<uint8_t*>(p);
    capacity_ = cap;
    mapped_ = true;
    return true;
  }
#endif
  // On Linux a mapped block never gets here: its capacity is at least 2 MiB, so any larger n takes
  // the branch above.
  void* p = std::realloc(data_, n);
  if (p == nullptr) return false;
  data_ = static_cast<uint8_t*>(p);
  capacity_ = n;
  return true;
}

readerCounter::readerCounter(std::span<const uint8_t> bytes) noexcept
    : begin_(bytes.data()),
      p_(bytes.data()),
      end_(bytes.data() + bytes.size()),
      ended_(true),
      endErr_(platform::ErrEOF()) {}

readerCounter::readerCounter(platform::ByteSource& r, size_t sizeHint) noexcept
    : r_(&r), sizeHint_(sizeHint), endErr_(platform::ErrEOF()) {}

bool readerCounter::fill(size_t n) {
  if (ended_) return false;
  // Kept as an offset, since reserve may move the bytes that p_ points into.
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
        endErr_ = platform::Error::New("out of memory while reading the input");
        break;
      }
    }
    const std::span<uint8_t> room(store_.data() + store_.size(), store_.capacity() - store_.size());
    platform::ReadResult rr = r_->Read(room);
    const size_t got = std::min(rr.n, room.size());
    store_.resize(store_.size() + got);
    // Bytes delivered together with an error were already added to the store, so they can still be
    // read before the end shows.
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
