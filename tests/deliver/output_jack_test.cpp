// The program's Output on a private JACK server, as other software sees it.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/jack_receiver.h"
#include "deliver/output.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tembro::testing::JackReceiver;

TEST(OutputJack, NewOutputIsVisibleUnderItsNameAndCarriesMessagesUntilClosed) {
  TEMBRO_SKIP_WITHOUT_JACK();
  struct stat st {};
  // Only the JACK path is under test, so a machine with an ALSA sequencer skips.
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the driver uses ALSA on this machine";
  const std::string name = tembro::testing::UniqueName("Tembro");
  auto made = tembro::deliver::NewOutput(name);
  ASSERT_TRUE(made) << made.error().Text();
  auto& out = **made;

  JackReceiver receiver;
  // The address is "client:port", and the output uses its one name for both halves.
  ASSERT_TRUE(receiver.Connect(name + ":" + name));
  ASSERT_TRUE(receiver.Sync([&out](const Bytes& m) { (void)out.Send(midilib::Message(m)); }));

  EXPECT_FALSE(out.Send(midilib::Message{0x90, 0x3C, 0x64}));
  // Channel 16 clamps to 15 and key 200 to 127, which gives the bytes 0x8F, 0x7F, 0x00 expected
  // below.
  EXPECT_FALSE(out.NoteOff(16, 200));
  EXPECT_FALSE(out.NoteOn(1, 2, 3));
  const std::vector<Bytes> want = {{0x90, 0x3C, 0x64}, {0x8F, 0x7F, 0x00}, {0x91, 0x02, 0x03}};
  ASSERT_TRUE(receiver.WaitForCount(want.size()));
  // WaitForCount is satisfied once three messages are in, so this catches a duplicate or stray one
  // that follows them.
  EXPECT_TRUE(receiver.WaitQuiet()) << "messages kept arriving";
  EXPECT_EQ(receiver.Received(), want);

  out.Close();
  EXPECT_TRUE(
      platform::Is(out.Send(midilib::Message{0x90, 1, 1}), tembro::layers::ErrPortClosed()));
  // Closing a second time has to be harmless.
  out.Close();
}

}  // namespace
