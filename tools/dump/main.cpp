// tembro-dump FILE            one line per event of the playback list: the delay
//                             in nanoseconds, then the bytes in hexadecimal
// tembro-dump --summary FILE  the event count, the total duration in
//                             microseconds, the tempo changes, the format, the
//                             number of tracks and the time format
// A reading error goes to standard error with exit status 1.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "load/reader.h"
#include "platform/quote.h"

namespace {

int usage() {
  std::fputs("usage: tembro-dump [--summary] FILE\n", stderr);
  return 2;
}

void printList(const tembro::load::PlaybackList& events) {
  fmt::memory_buffer out;
  for (const tembro::load::PlaybackEvent& e : *events) {
    fmt::format_to(std::back_inserter(out), "{}", e.Delta.count());
    for (uint8_t b : e.RawData.Bytes()) fmt::format_to(std::back_inserter(out), " {:02X}", b);
    out.push_back('\n');
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void printSummary(const tembro::load::DecodedFile& file) {
  const tembro::load::PlaybackList& events = file.Events;
  std::chrono::nanoseconds total{0};
  for (const tembro::load::PlaybackEvent& e : *events) total += e.Delta;
  fmt::print("events: {}\n", events->size());
  fmt::print("duration_us: {}\n",
             std::chrono::duration_cast<std::chrono::microseconds>(total).count());
  fmt::print("tempo_changes: {}\n", file.TempoMap.size());
  fmt::print("format: {}\n", file.Format);
  fmt::print("tracks: {}\n", file.NumTracks);
  fmt::print("time_format: {}\n", file.TimeFormat.String());
}

}  // namespace

int main(int argc, char** argv) {
  bool summary = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--summary") == 0) {
      summary = true;
    } else if (path.empty() && argv[i][0] != '\0') {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  // The same load as tembro::load::LoadFile, keeping the header and the tempo
  // map for the summary.
  try {
    platform::Result<tembro::load::DecodedFile> file = tembro::load::DecodeFile(path);
    if (!file) {
      fmt::print(stderr, "cannot read MIDI file {}: {}\n", platform::Quote(path), file.error());
      return 1;
    }
    if (summary) {
      printSummary(*file);
    } else {
      printList(file->Events);
    }
  } catch (const std::bad_alloc&) {
    fmt::print(stderr, "cannot read MIDI file {}: out of memory\n", platform::Quote(path));
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
