// Making an RtMidi client keeps the MIDI layers' diagnostics off standard
// error for a while; afterwards every handler it swapped is the one it found.

#include <iostream>
#include <sstream>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include "deliver/layers/rtmidi/client.h"

namespace {

void ownAlsaHandler(const char*, int, const char*, int, const char*, ...) {}
void ownJackError(const char*) {}
void ownJackInfo(const char*) {}

TEST(QuietLayers, MakingAClientPutsBackTheHandlersItFound) {
  std::ostringstream ownErr;
  std::streambuf* before = std::cerr.rdbuf(ownErr.rdbuf());
  snd_lib_error_set_handler(&ownAlsaHandler);
  jack_set_error_function(&ownJackError);
  jack_set_info_function(&ownJackInfo);

  {
    // Succeeds or fails depending on the machine's MIDI layers; either way
    // the handlers are swapped while it runs.
    auto made = tembro::layers::rtmidi::Client::MakeDefault(
        tembro::layers::rtmidi::RtMidiOutFactory(), "tembro-quiet-layers", {});
    (void)made;
  }

  EXPECT_EQ(snd_lib_error, &ownAlsaHandler);
  EXPECT_EQ(jack_error_callback, &ownJackError);
  EXPECT_EQ(jack_info_callback, &ownJackInfo);
  EXPECT_EQ(std::cerr.rdbuf(), ownErr.rdbuf());

  snd_lib_error_set_handler(nullptr);
  jack_set_error_function(nullptr);
  jack_set_info_function(nullptr);
  std::cerr.rdbuf(before);
}

}  // namespace
