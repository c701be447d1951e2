// Load times of generated files: tembro::load::LoadFile (the player's load)
// and smf::ReadFile (the full decoded record). Arguments: events, tempo
// changes. The files are written once to a temporary folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "generate.h"
#include "load/reader.h"
#include "midilib/smf/reader.h"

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

BENCHMARK_MAIN();
