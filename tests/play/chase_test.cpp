// The channel state sent before playback goes on from a place: small files
// read with load::LoadFile, each with the exact messages that come before the
// first event played.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load/reader.h"
#include "rig.h"
#include "support/smf_writer.h"

namespace {

using namespace tembro::testing;  // NOLINT(google-build-using-namespace)
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

using tembro::support::TrackEvent;

std::string WriteSmf(const std::string& name, const std::vector<TrackEvent>& events) {
  const std::string path = ::testing::TempDir() + "/chase_" + name + ".mid";
  tembro::support::WriteFile(path, tembro::support::SmfOf(events));
  return path;
}

// A file that fails to load is recorded as a test failure and gives a null list, so the test goes
// on instead of reading an empty result.
tembro::load::PlaybackList Load(const std::string& name, const std::vector<TrackEvent>& events) {
  auto info = tembro::load::LoadFile(WriteSmf(name, events));
  EXPECT_TRUE(info) << info.error().Text();
  return info ? info->Events : nullptr;
}

// What was sent, as bytes, up to and including `last`.
std::vector<Bytes> SentUpTo(const std::vector<Entry>& es, const Bytes& last) {
  std::vector<Bytes> out;
  for (const Entry& e : es) {
    // The journal also holds entries of other kinds, which are not messages and would upset the
    // comparison.
    if (e.kind != Kind::Send) continue;
    out.emplace_back(e.msg.data(), e.msg.data() + e.msg.size());
    // Stops at the first match. If `last` was never sent, everything sent is returned, so a
    // comparison with the wanted list fails and shows it all.
    if (out.back() == last) break;
  }
  return out;
}

struct ChaseCase {
  const char* name;
  std::vector<TrackEvent> file;
  // Where Seek goes before Play; it lies between two events, or at 0 for the start of the file.
  milliseconds place;
  // The chase, then the first event played from the place.
  std::vector<Bytes> want;
};

// The number before each message is the delay since the one before. In the first row the events
// fall at 0, 0, 0, 100, 200, 200 and 300, so the place 250 lies after the second bank select and
// before the last note on. The chase therefore sends bank 1/2 with program 5, then bank 3, and
// leaves out the notes. The reset 0x79 comes first on each channel, since sent later it would undo
// controllers just restored.
const std::vector<ChaseCase> kCases = {
    {"program and bank: the bank of the program change, then the later bank select",
     {{0, {0xB0, 0x00, 0x01}},
      {0, {0xB0, 0x20, 0x02}},
      {0, {0xC0, 0x05}},
      {100, {0x90, 0x3C, 0x40}},
      {100, {0xB0, 0x00, 0x03}},
      {0, {0x80, 0x3C, 0x00}},
      {100, {0x90, 0x40, 0x40}}},
     milliseconds(250),
     {{0xB0, 0x79, 0x00},
      {0xB0, 0x00, 0x01},
      {0xB0, 0x20, 0x02},
      {0xC0, 0x05},
      {0xB0, 0x00, 0x03},
      {0x90, 0x40, 0x40}}},
    {"sustain held across the place",
     {{0, {0x91, 0x3C, 0x40}},
      {0, {0xB1, 0x40, 0x7F}},
      {100, {0x81, 0x3C, 0x00}},
      {100, {0xB1, 0x40, 0x00}}},
     milliseconds(150),
     {{0xB1, 0x79, 0x00}, {0xB1, 0x40, 0x7F}, {0xB1, 0x40, 0x00}}},
    {"pitch bend with its range (RPN 0), the null selection kept, last values only",
     {{0, {0xB2, 0x07, 0x20}},
      {0, {0xB2, 0x65, 0x00}},
      {0, {0xB2, 0x64, 0x00}},
      {0, {0xB2, 0x06, 0x02}},
      {0, {0xB2, 0x06, 0x0C}},
      {0, {0xB2, 0x26, 0x00}},
      {0, {0xB2, 0x65, 0x7F}},
      {0, {0xB2, 0x64, 0x7F}},
      {0, {0xE2, 0x00, 0x60}},
      {0, {0x92, 0x3C, 0x40}},
      {10, {0xB2, 0x07, 0x64}},
      {0, {0xD2, 0x30}},
      {90, {0x82, 0x3C, 0x00}}},
     milliseconds(50),
     {{0xB2, 0x79, 0x00},
      {0xB2, 0x07, 0x64},
      {0xB2, 0x65, 0x00},
      {0xB2, 0x64, 0x00},
      {0xB2, 0x06, 0x0C},
      {0xB2, 0x26, 0x00},
      {0xB2, 0x65, 0x7F},
      {0xB2, 0x64, 0x7F},
      {0xD2, 0x30},
      {0xE2, 0x00, 0x60},
      {0x82, 0x3C, 0x00}}},
    {"a channel used only later gets only the reset; unused channels nothing",
     {{0, {0xC0, 0x10}},
      {0, {0x90, 0x3C, 0x40}},
      {100, {0x80, 0x3C, 0x00}},
      {100, {0xC3, 0x20}},
      {0, {0x93, 0x3C, 0x40}}},
     milliseconds(150),
     {{0xB0, 0x79, 0x00}, {0xC0, 0x10}, {0xB3, 0x79, 0x00}, {0xC3, 0x20}}},
    {"the start of the same file: a reset on each channel it uses",
     {{0, {0xC0, 0x10}},
      {0, {0x90, 0x3C, 0x40}},
      {100, {0x80, 0x3C, 0x00}},
      {100, {0xC3, 0x20}},
      {0, {0x93, 0x3C, 0x40}}},
     milliseconds(0),
     {{0xB0, 0x79, 0x00}, {0xB3, 0x79, 0x00}, {0xC0, 0x10}}},
    {"an NRPN left selected: the next data entry reaches it",
     {{0, {0xB4, 0x63, 0x01}},
      {0, {0xB4, 0x62, 0x08}},
      {0, {0xB4, 0x06, 0x40}},
      {0, {0x94, 0x3C, 0x40}},
      {100, {0xB4, 0x06, 0x50}},
      {100, {0x84, 0x3C, 0x00}}},
     milliseconds(50),
     {{0xB4, 0x79, 0x00},
      {0xB4, 0x63, 0x01},
      {0xB4, 0x62, 0x08},
      {0xB4, 0x06, 0x40},
      {0xB4, 0x63, 0x01},
      {0xB4, 0x62, 0x08},
      {0xB4, 0x06, 0x50}}},
    {"Reset All Controllers in the file forgets what it resets",
     {{0, {0xB5, 0x01, 0x40}},
      {0, {0xB5, 0x07, 0x50}},
      {0, {0xE5, 0x00, 0x50}},
      {0, {0xB5, 0x79, 0x00}},
      {0, {0x95, 0x3C, 0x40}},
      {100, {0x85, 0x3C, 0x00}}},
     milliseconds(50),
     {{0xB5, 0x79, 0x00}, {0xB5, 0x07, 0x50}, {0x85, 0x3C, 0x00}}},
};

TEST(Chase, MessagesBeforeTheFirstEventFromAPlace) {
  int index = 0;
  for (const ChaseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The index gives each case a file of its own.
    r.seq->SetEvents(Load("case" + std::to_string(index++), c.file));
    r.seq->Seek(c.place);
    r.seq->Play();
    // Playback runs to the end of the file, so the journal is complete when it is read.
    ASSERT_TRUE(r.WaitState(State::Stopped));
    // The whole list up to the first played event is compared, so an extra message before it fails
    // as well as a missing one.
    EXPECT_EQ(SentUpTo(r.journal->Entries(), c.want.back()), c.want);
  }
}

// The last note off comes 30000 after the note on, which keeps playback from ending by itself
// before the pause.
TEST(Chase, SentAgainOnResumeAfterTheSilence) {
  Rig r;
  r.seq->SetEvents(Load("resume", {{0, {0xC6, 0x07}},
                                   {0, {0xB6, 0x40, 0x7F}},
                                   {0, {0x96, 0x3C, 0x40}},
                                   {30000, {0x86, 0x3C, 0x00}}}));
  r.seq->Play();
  // The note follows the program change and the sustain pedal in the file, so once it is sent both
  // have been played.
  ASSERT_TRUE(r.WaitSent(midilib::Message{0x96, 0x3C, 0x40}));
  r.seq->Pause();
  // Cleared after the pause, so that messages from the first stretch of playback cannot pass for
  // the chase.
  r.journal->Clear();
  r.seq->Play();
  const std::vector<Bytes> want = {{0xB6, 0x79, 0x00}, {0xC6, 0x07}, {0xB6, 0x40, 0x7F}};
  // Waits for as many sends as the chase has messages: reset, program, sustain.
  ASSERT_TRUE(r.journal->WaitFor([](const std::vector<Entry>& es) {
    int sends = 0;
    for (const Entry& e : es) sends += e.kind == Kind::Send;
    return sends >= 3;
  }));
  r.seq->Stop();
  const auto es = r.journal->Entries();
  EXPECT_EQ(SentUpTo(es, want.back()), want);
}

// The last events leave modulation and pitch bend set. Without a reset at the wrap, the first note
// of the next pass would sound with both.
TEST(Chase, ControllersAreResetAtALoopWrap) {
  Rig r;
  // Modulation and pitch bend set at the end of the file.
  r.seq->SetEvents(Load("loop", {{0, {0x97, 0x3C, 0x40}},
                                 {10, {0xB7, 0x01, 0x40}},
                                 {0, {0xE7, 0x00, 0x70}},
                                 {0, {0x87, 0x3C, 0x00}}}));
  r.seq->SetLoop(true);
  r.seq->Play();
  // A second note on proves that the file has wrapped. Only then is the loop turned off, so that
  // the pass under way is the last or nearly so and playback can stop.
  ASSERT_TRUE(r.WaitSent(midilib::Message{0x97, 0x3C, 0x40}, 2));
  r.seq->SetLoop(false);
  ASSERT_TRUE(r.WaitState(State::Stopped));
  std::vector<Bytes> sent;
  for (const Entry& e : r.journal->Entries()) {
    if (e.kind == Kind::Send) sent.emplace_back(e.msg.data(), e.msg.data() + e.msg.size());
  }
  const std::vector<Bytes> pass = {
      {0x97, 0x3C, 0x40}, {0xB7, 0x01, 0x40}, {0xE7, 0x00, 0x70}, {0x87, 0x3C, 0x00}};
  // Each pass: the reset of the file's one channel, then the file.
  ASSERT_GE(sent.size(), 10u);
  // A pass is five messages, one reset and four from the file, so two passes give the 10 asked for
  // above. More passes may have run, but each must be whole.
  EXPECT_EQ(sent.size() % 5, 0u);
  for (size_t i = 0; i < sent.size(); ++i) {
    // Index 5, for example, is the reset that opens the second pass, and index 6 is pass[0], its
    // note on.
    const Bytes want = i % 5 == 0 ? Bytes{0xB7, 0x79, 0x00} : pass[i % 5 - 1];
    EXPECT_EQ(sent[i], want) << "message " << i;
  }
}

}  // namespace
