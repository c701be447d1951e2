#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include <fmt/format.h>

#include "midilib/type.h"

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

  // Classification by the first byte (TypeOf). The type is written
  // midilib::Type inside this class, whose member Type() hides it.
  [[nodiscard]] midilib::Type Type() const noexcept { return TypeOf({data(), size()}); }
  // midilib::Is applied to Type().
  [[nodiscard]] bool Is(midilib::Type query) const noexcept { return midilib::Is(Type(), query); }
  [[nodiscard]] bool IsOneOf(std::initializer_list<midilib::Type> queries) const noexcept {
    return midilib::IsOneOf(Type(), queries);
  }
  // A concrete kind other than system exclusive (Type() > 0).
  [[nodiscard]] bool IsPlayable() const noexcept { return ToInt(Type()) > 0; }

  // Typed accessors. Each output may be nullptr (skipped); outputs are written
  // only when the accessor accepts the message and returns true. Channels are
  // 0..15; single data values are masked with 0x7F. Accepted lengths are
  // exact: a two-byte note-on is a NoteOn that only GetChannel accepts.

  // NoteOn of exactly 3 bytes (velocity 0 included).
  [[nodiscard]] bool GetNoteOn(uint8_t* channel = nullptr, uint8_t* key = nullptr,
                               uint8_t* velocity = nullptr) const noexcept;
  // GetNoteOn with a velocity other than 0.
  [[nodiscard]] bool GetNoteStart(uint8_t* channel = nullptr, uint8_t* key = nullptr,
                                  uint8_t* velocity = nullptr) const noexcept;
  // NoteOff of exactly 3 bytes.
  [[nodiscard]] bool GetNoteOff(uint8_t* channel = nullptr, uint8_t* key = nullptr,
                                uint8_t* velocity = nullptr) const noexcept;
  // A NoteOff of 3 bytes (any velocity) or a NoteOn of 3 bytes with velocity 0.
  [[nodiscard]] bool GetNoteEnd(uint8_t* channel = nullptr, uint8_t* key = nullptr) const noexcept;
  // Any channel message of at least one byte.
  [[nodiscard]] bool GetChannel(uint8_t* channel = nullptr) const noexcept;
  // PolyAfterTouch of exactly 3 bytes.
  [[nodiscard]] bool GetPolyAfterTouch(uint8_t* channel = nullptr, uint8_t* key = nullptr,
                                       uint8_t* pressure = nullptr) const noexcept;
  // AfterTouch (channel pressure) of 2 or 3 bytes.
  [[nodiscard]] bool GetAfterTouch(uint8_t* channel = nullptr,
                                   uint8_t* pressure = nullptr) const noexcept;
  // ProgramChange of 2 or 3 bytes.
  [[nodiscard]] bool GetProgramChange(uint8_t* channel = nullptr,
                                      uint8_t* program = nullptr) const noexcept;
  // PitchBend of exactly 3 bytes: absolute 0..16383, relative = absolute - 8192.
  [[nodiscard]] bool GetPitchBend(uint8_t* channel = nullptr, int16_t* relative = nullptr,
                                  uint16_t* absolute = nullptr) const noexcept;
  // ControlChange of exactly 3 bytes.
  [[nodiscard]] bool GetControlChange(uint8_t* channel = nullptr, uint8_t* controller = nullptr,
                                      uint8_t* value = nullptr) const noexcept;
  // MTC quarter frame of exactly 2 bytes.
  [[nodiscard]] bool GetMTC(uint8_t* quarterFrame = nullptr) const noexcept;
  // SongSelect of exactly 2 bytes.
  [[nodiscard]] bool GetSongSelect(uint8_t* song = nullptr) const noexcept;
  // SPP of exactly 3 bytes: 14-bit position.
  [[nodiscard]] bool GetSPP(uint16_t* position = nullptr) const noexcept;
  // System exclusive F0 ... F7 of at least 3 bytes: the bytes between the
  // framing bytes, as a view into this message (valid while it lives).
  [[nodiscard]] bool GetSysEx(std::span<const uint8_t>* data = nullptr) const& noexcept;
  bool GetSysEx(std::span<const uint8_t>* data = nullptr) const&& = delete;

  // Printable form: the type's name followed by the details of the first
  // accessor that accepts ("NoteOn channel: 0 key: 60 velocity: 100",
  // "SysExType data: 7E 01", "TimingClock").
  [[nodiscard]] std::string String() const;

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

template <>
struct fmt::formatter<midilib::Message> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const midilib::Message& m, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(m.String(), ctx);
  }
};
