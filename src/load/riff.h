#pragma once

// RIFF MIDI (.rmi): a Standard MIDI File kept in the "data" chunk of a RIFF
// form of type "RMID", sometimes beside other chunks (INFO lists, DLS
// instruments).

#include <cstdint>
#include <span>

#include "platform/error.h"

namespace tembro::load {

// The first bytes of a RIFF MIDI file: "RIFF", a size, "RMID".
constexpr size_t kRiffHeadSize = 12;

// True when `head` starts a RIFF form of type RMID (it needs the first
// kRiffHeadSize bytes).
bool IsRiffMidi(std::span<const uint8_t> head);

// The Standard MIDI File inside a whole RIFF MIDI file: the body of its first
// "data" chunk. The form's own size is not trusted (files in the wild get it
// wrong); the chunks are read up to the end of the bytes. An error when no
// data chunk is there or it runs past the end.
[[nodiscard]] platform::Result<std::span<const uint8_t>> UnwrapRiffMidi(
    std::span<const uint8_t> file);

}  // namespace tembro::load
