#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace midilib {

// The bytes of one complete MIDI wire message: status byte first, no running
// status; a system-exclusive message includes 0xF0 and 0xF7. Never changed
// after it is made. Up to 15 bytes live inline (a copy allocates nothing);
// longer data is held in one shared, immutable heap block, so copies are cheap
// whatever the length. sizeof(Message) is 16.
class Message {
 public:
  static constexpr size_t kInlineCapacity = 15;

  Message() noexcept { raw_[kTag] = 0; }
  explicit Message(std::span<const uint8_t> bytes);
  Message(std::initializer_list<uint8_t> bytes)
      : Message(std::span<const uint8_t>(bytes.begin(), bytes.size())) {}

  Message(const Message& other) noexcept;
  Message(Message&& other) noexcept;
  Message& operator=(const Message& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  ~Message();

  // A view of the bytes, valid while this message lives. Not available on a
  // temporary, whose bytes would die with it.
  std::span<const uint8_t> Bytes() const& noexcept { return {data(), size()}; }
  std::span<const uint8_t> Bytes() const&& = delete;

  const uint8_t* data() const noexcept;
  size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  uint8_t operator[](size_t i) const noexcept { return data()[i]; }

  // True when the bytes are held on the heap (longer than kInlineCapacity).
  bool IsHeap() const noexcept { return raw_[kTag] == kHeapTag; }

  friend bool operator==(const Message& a, const Message& b) noexcept;

 private:
  // raw_[0..14] inline bytes, raw_[15] the inline length or kHeapTag.
  // On the heap: raw_[0..7] the block pointer, raw_[8..11] the length.
  static constexpr size_t kTag = 15;
  static constexpr uint8_t kHeapTag = 0x80;

  struct Block;
  Block* block() const noexcept;
  void Release() noexcept;

  alignas(8) uint8_t raw_[16];
};

static_assert(sizeof(Message) == 16);

}  // namespace midilib
