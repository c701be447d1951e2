/*
 * Stores a message's bytes and picks its fields apart. Short messages live inside the object and
 * longer ones in a reference-counted heap block; the tag byte in raw_ holds either the inline size
 * or kHeapTag. Copies share the block, and Release drops a share. The getters check length and
 * type before touching a byte, reach the bytes through data() whatever the storage, and write
 * their outputs only on success. String tries these getters in turn to describe the message.
 */
#include "midilib/message.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include <fmt/format.h>

#include "midilib/constants.h"

namespace midilib {

// Header of a heap message. The message bytes follow it directly in the same allocation, and
// `refs` counts the Message objects that share them.
struct Message::Block {
  std::atomic<uint32_t> refs;
  uint32_t size;
  uint8_t* bytes() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
};

Message::Message(std::span<const uint8_t> bytes) {
  if (bytes.size() <= kInlineCapacity) {
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(raw_, bytes.data(), bytes.size());
    raw_[kTag] = static_cast<uint8_t>(bytes.size());
    return;
  }
  void* mem = ::operator new(sizeof(Block) + bytes.size());
  auto* b = new (mem) Block{};
  b->refs.store(1, std::memory_order_relaxed);
  b->size = static_cast<uint32_t>(bytes.size());
  std::memcpy(b->bytes(), bytes.data(), bytes.size());
  // raw_ is plain bytes, so the block's address is copied in and, in block(), copied out again
  // rather than accessed through a cast.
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
  // Relaxed order is enough for adding a share: `other` already holds one, so the block cannot
  // vanish meanwhile.
  if (IsHeap()) block()->refs.fetch_add(1, std::memory_order_relaxed);
}

Message::Message(Message&& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  // Tag 0 makes the source an empty inline message, so its destructor leaves the block to the new
  // owner.
  other.raw_[kTag] = 0;
}

Message& Message::operator=(const Message& other) noexcept {
  // Without this test, Release would clear a heap message's tag before it was copied onto itself,
  // leaving it empty.
  if (this != &other) {
    if (other.IsHeap()) other.block()->refs.fetch_add(1, std::memory_order_relaxed);
    // Must come before the copy, which overwrites the only pointer to the old block.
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

Message::~Message() {
  Release();
}

void Message::Release() noexcept {
  if (!IsHeap()) return;
  Block* b = block();
  // fetch_sub returns the count before the decrement, so 1 means this was the last share. The
  // acquire-release order makes other threads' earlier use of the block happen before it is freed.
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Block();
    ::operator delete(b);
  }
  raw_[kTag] = 0;
}

const uint8_t* Message::data() const noexcept {
  // An inline message's pointer leads into the object itself, so it does not outlive the object.
  return IsHeap() ? block()->bytes() : raw_;
}

size_t Message::size() const noexcept {
  if (!IsHeap()) return raw_[kTag];
  return block()->size;
}

namespace {
// Channel 0..15 of a status byte.
uint8_t channelOf(uint8_t status) noexcept {
  return status & kChannelMask;
}
uint8_t data7(uint8_t b) noexcept {
  return b & kDataMask;
}
// Lets callers pass null for the fields they do not want.
void put(uint8_t* out, uint8_t v) noexcept {
  if (out) *out = v;
}
}  // namespace

bool Message::GetNoteOn(uint8_t* channel, uint8_t* key, uint8_t* velocity) const noexcept {
  if (size() != 3 || Type() != midilib::Type::NoteOn) return false;
  const uint8_t* b = data();
  put(channel, channelOf(b[0]));
  put(key, data7(b[1]));
  put(velocity, data7(b[2]));
  return true;
}

// A Note On with velocity 0 counts as an end: 90 3C 00 passes GetNoteOn and GetNoteEnd but fails
// here. The locals keep the caller's outputs untouched in that case.
bool Message::GetNoteStart(uint8_t* channel, uint8_t* key, uint8_t* velocity) const noexcept {
  uint8_t ch = 0, k = 0, vel = 0;
  if (!GetNoteOn(&ch, &k, &vel) || vel == 0) return false;
  put(channel, ch);
  put(key, k);
  put(velocity, vel);
  return true;
}

bool Message::GetNoteOff(uint8_t* channel, uint8_t* key, uint8_t* velocity) const noexcept {
  if (size() != 3 || Type() != midilib::Type::NoteOff) return false;
  const uint8_t* b = data();
  put(channel, channelOf(b[0]));
  put(key, data7(b[1]));
  put(velocity, data7(b[2]));
  return true;
}

bool Message::GetNoteEnd(uint8_t* channel, uint8_t* key) const noexcept {
  uint8_t ch = 0, k = 0, vel = 0;
  // If the message is a Note On, GetNoteOff fails and leaves ch and k alone; if it is a Note Off,
  // GetNoteOff is what fills them.
  if (!(GetNoteOn(&ch, &k, &vel) && vel == 0) && !GetNoteOff(&ch, &k)) return false;
  put(channel, ch);
  put(key, k);
  return true;
}

bool Message::GetChannel(uint8_t* channel) const noexcept {
  // The emptiness test protects the read of the first byte below.
  if (empty() || !Is(midilib::Type::ChannelType)) return false;
  put(channel, channelOf(data()[0]));
  return true;
}

bool Message::GetPolyAfterTouch(uint8_t* channel, uint8_t* key, uint8_t* pressure) const noexcept {
  if (size() != 3 || Type() != midilib::Type::PolyAfterTouch) return false;
  const uint8_t* b = data();
  put(channel, channelOf(b[0]));
  put(key, data7(b[1]));
  put(pressure, data7(b[2]));
  return true;
}

bool Message::GetAfterTouch(uint8_t* channel, uint8_t* pressure) const noexcept {
  // A third byte is tolerated and ignored.
  if ((size() != 2 && size() != 3) || Type() != midilib::Type::AfterTouch) return false;
  const uint8_t* b = data();
  put(channel, channelOf(b[0]));
  put(pressure, data7(b[1]));
  return true;
}

bool Message::GetProgramChange(uint8_t* channel, uint8_t* program) const noexcept {
  if ((size() != 2 && size() != 3) || Type() != midilib::Type::ProgramChange) return false;
  const uint8_t* b = data();
  put(channel, channelOf(b[0]));
  put(program, data7(b[1]));
  return true;
}

bool Message::GetPitchBend(uint8_t* channel, int16_t* relative, uint16_t* absolute) const noexcept {
  if (size() != 3 || Type() != midilib::Type::PitchBend) return false;
  const uint8_t* b = data();
  // The low seven bits come first on the wire. Data bytes 00 40 give 64 * 128 + 0 = 8192, hence
  // relative 0; 00 00 gives -8192 and 7F 7F gives 8191.
  const auto abs = static_cast<uint16_t>(data7(b[2]) * 128 + data7(b[1]));
  put(channel, channelOf(b[0]));
  if (relative) *relative = static_cast<int16_t>(abs - 8192);
  if (absolute) *absolute = abs;
  return true;
}

bool Message::GetControlChange(uint8_t* channel, uint8_t* controller,
                               uint8_t* value) const noexcept {
  if (size() != 3 || Type() != midilib::Type::ControlChange) return false;
  const uint8_t* b = data();
  put(channel, channelOf(b[0]));
  put(controller, data7(b[1]));
  put(value, data7(b[2]));
  return true;
}

bool Message::GetMTC(uint8_t* quarterFrame) const noexcept {
  if (size() != 2 || Type() != midilib::Type::MTC) return false;
  put(quarterFrame, data7(data()[1]));
  return true;
}

bool Message::GetSongSelect(uint8_t* song) const noexcept {
  if (size() != 2 || Type() != midilib::Type::SongSelect) return false;
  put(song, data7(data()[1]));
  return true;
}

bool Message::GetSPP(uint16_t* position) const noexcept {
  if (size() != 3 || Type() != midilib::Type::SPP) return false;
  const uint8_t* b = data();
  // Same byte order as pitch bend: 01 02 gives 2 * 128 + 1 = 257.
  if (position) *position = static_cast<uint16_t>(data7(b[2]) * 128 + data7(b[1]));
  return true;
}

bool Message::GetSysEx(std::span<const uint8_t>* sysex) const& noexcept {
  const size_t n = size();
  // At least one byte must stand between the start and end markers, so F0 F7 alone is refused.
  if (n < 3 || Type() != midilib::Type::SysExType) return false;
  const uint8_t* b = data();
  if (b[0] != kSysExStart || b[n - 1] != kSysExEnd) return false;
  // The span leaves out both markers and points into this message's storage without copying, so it
  // is valid only as long as those bytes are.
  if (sysex) *sysex = std::span<const uint8_t>(b + 1, n - 2);
  return true;
}

std::string Message::String() const {
  std::string out(midilib::String(Type()));
  uint8_t ch = 0, a = 0, b = 0;
  // Each getter checks the type itself, so at most one branch applies, and a failed one leaves the
  // shared locals unchanged. The bytes 90 3C 64 add " channel: 0 key: 60 velocity: 100" to the
  // type name.
  if (GetNoteOn(&ch, &a, &b)) {
    return out + fmt::format(" channel: {} key: {} velocity: {}", ch, a, b);
  }
  if (GetNoteOff(&ch, &a, &b)) {
    if (b != 0) return out + fmt::format(" channel: {} key: {} velocity: {}", ch, a, b);
    return out + fmt::format(" channel: {} key: {}", ch, a);
  }
  if (GetPolyAfterTouch(&ch, &a, &b)) {
    return out + fmt::format(" channel: {} key: {} pressure: {}", ch, a, b);
  }
  if (GetAfterTouch(&ch, &a)) return out + fmt::format(" channel: {} pressure: {}", ch, a);
  if (GetControlChange(&ch, &a, &b)) {
    return out + fmt::format(" channel: {} controller: {} value: {}", ch, a, b);
  }
  if (GetProgramChange(&ch, &a)) return out + fmt::format(" channel: {} program: {}", ch, a);
  int16_t rel = 0;
  uint16_t abs = 0;
  if (GetPitchBend(&ch, &rel, &abs)) {
    return out + fmt::format(" channel: {} pitch: {} ({})", ch, rel, abs);
  }
  if (GetMTC(&a)) return out + fmt::format(" mtc: {}", a);
  if (GetSPP(&abs)) return out + fmt::format(" spp: {}", abs);
  if (GetSongSelect(&a)) return out + fmt::format(" song: {}", a);
  std::span<const uint8_t> sysex;
  if (GetSysEx(&sysex)) return out + fmt::format(" data: {:02X}", fmt::join(sysex, " "));
  // Reached when no getter accepts the message, for example because its length is wrong; the type
  // name then stands alone.
  return out;
}

bool operator==(const Message& a, const Message& b) noexcept {
  const auto x = a.Bytes();
  const auto y = b.Bytes();
  // Compares contents, not storage, so separate blocks with the same bytes are equal. The
  // four-iterator form also makes different lengths unequal.
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace midilib
