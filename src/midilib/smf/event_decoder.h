#pragma once

// The decoding of one track event, on its own, so that every reader of track
// chunks decodes events the same way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "midilib/constants.h"
#include "midilib/internal/runningstatus/smfreader.h"
#include "midilib/internal/utils/utils.h"
#include "midilib/meta_type.h"
#include "midilib/smf/input_cursor.h"
#include "midilib/smf/message.h"
#include "platform/error.h"

namespace midilib::smf {

// One decoded track event whose data still lies in the input (valid until the
// next read).
struct DecodedEvent {
  enum class Kind : uint8_t {
    Empty,      // not decodable, or a channel message cut short by the end
    Channel,    // bytes[0..size): status and one or two data bytes
    SysEx,      // bytes[0] is 0xF0 or 0xF7; data as stored (only what the input had)
    MetaEvent,  // bytes[0] is the meta type byte; data (only what the input had)
  };
  Kind kind = Kind::Empty;
  uint8_t size = 0;
  uint8_t bytes[3] = {};
  std::span<const uint8_t> data;

  bool isMeta(Type t) const noexcept {
    return kind == Kind::MetaEvent && MetaTypeOf(bytes[0]) == t;
  }
};

// Why decoding an event stopped.
enum class DecodeStatus : uint8_t {
  Ok,
  Ended,           // a byte or a run of data could not be read: the input's end error
  VarLengthEnded,  // the input ended inside a variable-length quantity
};

// The message of a decoded event, as the track keeps it. `scratch` is reused
// for system-exclusive bytes.
Message ToMessage(const DecodedEvent& ev, std::vector<uint8_t>& scratch);

// Bytes as upper-case hexadecimal pairs separated by blanks.
std::string HexBytes(std::span<const uint8_t> bytes);

// The decoder's trace is a callable taking a callable that makes one line:
//   trace([&] { return fmt::format(...); });
// NoTrace never calls it, so a decoder built with it has no trace left in it.
struct NoTrace {
  template <class Line>
  void operator()(const Line&) const noexcept {}
};

// Decodes the event whose first byte (a status byte or, under running status,
// a data byte) has been read: a channel message, a system-exclusive or meta
// event, or an empty event for a byte that cannot start one (one more byte is
// consumed then).
template <class Trace>
DecodeStatus readEvent(uint8_t first, InputCursor& in, runningstatus::SMFReader& rs,
                       DecodedEvent& ev, Trace& trace);

// Reads one track event: its delta time, its first byte and the rest. See
// DecodeStatus for the ends of the input.
template <class Trace>
inline DecodeStatus readEvent(InputCursor& in, runningstatus::SMFReader& rs, uint32_t& delta,
                              DecodedEvent& ev, Trace& trace) {
  if (!in.readVarLength(delta)) [[unlikely]] {
    trace([] { return fmt::format("read delta: {}, err: {}", 0, utils::ErrUnexpectedEOF()); });
    return DecodeStatus::VarLengthEnded;
  }
  uint8_t first = 0;
  const bool gotFirst = in.readByte(first);
  trace([&] { return fmt::format("read delta: {}, err: {}", delta, platform::Error()); });
  trace([&] {
    return fmt::format("read canary: {}, err: {}", gotFirst ? first : 0,
                       gotFirst ? platform::Error() : in.endError());
  });
  if (!gotFirst) [[unlikely]]
    return DecodeStatus::Ended;
  return readEvent(first, in, rs, ev, trace);
}

namespace detail {

// A channel message: the status in force and one or two data bytes, the first
// of which may be `first` itself (running status).
template <class Trace>
inline DecodeStatus readChannelMessage(uint8_t first, uint8_t status, bool changed, InputCursor& in,
                                       DecodedEvent& ev, Trace& trace) {
  using Kind = DecodedEvent::Kind;
  uint8_t data1 = first;
  if (changed && !in.readByte(data1)) [[unlikely]] {
    trace([&] { return fmt::format("got err: {}", in.endError()); });
    return DecodeStatus::Ended;
  }
  ev.kind = Kind::Channel;
  ev.bytes[0] = status;
  ev.bytes[1] = data1;
  const uint8_t nibble = status >> 4;
  if (nibble == 0xC || nibble == 0xD) {
    ev.size = 2;
  } else if (in.readByte(ev.bytes[2])) [[likely]] {
    ev.size = 3;
  } else {
    // A channel message cut by the end of the input is kept as an empty
    // event; the end shows at the next read.
    ev.kind = Kind::Empty;
    ev.size = 0;
  }
  trace([&] {
    std::string shown = "Message{";
    for (uint8_t i = 0; i < ev.size; ++i)
      shown += fmt::format("{}0x{:02X}", i ? ", " : "", ev.bytes[i]);
    return fmt::format("got channel message: {}}}, err: {}", shown,
                       ev.kind == Kind::Empty ? in.endError() : platform::Error());
  });
  return DecodeStatus::Ok;
}

// The length and data of a system-exclusive or meta event. Never more than the
// input holds: a length past the end keeps what is there.
inline DecodeStatus readLengthAndData(InputCursor& in, DecodedEvent& ev) {
  uint32_t n;
  if (!in.readVarLength(n)) return DecodeStatus::VarLengthEnded;
  if (in.take(n, ev.data) == InputCursor::Taken::None) return DecodeStatus::Ended;
  ev.size = 0;
  return DecodeStatus::Ok;
}

template <class Trace>
inline DecodeStatus readMetaEvent(InputCursor& in, DecodedEvent& ev, Trace& trace) {
  uint8_t type = 0;
  const bool gotType = in.readByte(type);
  trace([&] {
    return fmt::format("read meta message type: {:02X}, err: {}", gotType ? type : 0,
                       gotType ? platform::Error() : in.endError());
  });
  if (!gotType) return DecodeStatus::Ended;
  const DecodeStatus s = readLengthAndData(in, ev);
  if (s != DecodeStatus::Ok) return s;
  ev.kind = DecodedEvent::Kind::MetaEvent;
  ev.bytes[0] = type;
  trace([&] {
    return fmt::format("got meta: {} data: {}\n", String(MetaTypeOf(type)), HexBytes(ev.data));
  });
  if (MetaTypeOf(type) == MetaEndOfTrack) trace([] { return std::string("got end of track"); });
  return DecodeStatus::Ok;
}

}  // namespace detail

template <class Trace>
inline DecodeStatus readEvent(uint8_t first, InputCursor& in, runningstatus::SMFReader& rs,
                              DecodedEvent& ev, Trace& trace) {
  trace([&] { return fmt::format("readEvent, canary: {:02X}", first); });
  const runningstatus::SMFReader::Result s = rs.Read(first);
  trace([&] { return fmt::format("got status: {:02X}, changed: {}", s.status, s.changed); });
  if (s.status != 0) [[likely]] {
    return detail::readChannelMessage(first, s.status, s.changed, in, ev, trace);
  }
  if (first == kSysExStart || first == kSysExEnd) {
    trace([] { return std::string("found sysex"); });
    const DecodeStatus data = detail::readLengthAndData(in, ev);
    if (data != DecodeStatus::Ok) return data;
    ev.kind = DecodedEvent::Kind::SysEx;
    ev.bytes[0] = first;
    return DecodeStatus::Ok;
  }
  if (first == kMetaEventStatus) return detail::readMetaEvent(in, ev, trace);

  // A data byte or a system-common or real-time byte with no running status:
  // one more byte is consumed and the event is empty.
  trace([&] { return fmt::format("unknown canary {:02X}", first); });
  uint8_t dropped = 0;
  const bool gotDropped = in.readByte(dropped);
  trace([&] {
    return fmt::format("read unknown message type: {:02X}, err: {}", dropped,
                       gotDropped ? platform::Error() : in.endError());
  });
  ev.kind = DecodedEvent::Kind::Empty;
  ev.size = 0;
  return DecodeStatus::Ok;
}

}  // namespace midilib::smf
