/*
 * Reads a file through a C stream that Open creates and the destructor closes. SizeHint asks the
 * file system about the path, not the open stream.
 */
#include "platform/file_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {

Result<std::unique_ptr<FileSource>> FileSource::Open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return FormatError("open {}: {}", path, std::strerror(errno));
  std::setvbuf(f, nullptr, _IONBF, 0);
  return std::unique_ptr<FileSource>(new FileSource(f, path));
}

FileSource::~FileSource() {
  std::fclose(f_);
}

ReadResult FileSource::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return {};
  // fread keeps going until the buffer is full, so a short count means end or error. With 30 bytes
  // left and room for 100, this call gives 30 without error and the next gives ErrEOF().
  const size_t n = std::fread(buf.data(), 1, buf.size(), f_);
  if (n < buf.size()) {
    if (std::ferror(f_)) return {n, FormatError("read {}: {}", path_, std::strerror(errno))};
    if (n == 0) return {0, ErrEOF()};
  }
  return {n, Error()};
}

size_t FileSource::SizeHint() const {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path_, ec)) return 0;
  const auto size = std::filesystem::file_size(path_, ec);
  return ec ? 0 : static_cast<size_t>(size);
}

}  // namespace platform
