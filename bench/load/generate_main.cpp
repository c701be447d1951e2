// tembro-gen-smf OUT EVENTS [TEMPO_CHANGES]
// Writes a generated file for load benchmarks (see generate.h); 40 tempo
// changes unless given.

#include <cstdio>
#include <cstdlib>

#include "generate.h"

// Checks the arguments, then builds the whole file in memory before opening OUT, so bad arguments
// (exit 2) leave an existing file untouched; a failed write exits with 1.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: tembro-gen-smf OUT EVENTS [TEMPO_CHANGES]\n", stderr);
    return 2;
  }
  const uint64_t events = std::strtoull(argv[2], nullptr, 10);
  const uint64_t tempoChanges = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 40;
  // Text without leading digits parses as 0, so it is refused here too.
  if (events < 1000) {
    std::fputs("EVENTS must be at least 1000\n", stderr);
    return 2;
  }
  const GeneratedFile file = GenerateSmf(events, tempoChanges);
  std::FILE* f = std::fopen(argv[1], "wb");
  // Buffered bytes may fail to be written only at fclose, so its result counts too.
  if (f == nullptr ||
      std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) != file.bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s: %llu events, %llu tempo changes, %zu bytes\n", argv[1],
              static_cast<unsigned long long>(file.events),
              static_cast<unsigned long long>(tempoChanges), file.bytes.size());
  return 0;
}
