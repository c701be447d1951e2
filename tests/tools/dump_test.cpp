/*
 * Runs the tembro-dump program as a child process and compares its exit status, standard output
 * and standard error with what is expected. The fixture writes a small two-track MIDI file before
 * each of its tests and removes it afterwards. Each run is gathered into one result, on which the
 * tests make their checks.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "midilib/smf/smf_bytes.h"
#include "support/test_paths.h"

namespace {

using midilib::testing::Bytes;
using midilib::testing::Cat;
using midilib::testing::Format1;
using midilib::testing::kEndOfTrack;
using midilib::testing::Tempo;

struct DumpRun {
  int status;
  std::string out;
  std::string err;
};

// Runs tembro-dump with `args`, capturing both streams.
DumpRun Dump(const std::string& args) {
  const auto errPath = std::filesystem::temp_directory_path() / "tembro-dump-test.err";
  // popen hands the command to a shell, so a path in `args` that holds spaces, as path_ does, must
  // come quoted.
  const std::string cmd =
      tembro::support::TestPath("TEMBRO_TEST_DUMP") + " " + args + " 2>" + errPath.string();
  DumpRun r{};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, "", "popen failed"};
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // pclose waits for the command to end, so the error text is complete when it is read below.
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream e(errPath);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  std::filesystem::remove(errPath);
  return r;
}

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tempo track (60 BPM from tick 480) and a note track.
    const Bytes tempo = Cat(
        {Tempo(0, 500'000), Bytes{0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, kEndOfTrack});
    // 83 60 is a wait of 3 * 128 + 96 = 480 ticks. The second note message relies on running
    // status: its 90 is left out here but expected in the output.
    const Bytes notes = Cat({Bytes{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00, 0x00, 0xF0, 0x01,
                                   0xF7, 0x83, 0x60, 0xE0, 0x00, 0x40},
                             kEndOfTrack});
    const Bytes file = Format1({tempo, notes});
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  void TearDown() override { std::filesystem::remove(path_); }

  const std::string path_ =
      (std::filesystem::temp_directory_path() / "tembro dump test.mid").string();
};

TEST_F(DumpTest, PrintsOneLinePerEvent) {
  const DumpRun r = Dump("'" + path_ + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // Each line starts with the wait since the line before, in nanoseconds: 480 ticks last 0.5 s at
  // 120 BPM, the next 480 last 1 s at 60 BPM. The SysEx message gets no line.
  EXPECT_EQ(r.out, "0 90 3C 64\n500000000 90 3C 00\n1000000000 E0 00 40\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(DumpTest, Summary) {
  const DumpRun r = Dump("--summary '" + path_ + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "events: 3\n"
            "duration_us: 1500000\n"
            "tempo_changes: 2\n"
            "format: 1\n"
            "tracks: 2\n"
            "time_format: 480 MetricTicks\n");
}

// Status 1 stands for a file that cannot be read, 2 for a call without arguments.
TEST(Dump, ReadingErrorsGoToStandardErrorWithStatus1) {
  const DumpRun r = Dump("--summary /nonexistent-tembro/x.mid");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "cannot read MIDI file \"/nonexistent-tembro/x.mid\": open /nonexistent-tembro/x.mid: "
            "No such file or directory\n");
  EXPECT_EQ(Dump("").status, 2);
}

}  // namespace
