#include "midilib/message.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace midilib {

struct Message::Block {
  std::atomic<uint32_t> refs;
  uint32_t size;
  uint8_t* bytes() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
};

Message::Message(std::span<const uint8_t> bytes) {
  if (bytes.size() <= kInlineCapacity) {
    if (!bytes.empty()) std::memcpy(raw_, bytes.data(), bytes.size());
    raw_[kTag] = static_cast<uint8_t>(bytes.size());
    return;
  }
  void* mem = ::operator new(sizeof(Block) + bytes.size());
  auto* b = new (mem) Block{};
  b->refs.store(1, std::memory_order_relaxed);
  b->size = static_cast<uint32_t>(bytes.size());
  std::memcpy(b->bytes(), bytes.data(), bytes.size());
  std::memcpy(raw_, &b, sizeof b);
  raw_[kTag] = kHeapTag;
}

Message::Block* Message::block() const noexcept {
  Block* b = nullptr;
  std::memcpy(&b, raw_, sizeof b);
  return b;
}

Message::Message(const Message& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  if (IsHeap()) block()->refs.fetch_add(1, std::memory_order_relaxed);
}

Message::Message(Message&& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  other.raw_[kTag] = 0;
}

Message& Message::operator=(const Message& other) noexcept {
  if (this != &other) {
    if (other.IsHeap()) other.block()->refs.fetch_add(1, std::memory_order_relaxed);
    Release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
  }
  return *this;
}

Message& Message::operator=(Message&& other) noexcept {
  if (this != &other) {
    Release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.raw_[kTag] = 0;
  }
  return *this;
}

Message::~Message() { Release(); }

void Message::Release() noexcept {
  if (!IsHeap()) return;
  Block* b = block();
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Block();
    ::operator delete(b);
  }
  raw_[kTag] = 0;
}

const uint8_t* Message::data() const noexcept {
  return IsHeap() ? block()->bytes() : raw_;
}

size_t Message::size() const noexcept {
  if (!IsHeap()) return raw_[kTag];
  return block()->size;
}

bool operator==(const Message& a, const Message& b) noexcept {
  const auto x = a.Bytes();
  const auto y = b.Bytes();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace midilib
