/*
 * Turns a Type into its printable name by indexing a table that is filled at compile time. The
 * fixed names go in first and the meta names then take slots that are still empty, so an empty
 * slot means a value without a name. String reads that emptiness to choose its fallback text.
 */
#include "midilib/type.h"

#include <array>

#include "midilib/meta_type.h"

namespace midilib {
namespace {

// Names of every Type value, indexed by value + 128, built at compile time.
// The meta names come from the meta type table, so they are known
// from the first instruction on, whatever the order of static start-up.
constexpr std::array<std::string_view, 256> MakeNames() {
  std::array<std::string_view, 256> names{};
  // The offset maps -128..127 onto 0..255, so no code gives a negative index: -5 lands in slot
  // 123, NoteOn (15) in slot 143.
  auto set = [&names](int v, std::string_view name) { names[static_cast<size_t>(v + 128)] = name; };
  set(0, "UnknownType");
  set(-1, "RealTimeType");
  set(-2, "SysCommonType");
  set(-3, "ChannelType");
  set(-4, "SysExType");
  set(1, "Tick");
  set(2, "TimingClock");
  set(3, "Start");
  set(4, "Continue");
  set(5, "Stop");
  set(6, "ActiveSense");
  set(7, "Reset");
  constexpr std::array<std::string_view, 7> kReservedRealTime{
      "reservedRealTime8",  "reservedRealTime9",  "reservedRealTime10", "reservedRealTime11",
      "reservedRealTime12", "reservedRealTime13", "reservedRealTime14"};
  // Fills 8..14, the rest of the real-time range.
  for (int i = 0; i < 7; ++i) set(8 + i, kReservedRealTime[static_cast<size_t>(i)]);
  set(15, "NoteOn");
  set(16, "NoteOff");
  set(17, "ControlChange");
  set(18, "PitchBend");
  set(19, "AfterTouch");
  set(20, "PolyAfterTouch");
  set(21, "ProgramChange");
  constexpr std::array<std::string_view, 9> kReservedChannel{
      "reservedChannelMsg8",  "reservedChannelMsg9",  "reservedChannelMsg10",
      "reservedChannelMsg11", "reservedChannelMsg12", "reservedChannelMsg13",
      "reservedChannelMsg14", "reservedChannelMsg15", "reservedChannelMsg16"};
  // Fills 22..30, up to the end of the channel range.
  for (int i = 0; i < 9; ++i) set(22 + i, kReservedChannel[static_cast<size_t>(i)]);
  set(31, "MTC");
  set(32, "SongSelect");
  set(33, "SPP");
  set(34, "Tune");
  constexpr std::array<std::string_view, 6> kReservedSysCommon{
      "reservedSysCommon5", "reservedSysCommon6", "reservedSysCommon7",
      "reservedSysCommon8", "reservedSysCommon9", "reservedSysCommon10"};
  for (int i = 0; i < 6; ++i) set(35 + i, kReservedSysCommon[static_cast<size_t>(i)]);
  // Meta names never replace a name set above.
  for (const smf::MetaTypeInfo& info : smf::kMetaTypes) {
    auto& slot = names[static_cast<size_t>(ToInt(info.type) + 128)];
    if (slot.empty()) slot = info.name;
  }
  return names;
}

constexpr std::array<std::string_view, 256> kNames = MakeNames();

}  // namespace

std::string_view String(Type t) noexcept {
  const int v = ToInt(t);
  const std::string_view name = kNames[static_cast<size_t>(v + 128)];
  // Value 50 finds slot 178 empty and is below 70, so it prints as "user defined"; 100 finds slot
  // 228 empty and takes the name stored for the meta category.
  if (!name.empty()) return name;
  if (v < detail::kFirstMeta) return "user defined";
  return kNames[static_cast<size_t>(detail::kMetaCategory + 128)];
}

}  // namespace midilib
