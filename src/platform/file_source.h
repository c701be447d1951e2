#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "platform/byte_source.h"
#include "platform/error.h"

namespace platform {

// A file opened by path for reading, unbuffered; closed when destroyed, so on
// every way out of its user.
class FileSource final : public ByteSource {
 public:
  // The file, or the system's error as "open PATH: REASON".
  [[nodiscard]] static Result<std::unique_ptr<FileSource>> Open(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // A failed read reports "read PATH: REASON"; the end reports ErrEOF() once
  // nothing came.
  ReadResult Read(std::span<uint8_t> buf) override;

  // The size of a regular file, 0 when unknown.
  size_t SizeHint() const;

 private:
  FileSource(std::FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
  std::FILE* f_;
  std::string path_;
};

}  // namespace platform
