/*
 * Turns decoded events, whose data still lies in the input, into messages, and formats bytes for
 * trace lines.
 */
#include "midilib/smf/event_decoder.h"

namespace midilib::smf {

Message ToMessage(const DecodedEvent& ev, std::vector<uint8_t>& scratch) {
  switch (ev.kind) {
    case DecodedEvent::Kind::Empty:
      return Message();
    case DecodedEvent::Kind::Channel:
      return Message(std::span<const uint8_t>(ev.bytes, ev.size));
    case DecodedEvent::Kind::SysEx:
      // The lead byte is not part of data, so it goes back in front: 0xF0 with data 7E F7 becomes
      // F0 7E F7. assign also drops the previous event's bytes.
      scratch.assign(1, ev.bytes[0]);
      scratch.insert(scratch.end(), ev.data.begin(), ev.data.end());
      return Message(std::span<const uint8_t>(scratch));
    case DecodedEvent::Kind::MetaEvent:
      return MetaMessage(ev.bytes[0], ev.data);
  }
  return Message();
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += fmt::format("{:02X}", bytes[i]);
  }
  return s;
}

}  // namespace midilib::smf
