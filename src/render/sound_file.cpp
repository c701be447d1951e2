/*
 * Writes stereo sound through libsndfile into a temporary file that takes the destination's name
 * at the end. Create opens the file, Write interleaves and appends blocks, and Commit closes,
 * syncs and renames. They share one Impl, whose failed flag and null handle make later calls
 * refuse, and whose discard removes the temporary file on early failures and on destruction. The
 * helpers map formats to extensions and libsndfile codes.
 */
#include "render/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/quote.h"

namespace tembro::render {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int sndfileFormat(Format format) {
  switch (format) {
    case Format::Wav16:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case Format::WavFloat:
      return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case Format::Flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case Format::Ogg:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  return 0;
}

// The permissions a newly created file gets (0666 less the umask, read
// without changing it).
mode_t newFileMode() {
  // Stands when the status file cannot be read or has no Umask line.
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // The number follows the six characters of "Umask:" and is octal; strtoul skips the blank
      // before it. A umask of 0022 gives 0666 & ~022 = 0644.
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

}  // namespace

platform::Result<Format> FormatOfPath(const std::string& path) {
  // The extension keeps its dot, so "Song.WAV" gives ".wav". A name that is only ".wav" counts as
  // having no extension and ends in the error. WavFloat is not reachable from a name.
  const std::string ext = lower(std::filesystem::path(path).extension().string());
  if (ext == ".wav") return Format::Wav16;
  if (ext == ".flac") return Format::Flac;
  if (ext == ".ogg") return Format::Ogg;
  return platform::FormatError(
      "cannot tell the sound format of {}: its name must end in .wav, "
      ".flac or .ogg",
      platform::Quote(path));
}

std::string_view ExtensionOf(Format format) {
  switch (format) {
    case Format::Wav16:
    case Format::WavFloat:
      return "wav";
    case Format::Flac:
      return "flac";
    case Format::Ogg:
      return "ogg";
  }
  return "";
}

struct SoundFile::Impl {
  std::string path;  // the destination
  std::string temp;  // the file being written
  int fd = -1;
  SNDFILE* sf = nullptr;
  std::vector<float> frames;  // interleaved
  bool failed = false;

  // Puts the object out of use as well as building the error: Write and Commit test the flag
  // first. It names the destination, not the temporary file, so path must be set before the first
  // call.
  platform::Error fail(const std::string& reason) {
    failed = true;
    return platform::FormatError("cannot write {}: {}", platform::Quote(path), reason);
  }

  // Closes and removes the new file.
  void discard() {
    // The handle was opened without ownership of the descriptor, so closing it leaves fd open for
    // the close below.
    if (sf != nullptr) sf_close(sf);
    sf = nullptr;
    // fd is -1 before the file exists and after a commit, so nothing is unlinked then, and a
    // second call does nothing.
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
      ::unlink(temp.c_str());
    }
  }
};

SoundFile::SoundFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SoundFile::~SoundFile() {
  impl_->discard();
}

platform::Result<std::unique_ptr<SoundFile>> SoundFile::Create(const std::string& path,
                                                               Format format, int sampleRate) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  const std::filesystem::path dest(path);
  // True for an empty path and for one that ends in a slash.
  if (dest.filename().empty()) return impl->fail("the name is a folder");
  std::filesystem::path temp = dest;
  // The same folder keeps the later rename within one file system, where it can replace the
  // destination in one step. "song.wav" becomes ".song.wav.tembro-XXXXXX", and mkstemp fills in
  // the X's in place.
  temp.replace_filename("." + dest.filename().string() + ".tembro-XXXXXX");
  std::string name = temp.string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return impl->fail(std::strerror(errno));
  impl->fd = fd;
  impl->temp = name;
  // mkstemp creates the file for its owner alone, and the rename would carry that mode to the
  // destination.
  if (::fchmod(fd, newFileMode()) != 0) {
    // Saved first, since the calls in discard can overwrite errno.
    const int err = errno;
    impl->discard();
    return impl->fail(std::strerror(err));
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  info.format = sndfileFormat(format);
  impl->sf = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (impl->sf == nullptr) {
    // With no handle, libsndfile reports the error of the last failed open; the text is copied
    // before discard runs.
    const std::string reason = sf_strerror(nullptr);
    impl->discard();
    return impl->fail(reason);
  }
  // Samples beyond full scale clip instead of wrapping around.
  sf_command(impl->sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return std::unique_ptr<SoundFile>(new SoundFile(std::move(impl)));
}

platform::Error SoundFile::Write(std::span<const float> left, std::span<const float> right) {
  Impl& d = *impl_;
  if (d.failed || d.sf == nullptr) return d.fail("an earlier write failed");
  // With unequal spans the extra samples of the longer one are not written.
  const std::size_t n = std::min(left.size(), right.size());
  d.frames.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    d.frames[2 * i] = left[i];
    d.frames[2 * i + 1] = right[i];
  }
  // Cleared so that an old value is not taken for the cause; if it is still 0 after a short write,
  // libsndfile's own text is used.
  errno = 0;
  const sf_count_t written = sf_writef_float(d.sf, d.frames.data(), static_cast<sf_count_t>(n));
  if (written != static_cast<sf_count_t>(n)) {
    const int err = errno;
    return d.fail(err != 0 ? std::strerror(err) : sf_strerror(d.sf));
  }
  return {};
}

platform::Error SoundFile::Commit() {
  Impl& d = *impl_;
  if (d.failed || d.sf == nullptr) return d.fail("an earlier write failed");
  errno = 0;
  // Closing can still write buffered data and the final header, so its result counts as much as a
  // write's. The handle is gone whatever the result, hence the null that follows.
  const int closed = sf_close(d.sf);
  d.sf = nullptr;
  if (closed != 0) {
    const int err = errno;
    const platform::Error e = d.fail(err != 0 ? std::strerror(err) : sf_error_number(closed));
    d.discard();
    return e;
  }
  if (::fsync(d.fd) != 0 || ::close(d.fd) != 0) {
    const int err = errno;
    d.fd = -1;  // closed or not, it is not used again
    ::unlink(d.temp.c_str());
    return d.fail(std::strerror(err));
  }
  d.fd = -1;
  // Comes last, when the data is synced and closed, so the destination keeps its old content until
  // a complete file replaces it.
  if (::rename(d.temp.c_str(), d.path.c_str()) != 0) {
    const int err = errno;
    ::unlink(d.temp.c_str());
    return d.fail(std::strerror(err));
  }
  return {};
}

}  // namespace tembro::render
