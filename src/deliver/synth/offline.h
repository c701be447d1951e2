#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

#include "deliver/synth/synth.h"
#include "load/event.h"

namespace tembro::synth {

// Takes rendered sound, left and right, of equal length; returns false to
// stop the rendering.
using SoundSink = std::function<bool(std::span<const float> left, std::span<const float> right)>;

// Renders `events` through `synth` (Audio::Offline and Ready), each message
// applied at its own sample (its time from the start at the synthesizer's
// rate, rounded down), from the start to the last event plus `tail`. `sink`
// gets the sound in order, in blocks of at most `blockFrames` frames, until it
// returns false (then nothing more is rendered or sent). Returns the frames
// rendered.
std::size_t RenderOffline(Synth& synth, std::span<const load::PlaybackEvent> events,
                          std::chrono::nanoseconds tail, const SoundSink& sink,
                          std::size_t blockFrames = 4096);

}  // namespace tembro::synth
