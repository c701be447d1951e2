#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include <fmt/format.h>

#include "midilib/message.h"
#include "midilib/meta_type.h"
#include "midilib/smf/key.h"
#include "midilib/type.h"

namespace midilib::smf {

// Classification of track-message bytes: a first byte other than 0xFF is
// classified as a wire message (midilib::TypeOf); 0xFF alone is UnknownType;
// otherwise the meta type of the second byte (MetaTypeOf). Never looks past
// the second byte.
constexpr Type TypeOf(std::span<const uint8_t> bytes) noexcept {
  if (bytes.empty()) return Type::UnknownType;
  if (bytes[0] != kMetaEventStatus) return midilib::TypeOf(bytes);
  if (bytes.size() < 2) return Type::UnknownType;
  return MetaTypeOf(bytes[1]);
}

// The bytes of one event of a track, in one of four forms:
//   channel message  status (always present) and 1 or 2 data bytes;
//   system exclusive 0xF0 or 0xF7, then the data as stored (no length);
//   meta event       0xFF, type byte, shortest length quantity, data;
//   empty            an event the track reader does not decode.
// A value type over midilib::Message (same storage: 1-15 bytes inline, a copy
// allocates nothing; longer data shared). Never changed after it is made.
class Message {
 public:
  Message() noexcept = default;
  explicit Message(std::span<const uint8_t> bytes) : raw_(bytes) {}
  Message(std::initializer_list<uint8_t> bytes) : raw_(bytes) {}
  explicit Message(midilib::Message raw) noexcept : raw_(std::move(raw)) {}

  // The bytes as a wire message (for a playback list); no copy of the bytes.
  const midilib::Message& Raw() const& noexcept { return raw_; }
  midilib::Message Raw() && noexcept { return std::move(raw_); }

  std::span<const uint8_t> Bytes() const& noexcept { return raw_.Bytes(); }
  std::span<const uint8_t> Bytes() const&& = delete;
  const uint8_t* data() const noexcept { return raw_.data(); }
  size_t size() const noexcept { return raw_.size(); }
  bool empty() const noexcept { return raw_.empty(); }
  uint8_t operator[](size_t i) const noexcept { return raw_[i]; }
  friend bool operator==(const Message& a, const Message& b) noexcept { return a.raw_ == b.raw_; }

  // Classification (smf::TypeOf). Written midilib::Type inside this class,
  // whose member Type() hides the name.
  [[nodiscard]] midilib::Type Type() const noexcept { return TypeOf({data(), size()}); }
  [[nodiscard]] bool Is(midilib::Type query) const noexcept { return midilib::Is(Type(), query); }
  [[nodiscard]] bool IsOneOf(std::initializer_list<midilib::Type> queries) const noexcept {
    return midilib::IsOneOf(Type(), queries);
  }
  // Not empty and the first byte is 0xFF.
  [[nodiscard]] bool IsMeta() const noexcept { return !empty() && raw_[0] == kMetaEventStatus; }
  // May go to an output port: not a meta event and Type() > 0. Of the messages
  // the track reader makes, exactly the channel messages.
  [[nodiscard]] bool IsPlayable() const noexcept { return !IsMeta() && ToInt(Type()) > 0; }

  // Channel and system-exclusive accessors: those of midilib::Message on the
  // same bytes (a meta event is never accepted).
  [[nodiscard]] bool GetNoteOn(uint8_t* channel = nullptr, uint8_t* key = nullptr,
                               uint8_t* velocity = nullptr) const noexcept {
    return raw_.GetNoteOn(channel, key, velocity);
  }
  [[nodiscard]] bool GetNoteStart(uint8_t* channel = nullptr, uint8_t* key = nullptr,
                                  uint8_t* velocity = nullptr) const noexcept {
    return raw_.GetNoteStart(channel, key, velocity);
  }
  [[nodiscard]] bool GetNoteOff(uint8_t* channel = nullptr, uint8_t* key = nullptr,
                                uint8_t* velocity = nullptr) const noexcept {
    return raw_.GetNoteOff(channel, key, velocity);
  }
  [[nodiscard]] bool GetNoteEnd(uint8_t* channel = nullptr, uint8_t* key = nullptr) const noexcept {
    return raw_.GetNoteEnd(channel, key);
  }
  [[nodiscard]] bool GetChannel(uint8_t* channel = nullptr) const noexcept {
    return raw_.GetChannel(channel);
  }
  [[nodiscard]] bool GetPolyAfterTouch(uint8_t* channel = nullptr, uint8_t* key = nullptr,
                                       uint8_t* pressure = nullptr) const noexcept {
    return raw_.GetPolyAfterTouch(channel, key, pressure);
  }
  [[nodiscard]] bool GetAfterTouch(uint8_t* channel = nullptr,
                                   uint8_t* pressure = nullptr) const noexcept {
    return raw_.GetAfterTouch(channel, pressure);
  }
  [[nodiscard]] bool GetProgramChange(uint8_t* channel = nullptr,
                                      uint8_t* program = nullptr) const noexcept {
    return raw_.GetProgramChange(channel, program);
  }
  [[nodiscard]] bool GetPitchBend(uint8_t* channel = nullptr, int16_t* relative = nullptr,
                                  uint16_t* absolute = nullptr) const noexcept {
    return raw_.GetPitchBend(channel, relative, absolute);
  }
  [[nodiscard]] bool GetControlChange(uint8_t* channel = nullptr, uint8_t* controller = nullptr,
                                      uint8_t* value = nullptr) const noexcept {
    return raw_.GetControlChange(channel, controller, value);
  }
  [[nodiscard]] bool GetSysEx(std::span<const uint8_t>* data = nullptr) const& noexcept {
    return raw_.GetSysEx(data);
  }
  bool GetSysEx(std::span<const uint8_t>* data = nullptr) const&& = delete;

  // Meta accessors. m[i] is the byte at i (m[0] = 0xFF, m[1] = type byte,
  // m[2] = first length byte); outputs may be nullptr and are written only
  // when the accessor returns true.

  // MetaTempo of at least 4 bytes: 60,000,000 / the 24-bit microseconds per
  // quarter note from m[3] (missing low-order bytes count as zero; a value of
  // 0 gives +infinity).
  [[nodiscard]] bool GetMetaTempo(double* bpm = nullptr) const noexcept;
  // MetaTimeSig of exactly 7 bytes. denominator = 2^m[4] cut to 8 bits (1 for
  // 0, 0 from 8 up).
  [[nodiscard]] bool GetMetaTimeSig(uint8_t* numerator = nullptr, uint8_t* denominator = nullptr,
                                    uint8_t* clocksPerClick = nullptr,
                                    uint8_t* demiSemiQuaverPerQuarter = nullptr) const noexcept;
  // As GetMetaTimeSig, numerator and denominator only.
  [[nodiscard]] bool GetMetaMeter(uint8_t* numerator = nullptr,
                                  uint8_t* denominator = nullptr) const noexcept;
  // MetaKeySig of exactly 5 bytes; sf = m[3] signed, mode = m[4].
  [[nodiscard]] bool GetMetaKeySig(uint8_t* key = nullptr, uint8_t* num = nullptr,
                                   bool* isMajor = nullptr, bool* isFlat = nullptr) const noexcept;
  // As GetMetaKeySig, as one Key.
  [[nodiscard]] bool GetMetaKey(Key* key = nullptr) const noexcept;
  // MetaChannel of exactly 4 bytes: m[3], not masked.
  [[nodiscard]] bool GetMetaChannel(uint8_t* channel = nullptr) const noexcept;
  // MetaPort of exactly 4 bytes: m[3].
  [[nodiscard]] bool GetMetaPort(uint8_t* port = nullptr) const noexcept;
  // MetaSeqNumber of at least 5 bytes: m[3] * 256 + m[4].
  [[nodiscard]] bool GetMetaSeqNumber(uint16_t* number = nullptr) const noexcept;
  // MetaSeqData of at least 4 bytes: a view of the bytes after the whole
  // length quantity up to the end of the message (empty when the quantity
  // runs to the end). Valid while this message lives.
  [[nodiscard]] bool GetMetaSeqData(std::span<const uint8_t>* data = nullptr) const& noexcept;
  bool GetMetaSeqData(std::span<const uint8_t>* data = nullptr) const&& = delete;
  // MetaSMPTEOffset of exactly 8 bytes: m[3] .. m[7].
  [[nodiscard]] bool GetMetaSMPTEOffsetMsg(uint8_t* hour = nullptr, uint8_t* minute = nullptr,
                                           uint8_t* second = nullptr, uint8_t* frame = nullptr,
                                           uint8_t* fractionalFrame = nullptr) const noexcept;

  // Text events of their type and at least 3 bytes: the length quantity from
  // m[2] and that many bytes as raw text; an empty text when the quantity is
  // cut short or fewer bytes follow (still true).
  [[nodiscard]] bool GetMetaText(std::string* text = nullptr) const;
  [[nodiscard]] bool GetMetaCopyright(std::string* text = nullptr) const;
  [[nodiscard]] bool GetMetaTrackName(std::string* text = nullptr) const;
  [[nodiscard]] bool GetMetaInstrument(std::string* text = nullptr) const;
  [[nodiscard]] bool GetMetaLyric(std::string* text = nullptr) const;
  [[nodiscard]] bool GetMetaMarker(std::string* text = nullptr) const;
  [[nodiscard]] bool GetMetaCuepoint(std::string* text = nullptr) const;
  [[nodiscard]] bool GetMetaProgramName(std::string* text = nullptr) const;
  [[nodiscard]] bool GetMetaDevice(std::string* text = nullptr) const;

  // Printable form: a non-meta message as midilib::Message::String; a meta
  // event as its type name and details ("MetaTempo bpm: 120.00",
  // "MetaTimeSig meter: 6/8", "MetaTrackName text: \"Piano\"").
  [[nodiscard]] std::string String() const;

 private:
  bool metaText(midilib::Type type, std::string* text) const;

  midilib::Message raw_;
};

static_assert(sizeof(Message) == 16);

// A meta event: 0xFF, typeByte, the shortest length quantity of data.size()
// (utils::VlqEncode), then the data. Empty data gives three bytes.
[[nodiscard]] Message MetaMessage(uint8_t typeByte, std::span<const uint8_t> data);

// The canonical End of Track, FF 2F 00, made once on first use (thread-safe).
// The track reader closes every track with this value.
const Message& EndOfTrack() noexcept;

// 1 for exponent 0, else 2^exponent cut to its low 8 bits (0 from 8 up).
constexpr uint8_t bin2decDenom(uint8_t exponent) noexcept {
  return exponent >= 8 ? 0 : static_cast<uint8_t>(1u << exponent);
}

}  // namespace midilib::smf

template <>
struct fmt::formatter<midilib::smf::Message> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const midilib::smf::Message& m, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(m.String(), ctx);
  }
};
