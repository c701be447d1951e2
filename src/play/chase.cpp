/*
 * Condenses the events before a place into one Channel record per MIDI channel, then turns the
 * records into messages that rebuild that state. Chase passes control changes to
 * Channel::controller and stores program, pressure and bend itself; restore only reads the
 * finished record. Later values overwrite earlier ones, so a long run of events shrinks to a short
 * burst. The order within that burst matters: reset first, bank before program, parameter
 * selection before its data.
 */
#include "play/chase.h"

#include <algorithm>
#include <array>

#include "midilib/builders.h"
#include "midilib/constants.h"

namespace tembro::play {
namespace {

using midilib::kBankSelectLsb;
using midilib::kBankSelectMsb;
using midilib::kDataDecrement;
using midilib::kDataEntryLsb;
using midilib::kDataEntryMsb;
using midilib::kDataIncrement;
using midilib::kFirstChannelMode;
using midilib::kNrpnLsb;
using midilib::kNrpnMsb;
using midilib::kNullParameter;
using midilib::kResetAllControllers;
using midilib::kRpnLsb;
using midilib::kRpnMsb;

// Negative, so it lies outside both the 7-bit and the 14-bit range and 0 stays a real value.
constexpr int kUnset = -1;

// What Reset All Controllers resets of the controllers kept here.
constexpr std::array<uint8_t, 6> kResetByReset = {midilib::kModulation, midilib::kExpression,
                                                  midilib::kSustain,    midilib::kPortamento,
                                                  midilib::kSostenuto,  midilib::kSoftPedal};

struct Parameter {
  bool nrpn;
  uint8_t msb, lsb;
  int dataMsb = kUnset;
  int dataLsb = kUnset;
};

enum class Selection : uint8_t { None, Rpn, Nrpn };

struct Channel {
  // Set by any channel message, notes included; a channel with only notes still gets no more than
  // the reset.
  bool used = false;
  std::array<int, 128> cc;  // last value per controller, kUnset if none
  int program = kUnset;
  // The bank registers as copied at the last program change. They can differ from cc, which
  // follows each later bank select.
  int bankMsbAtProgram = kUnset;
  int bankLsbAtProgram = kUnset;
  int pressure = kUnset;
  int bend = kUnset;  // 14 bits
  Selection selection = Selection::None;
  std::array<uint8_t, 2> rpn{kNullParameter, kNullParameter};   // MSB, LSB
  std::array<uint8_t, 2> nrpn{kNullParameter, kNullParameter};  // MSB, LSB
  std::vector<Parameter> parameters;                            // in the order first set

  Channel() { cc.fill(kUnset); }

  // The record of the parameter that data entry now addresses, added on first use, so each number
  // appears once in parameters. Null when nothing is selected or both halves are the null number;
  // data entry is then ignored. The pointer holds only until the next parameter is added.
  Parameter* selected() {
    if (selection == Selection::None) return nullptr;
    const bool isNrpn = selection == Selection::Nrpn;
    const auto& number = isNrpn ? nrpn : rpn;
    if (number[0] == kNullParameter && number[1] == kNullParameter) return nullptr;
    for (Parameter& p : parameters) {
      if (p.nrpn == isNrpn && p.msb == number[0] && p.lsb == number[1]) return &p;
    }
    parameters.push_back(Parameter{isNrpn, number[0], number[1]});
    return &parameters.back();
  }

  void controller(uint8_t number, uint8_t value) {
    switch (number) {
      case kDataEntryMsb:
      case kDataEntryLsb:
        if (Parameter* p = selected()) (number == kDataEntryMsb ? p->dataMsb : p->dataLsb) = value;
        return;
      case kRpnMsb:
      case kRpnLsb:
        // Each half is kept by itself, and RPN and NRPN apart. After RPN 0/0 and then NRPN 1/8, a
        // lone RPN LSB of 1 selects RPN 0/1.
        rpn[number == kRpnMsb ? 0 : 1] = value;
        selection = Selection::Rpn;
        return;
      case kNrpnMsb:
      case kNrpnLsb:
        nrpn[number == kNrpnMsb ? 0 : 1] = value;
        selection = Selection::Nrpn;
        return;
      case kDataIncrement:
      case kDataDecrement:
        return;
      case kResetAllControllers:
        // Bank, program, volume and the parameter values already entered are kept; for parameters
        // only the selection is forgotten.
        for (uint8_t c : kResetByReset) cc[c] = kUnset;
        pressure = kUnset;
        bend = kUnset;
        selection = Selection::None;
        rpn = {kNullParameter, kNullParameter};
        nrpn = {kNullParameter, kNullParameter};
        return;
      default:
        // Channel mode messages other than the reset end here without being stored.
        if (number < kFirstChannelMode) cc[number] = value;
        return;
    }
  }
};

// A control change of a value kept here (0..127, never kUnset).
midilib::Message cc(uint8_t ch, uint8_t number, int value) {
  return midilib::ControlChange(ch, number, static_cast<uint8_t>(value));
}

void restore(const Channel& c, uint8_t ch, std::vector<midilib::Message>& out) {
  // Goes first, as it would otherwise undo the controllers, pressure and bend sent below.
  out.push_back(cc(ch, kResetAllControllers, 0));
  if (!c.used) return;
  if (c.program != kUnset) {
    // A bank select takes effect at the next program change, so the bank must precede it. For bank
    // MSB 1, program 5, bank MSB 2 this sends 1, then program 5, and the check below sends 2: the
    // sound stays in bank 1 while the file's next program change uses bank 2.
    if (c.bankMsbAtProgram != kUnset) out.push_back(cc(ch, kBankSelectMsb, c.bankMsbAtProgram));
    if (c.bankLsbAtProgram != kUnset) out.push_back(cc(ch, kBankSelectLsb, c.bankLsbAtProgram));
    out.push_back(midilib::ProgramChange(ch, static_cast<uint8_t>(c.program)));
  }
  // The bank registers as they stand, where a later bank select changed them.
  if (c.cc[kBankSelectMsb] != kUnset &&
      (c.program == kUnset || c.cc[kBankSelectMsb] != c.bankMsbAtProgram)) {
    out.push_back(cc(ch, kBankSelectMsb, c.cc[kBankSelectMsb]));
  }
  if (c.cc[kBankSelectLsb] != kUnset &&
      (c.program == kUnset || c.cc[kBankSelectLsb] != c.bankLsbAtProgram)) {
    out.push_back(cc(ch, kBankSelectLsb, c.cc[kBankSelectLsb]));
  }
  // Starts at 1 because controller 0 is the bank MSB, dealt with above. Data entry and parameter
  // numbers never turn up here, since Channel::controller does not store them in cc.
  for (uint8_t n = 1; n < kFirstChannelMode; ++n) {
    if (n == kBankSelectLsb || c.cc[n] == kUnset) continue;
    out.push_back(cc(ch, n, c.cc[n]));
  }
  // Data entry acts on whatever is selected, so each value follows its own selection. This leaves
  // the last parameter selected, which the steps after the loop correct.
  for (const Parameter& p : c.parameters) {
    out.push_back(cc(ch, p.nrpn ? kNrpnMsb : kRpnMsb, p.msb));
    out.push_back(cc(ch, p.nrpn ? kNrpnLsb : kRpnLsb, p.lsb));
    if (p.dataMsb != kUnset) out.push_back(cc(ch, kDataEntryMsb, p.dataMsb));
    if (p.dataLsb != kUnset) out.push_back(cc(ch, kDataEntryLsb, p.dataLsb));
  }
  // The selection in force at the place, so that the file's next data entry
  // reaches the parameter it meant.
  if (c.selection == Selection::Rpn) {
    out.push_back(cc(ch, kRpnMsb, c.rpn[0]));
    out.push_back(cc(ch, kRpnLsb, c.rpn[1]));
  } else if (c.selection == Selection::Nrpn) {
    out.push_back(cc(ch, kNrpnMsb, c.nrpn[0]));
    out.push_back(cc(ch, kNrpnLsb, c.nrpn[1]));
  } else if (!c.parameters.empty()) {
    // The file had reset its selection after setting parameters. Without the null number, its next
    // data entry would change the last parameter replayed above.
    out.push_back(cc(ch, kRpnMsb, kNullParameter));
    out.push_back(cc(ch, kRpnLsb, kNullParameter));
  }
  if (c.pressure != kUnset) {
    out.push_back(midilib::AfterTouch(ch, static_cast<uint8_t>(c.pressure)));
  }
  if (c.bend != kUnset) {
    out.push_back(midilib::PitchBend(ch, static_cast<uint16_t>(c.bend)));
  }
}

// The channel of a channel message with at least one data byte.
bool channelOf(const midilib::Message& m, uint8_t* channel) {
  // The size is checked first, so a message without data bytes never counts as using a channel.
  return m.size() >= 2 && m.GetChannel(channel);
}

}  // namespace

ChannelMask ChannelsOf(std::span<const load::PlaybackEvent> events) {
  ChannelMask mask = 0;
  for (const load::PlaybackEvent& e : events) {
    uint8_t ch = 0;
    if (channelOf(e.RawData, &ch)) mask |= static_cast<ChannelMask>(1u << ch);
  }
  return mask;
}

std::vector<midilib::Message> Chase(std::span<const load::PlaybackEvent> events, std::size_t place,
                                    ChannelMask fileChannels) {
  std::array<Channel, 16> channels;
  // span::first requires a count within the span, so a place past the end must be cut before the
  // loop.
  place = std::min(place, events.size());
  for (const load::PlaybackEvent& e : events.first(place)) {
    const midilib::Message& m = e.RawData;
    uint8_t ch = 0;
    if (!channelOf(m, &ch)) continue;
    Channel& c = channels[ch];
    c.used = true;
    uint8_t number = 0;
    uint8_t value = 0;
    uint16_t bend = 0;
    if (m.GetControlChange(nullptr, &number, &value)) {
      c.controller(number, value);
    } else if (m.GetProgramChange(nullptr, &value)) {
      c.program = value;
      // Copied now because later bank selects overwrite cc without changing the program that is
      // sounding.
      c.bankMsbAtProgram = c.cc[kBankSelectMsb];
      c.bankLsbAtProgram = c.cc[kBankSelectLsb];
    } else if (m.GetAfterTouch(nullptr, &value)) {
      c.pressure = value;
    } else if (m.GetPitchBend(nullptr, nullptr, &bend)) {
      c.bend = bend;
    }
  }
  std::vector<midilib::Message> out;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    // With mask 0x0201, channels 0 and 9 are handled even if no event came before the place; their
    // blank records then yield just the reset. The output is grouped by channel, in ascending
    // order.
    if (channels[ch].used || (fileChannels >> ch & 1u)) restore(channels[ch], ch, out);
  }
  return out;
}

}  // namespace tembro::play
