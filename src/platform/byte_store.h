#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// Memory for large blocks of bytes and hints about its pages. Fresh memory is
// the larger part of the cost of loading a big file: the first touch of every
// 4 KiB page costs a fault, which transparent huge pages cut to a fraction.
// Every hint does nothing where the system does not offer it.
namespace platform {

// A growable block of bytes for a file's content. Large blocks are mapped
// directly and asked for in transparent huge pages; contents survive growth.
// Move-only.
class ByteStore {
 public:
  ByteStore() noexcept = default;
  ByteStore(ByteStore&& other) noexcept;
  ByteStore& operator=(ByteStore&& other) noexcept;
  ByteStore(const ByteStore&) = delete;
  ByteStore& operator=(const ByteStore&) = delete;
  ~ByteStore();

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  // Makes room for at least n bytes in all; false when memory is refused.
  [[nodiscard]] bool reserve(size_t n) noexcept;
  // Marks the first n bytes (n <= capacity) as filled.
  void resize(size_t n) noexcept { size_ = n; }

 private:
  void release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

// Asks for transparent huge pages over the whole 2 MiB blocks inside
// [p, p + n), before they are first touched.
void AdviseHugePages(void* p, size_t n) noexcept;

// Faults in the pages of a fresh block [p, p + n) on a helper thread, front to
// back, while the caller fills the block: the kernel's work on new memory then
// runs beside the caller's instead of inside it. Changes no byte, so it is safe
// beside the caller's writes. Only for blocks of 16 MiB and more on a machine
// with a second core; joined on destruction.
class PageWarmer {
 public:
  PageWarmer(void* p, size_t n);
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;
  ~PageWarmer();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace platform
