#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tembro::render {

// The kinds of sound file an export writes, all stereo.
enum class Format {
  Wav16,     // WAV, 16-bit integer samples (clipped at full scale)
  WavFloat,  // WAV, 32-bit float samples
  Flac,      // FLAC, 16-bit
  Ogg,       // Ogg Vorbis
};

// The format a file name asks for by its extension (letter case aside):
// ".wav" is Wav16, ".flac" Flac, ".ogg" Ogg. Another extension, or none, is
// an error naming the extensions that work.
[[nodiscard]] platform::Result<Format> FormatOfPath(const std::string& path);
// The extension of `format`'s files, without the dot ("wav", "flac", "ogg").
[[nodiscard]] std::string_view ExtensionOf(Format format);

// A sound file being written through libsndfile. The samples go to a new
// file beside the destination (a hidden name in the same folder); Commit
// renames it over the destination only when every sample is written, so a
// failed or abandoned export leaves neither a partial file nor a changed
// destination behind. Not thread-safe.
class SoundFile {
 public:
  // Starts writing `path` in `format` at `sampleRate` frames per second.
  // Errors: "cannot write PATH: REASON" (a missing or unwritable folder, for
  // example), REASON being the system's or libsndfile's text.
  [[nodiscard]] static platform::Result<std::unique_ptr<SoundFile>> Create(const std::string& path,
                                                                           Format format,
                                                                           int sampleRate);
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  // Removes the new file unless it was committed.
  ~SoundFile();

  // Appends frames, left and right of equal length, full scale at +-1.0.
  // Errors: "cannot write PATH: REASON" (a full disk, for example); nothing
  // more can be written after one.
  [[nodiscard]] platform::Error Write(std::span<const float> left, std::span<const float> right);
  // Finishes the file, flushes it to the disk and puts it in place of the
  // destination. Errors as Write; the new file is removed then.
  [[nodiscard]] platform::Error Commit();

 private:
  struct Impl;
  explicit SoundFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tembro::render
