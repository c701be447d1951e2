// Load times of generated files: tembro::load::LoadFile (the player's load),
// smf::ReadFile (the full decoded record) and the mere reading of the file's
// bytes into memory the way the loader reads them (the floor for a load).
// Arguments: events, tempo changes. The files are written once to a temporary
// folder.
//
// The 10M-event file (34 MB, 9.99M listed events), medians of three rounds of
// three repetitions, the old and new binaries alternating on a shared 2-core
// machine (load average 6 to 8, so wall times scatter; CPU times are steadier):
//   three decoding passes (outline, merge, song):  wall 1307 ms, CPU 605 ms
//   one decoding pass (staged records, merge):     wall  427 ms, CPU 378 ms
//   ReadBytes (the file's bytes alone):            wall  3.7 ms
// The load stays about 100 times the reading of the bytes: most of it is the
// list itself (240 MB of fresh memory at 24 bytes per event), then the walk
// and the timing of each distinct tick.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "generate.h"
#include "load/reader.h"
#include "midilib/smf/reader.h"
#include "platform/byte_store.h"
#include "platform/file_source.h"

namespace {

struct generated {
  std::string path;
  uint64_t events;
};

const generated& fileFor(int64_t events, int64_t tempoChanges) {
  static std::map<std::pair<int64_t, int64_t>, generated> files;
  auto key = std::make_pair(events, tempoChanges);
  auto it = files.find(key);
  if (it != files.end()) return it->second;
  const auto dir = std::filesystem::temp_directory_path() / "tembro-bench-load";
  std::filesystem::create_directories(dir);
  const std::string path =
      (dir / ("gen-" + std::to_string(events) + "-" + std::to_string(tempoChanges) + ".mid"))
          .string();
  const GeneratedFile f =
      GenerateSmf(static_cast<uint64_t>(events), static_cast<uint64_t>(tempoChanges));
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out != nullptr) {
    std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    std::fclose(out);
  }
  return files.emplace(key, generated{path, f.events}).first->second;
}

void BM_MidiReadFile(benchmark::State& state) {
  const generated& g = fileFor(state.range(0), state.range(1));
  size_t listed = 0;
  for (auto _ : state) {
    auto info = tembro::load::LoadFile(g.path);
    if (!info) {
      state.SkipWithError(info.error().Text().c_str());
      return;
    }
    listed = info->Events->size();
    benchmark::DoNotOptimize(info);
  }
  state.counters["file_events"] = static_cast<double>(g.events);
  state.counters["list_events"] = static_cast<double>(listed);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.events));
}

void BM_SmfReadFile(benchmark::State& state) {
  const generated& g = fileFor(state.range(0), state.range(1));
  for (auto _ : state) {
    auto smf = midilib::smf::ReadFile(g.path);
    if (!smf) {
      state.SkipWithError(smf.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(smf);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.events));
}

// Only the bytes: one block of the file's size (and one byte more, so that the
// end shows), filled by reads until the end, as the loader's input does.
void BM_ReadBytes(benchmark::State& state) {
  const generated& g = fileFor(state.range(0), state.range(1));
  for (auto _ : state) {
    auto file = platform::FileSource::Open(g.path);
    if (!file) {
      state.SkipWithError(file.error().Text().c_str());
      return;
    }
    platform::ByteStore store;
    if (!store.reserve((*file)->SizeHint() + 1)) {
      state.SkipWithError("out of memory");
      return;
    }
    for (;;) {
      const std::span<uint8_t> room(store.data() + store.size(), store.capacity() - store.size());
      const platform::ReadResult rr = (*file)->Read(room);
      store.resize(store.size() + std::min(rr.n, room.size()));
      if (rr.err || rr.n == 0 || store.size() == store.capacity()) break;
    }
    benchmark::DoNotOptimize(store.data());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({10'000, 40})
      ->Args({1'000'000, 40})
      ->Args({1'000'000, 100'000})
      ->Args({10'000'000, 40})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

BENCHMARK(BM_MidiReadFile)->Apply(sizes);
BENCHMARK(BM_SmfReadFile)->Apply(sizes);
BENCHMARK(BM_ReadBytes)->Apply(sizes);

BENCHMARK_MAIN();
