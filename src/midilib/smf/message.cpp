/*
 * Reads the fields of meta events out of their stored bytes, prints them, and builds new events.
 * The getters test type and size before touching a byte. The numeric ones then read at fixed
 * offsets from index 3, which is the first data byte when the length quantity takes one byte;
 * GetMetaSeqData and the text getters decode the quantity, which may be longer. String() tries the
 * getters in turn and prints the details of the one that accepts.
 */
#include "midilib/smf/message.h"

#include <limits>
#include <vector>

#include "midilib/constants.h"
#include "midilib/internal/utils/decode.h"
#include "midilib/internal/utils/utils.h"
#include "platform/byte_source.h"
#include "platform/quote.h"

namespace midilib::smf {

bool Message::GetMetaTempo(double* bpm) const noexcept {
  // One data byte is enough here. The full three bytes 07 A1 20 make 500000 microseconds, so 120
  // bpm.
  if (!Is(MetaTempo) || size() < 4) return false;
  if (bpm == nullptr) return true;
  // 24-bit microseconds per quarter note; missing low-order bytes are zero.
  const uint32_t usPerQuarter = utils::BigEndian<3>(Bytes().subspan(3));
  *bpm = usPerQuarter == 0 ? std::numeric_limits<double>::infinity()
                           : 60'000'000.0 / static_cast<double>(usPerQuarter);
  return true;
}

bool Message::GetMetaTimeSig(uint8_t* numerator, uint8_t* denominator, uint8_t* clocksPerClick,
                             uint8_t* demiSemiQuaverPerQuarter) const noexcept {
  if (!Is(MetaTimeSig) || size() != 7) return false;
  if (numerator) *numerator = raw_[3];
  if (denominator) *denominator = bin2decDenom(raw_[4]);
  if (clocksPerClick) *clocksPerClick = raw_[5];
  if (demiSemiQuaverPerQuarter) *demiSemiQuaverPerQuarter = raw_[6];
  return true;
}

bool Message::GetMetaMeter(uint8_t* numerator, uint8_t* denominator) const noexcept {
  return GetMetaTimeSig(numerator, denominator, nullptr, nullptr);
}

bool Message::GetMetaKeySig(uint8_t* key, uint8_t* num, bool* isMajor,
                            bool* isFlat) const noexcept {
  if (!Is(MetaKeySig) || size() != 5) return false;
  // The signed cast makes 0xFD three flats (-3). The count is not limited to 7 here: 0x80 becomes
  // -128, is negated as int and gives 128, and such a key has no name in the table.
  const auto sf = static_cast<int8_t>(raw_[3]);
  const uint8_t mi = raw_[4];
  if (key) *key = utils::KeyFromSharpsOrFlats(sf, mi);
  if (num) *num = static_cast<uint8_t>(sf < 0 ? -sf : sf);
  if (isMajor) *isMajor = mi == 0;
  if (isFlat) *isFlat = sf < 0;
  return true;
}

bool Message::GetMetaKey(struct Key* key) const noexcept {
  // Without an output only type and size are tested; the null defaults of GetMetaKeySig do that.
  if (key == nullptr) return GetMetaKeySig();
  struct Key k;
  if (!GetMetaKeySig(&k.Key, &k.Num, &k.IsMajor, &k.IsFlat)) return false;
  *key = k;
  return true;
}

bool Message::GetMetaChannel(uint8_t* channel) const noexcept {
  if (!Is(MetaChannel) || size() != 4) return false;
  if (channel) *channel = raw_[3];
  return true;
}

bool Message::GetMetaPort(uint8_t* port) const noexcept {
  if (!Is(MetaPort) || size() != 4) return false;
  if (port) *port = raw_[3];
  return true;
}

bool Message::GetMetaSeqNumber(uint16_t* number) const noexcept {
  if (!Is(MetaSeqNumber) || size() < 5) return false;
  if (number) *number = static_cast<uint16_t>(utils::BigEndian<2>(Bytes().subspan(3)));
  return true;
}

bool Message::GetMetaSeqData(std::span<const uint8_t>* data) const& noexcept {
  if (!Is(MetaSeqData) || size() < 4) return false;
  // A payload of 200 bytes stores its length as 81 48, so the data starts at index 4. Only the
  // size of the quantity counts here, not its value.
  if (data) {
    // The data follows the whole length quantity, however many bytes it has.
    *data = Bytes().subspan(2 + utils::DecodeVarLength(Bytes().subspan(2)).Size);
  }
  return true;
}

bool Message::GetMetaSMPTEOffsetMsg(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* frame,
                                    uint8_t* fractionalFrame) const noexcept {
  if (!Is(MetaSMPTEOffset) || size() != 8) return false;
  if (hour) *hour = raw_[3];
  if (minute) *minute = raw_[4];
  if (second) *second = raw_[5];
  if (frame) *frame = raw_[6];
  if (fractionalFrame) *fractionalFrame = raw_[7];
  return true;
}

// Shared by the text getters, which differ only in the type they pass. A null text asks for the
// type and size check alone and reads nothing.
bool Message::metaText(midilib::Type type, std::string* text) const {
  if (!Is(type) || size() < 3) return false;
  if (text) {
    platform::MemorySource src(Bytes().subspan(2));
    auto t = utils::ReadText(src);
    if (t) {
      *text = std::move(*t);
    } else {
      // The event has the right type, so unreadable text still counts as success; clearing keeps
      // the caller's old contents from passing as the result.
      text->clear();
    }
  }
  return true;
}

bool Message::GetMetaText(std::string* text) const {
  return metaText(MetaText, text);
}
bool Message::GetMetaCopyright(std::string* text) const {
  return metaText(MetaCopyright, text);
}
bool Message::GetMetaTrackName(std::string* text) const {
  return metaText(MetaTrackName, text);
}
bool Message::GetMetaInstrument(std::string* text) const {
  return metaText(MetaInstrument, text);
}
bool Message::GetMetaLyric(std::string* text) const {
  return metaText(MetaLyric, text);
}
bool Message::GetMetaMarker(std::string* text) const {
  return metaText(MetaMarker, text);
}
bool Message::GetMetaCuepoint(std::string* text) const {
  return metaText(MetaCuepoint, text);
}
bool Message::GetMetaProgramName(std::string* text) const {
  return metaText(MetaProgramName, text);
}
bool Message::GetMetaDevice(std::string* text) const {
  return metaText(MetaDevice, text);
}

std::string Message::String() const {
  if (!IsMeta()) return raw_.String();
  const midilib::Type type = Type();
  // Each numeric attempt below fails unless both type and size match, so a tempo event too short
  // for its value falls through to the bare type name at the end.
  std::string out(midilib::String(type));
  {
    double bpm = 0;
    if (GetMetaTempo(&bpm)) return out + fmt::format(" bpm: {:.2f}", bpm);
  }
  {
    uint8_t num = 0, denom = 0;
    if (GetMetaTimeSig(&num, &denom)) return out + fmt::format(" meter: {}/{}", num, denom);
  }
  {
    uint8_t v = 0;
    if (GetMetaChannel(&v)) return out + fmt::format(" channel: {}", v);
    if (GetMetaPort(&v)) return out + fmt::format(" port: {}", v);
  }
  {
    uint16_t number = 0;
    if (GetMetaSeqNumber(&number)) return out + fmt::format(" number: {}", number);
  }
  {
    uint8_t h = 0, m = 0, s = 0, f = 0, ff = 0;
    if (GetMetaSMPTEOffsetMsg(&h, &m, &s, &f, &ff)) {
      return out + fmt::format(" hour: {} minute: {} second: {} frame: {} fractframe: {}", h, m, s,
                               f, ff);
    }
  }
  {
    std::span<const uint8_t> data;
    if (GetMetaSeqData(&data)) return out + fmt::format(" bytes: {:02X}", fmt::join(data, " "));
  }
  {
    struct Key key;
    if (GetMetaKey(&key)) return out + fmt::format(" key: {}", key.String());
  }
  {
    std::string text;
    // metaText is given the event's own type, so its type check cannot reject anything. Without
    // this list an End of Track event, three bytes long, would print an empty text.
    if (IsOneOf({MetaCopyright, MetaCuepoint, MetaDevice, MetaInstrument, MetaLyric, MetaText,
                 MetaMarker, MetaTrackName, MetaProgramName}) &&
        metaText(type, &text)) {
      return out + " text: " + platform::Quote(text);
    }
  }
  return out;
}

Message MetaMessage(uint8_t typeByte, std::span<const uint8_t> data) {
  const utils::VlqBytes len = utils::VlqEncode(static_cast<uint32_t>(data.size()));
  const size_t total = 2 + len.size() + data.size();
  // Short events are put together on the stack, which avoids a heap vector. Twelve data bytes make
  // 2 + 1 + 12 = 15 in total.
  if (total <= midilib::Message::kInlineCapacity) {
    uint8_t buf[midilib::Message::kInlineCapacity];
    buf[0] = kMetaEventStatus;
    buf[1] = typeByte;
    std::copy(len.begin(), len.end(), buf + 2);
    std::copy(data.begin(), data.end(), buf + 2 + len.size());
    // Only the first total bytes of buf are set, so the span must stop there.
    return Message(std::span<const uint8_t>(buf, total));
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(total);
  bytes.push_back(kMetaEventStatus);
  bytes.push_back(typeByte);
  bytes.insert(bytes.end(), len.begin(), len.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return Message(std::span<const uint8_t>(bytes));
}

const Message& EndOfTrack() noexcept {
  // Callers share this one object by reference; it is not built again for each track.
  static const Message kEndOfTrack = MetaMessage(kMetaEndOfTrackByte, {});
  return kEndOfTrack;
}

}  // namespace midilib::smf
