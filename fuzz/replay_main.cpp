// Runs a fuzz target over files instead of under libFuzzer: every regular
// file of the folders (and every file) named on the command line goes to
// LLVMFuzzerTestOneInput once, as the fuzzer would hand it over. A finding
// aborts, as under the fuzzer. Built in place of the fuzzer's driver where the
// project is built with its tests, so each commit's test run replays the seeds
// and the shared corpus under the sanitizers of its build.
//
//   fuzz_TARGET PATH...
//
// A path that is not there fails the run when TEMBRO_REQUIRE_ALL=1, and is
// passed over with a line on standard error otherwise; a run that fed no file
// at all fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool requireAll() {
  const char* v = std::getenv("TEMBRO_REQUIRE_ALL");
  return v != nullptr && std::string_view(v) == "1";
}

bool feed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  // Exactly the file's size, so that the sanitizers see a read past its end.
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(data.data(), data.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t fed = 0;
  bool missing = false;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path root(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_regular_file(root, ec)) {
      if (!feed(root)) return 1;
      ++fed;
      continue;
    }
    if (!std::filesystem::is_directory(root, ec)) {
      std::fprintf(stderr, "%s: not there\n", argv[i]);
      missing = true;
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      if (!feed(f)) return 1;
      ++fed;
    }
    std::printf("%s: %zu files\n", argv[i], files.size());
  }
  if (missing && requireAll()) {
    std::fprintf(stderr, "TEMBRO_REQUIRE_ALL=1, but a folder to replay is missing\n");
    return 1;
  }
  if (fed == 0) {
    std::fprintf(stderr, "no file to replay\n");
    return 1;
  }
  std::printf("%zu files replayed without a finding\n", fed);
  return 0;
}
