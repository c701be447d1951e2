/*
 * Holds bytes in one growable block and prepares its pages. ByteStore takes small blocks from the
 * heap and, on Linux, those of 1 MiB and more from a direct mapping; mapped_ records which, since
 * growth and release differ. PageWarmer works on a bare address range from its own thread, so that
 * range must stay in place until the warmer is destroyed.
 */
#include "platform/byte_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/thread_name.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform {

namespace {
// Blocks from this size on are mapped directly (and asked for in huge pages).
constexpr size_t kMapThreshold = size_t{1} << 20;
constexpr size_t kHugePage = size_t{2} << 20;
// PageWarmer: the smallest block worth a thread, and the piece faulted in at
// a time (so that a stop is seen soon).
constexpr size_t kWarmMinBytes = size_t{16} << 20;
constexpr size_t kWarmStep = size_t{4} << 20;

size_t roundUp(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

// Faults in the pages of [p, p + n) for writing without changing a byte.
void populatePages(void* p, size_t n) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto begin = reinterpret_cast<uintptr_t>(p);
  // madvise needs a page-aligned start, so the range is widened downwards and its length grows by
  // the same amount.
  const uintptr_t first = begin / 4096 * 4096;
  madvise(reinterpret_cast<void*>(first), begin + n - first, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}
}  // namespace

void AdviseHugePages(void* p, size_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto begin = reinterpret_cast<uintptr_t>(p);
  // Rounds inwards to whole huge pages: a block from 3 MiB to 9 MiB is advised from 4 MiB to 8
  // MiB, and one that holds no whole huge page is left alone.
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

PageWarmer::PageWarmer(void* p, size_t n) {
  if (n < kWarmMinBytes || std::thread::hardware_concurrency() < 2) return;
  auto* bytes = static_cast<uint8_t*>(p);
  thread_ = std::thread([this, bytes, n] {
    NameThisThread("tembro-warm");
    // The flag is read between steps, so the destructor waits for at most the step in progress.
    for (size_t off = 0; off < n && !stop_.load(std::memory_order_relaxed); off += kWarmStep) {
      populatePages(bytes + off, std::min(kWarmStep, n - off));
    }
  });
}

PageWarmer::~PageWarmer() {
  stop_.store(true, std::memory_order_relaxed);
  // Not joinable when the constructor started no thread.
  if (thread_.joinable()) thread_.join();
}

ByteStore::ByteStore(ByteStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ByteStore& ByteStore::operator=(ByteStore&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

ByteStore::~ByteStore() {
  release();
}

void ByteStore::release() noexcept {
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

bool ByteStore::reserve(size_t n) noexcept {
  if (n <= capacity_) return true;
#if defined(__linux__)
  if (n >= kMapThreshold) {
    const size_t cap = roundUp(n, kHugePage);
    void* p;
    if (mapped_) {
      p = mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
    } else {
      p = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        AdviseHugePages(p, cap);
        // Only size_ bytes move, so call resize() for what is filled before growing.
        if (size_ > 0) std::memcpy(p, data_, size_);
        std::free(data_);
      }
    }
    // Nothing has been changed yet, so the old block stays valid and owned after a refusal.
    if (p == MAP_FAILED) return false;
    if (mapped_) AdviseHugePages(p, cap);
    data_ = static_cast<uint8_t*>(p);
    capacity_ = cap;
    mapped_ = true;
    return true;
  }
#endif
  // A mapped block never gets here: its capacity is at least 2 MiB, so a larger n is over the
  // threshold.
  void* p = std::realloc(data_, n);
  if (p == nullptr) return false;
  data_ = static_cast<uint8_t*>(p);
  capacity_ = n;
  return true;
}

}  // namespace platform
