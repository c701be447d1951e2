#pragma once

#include <functional>
#include <memory>
#include <string>

#include <RtMidi.h>

#include "platform/error.h"

namespace midilib::rtmididrv {

// One RtMidi output client. RtMidi reports to an error callback installed
// here instead of throwing: Call runs one RtMidi call and returns the text of
// the first error it reported ("" on success). Warnings go to standard error,
// as RtMidi itself writes them. Not thread-safe: the owning port serialises.
class Client {
 public:
  explicit Client(std::unique_ptr<RtMidiOut> rt);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string Call(const std::function<void(RtMidiOut&)>& call);
  RtMidiOut* Raw() { return rt_.get(); }

  // The default client: the compiled APIs in RtMidi's order (the ALSA
  // sequencer before JACK), accepting the first that can be created and whose
  // `check` returns "" (check may be empty). RtMidi's own default is not
  // used: it skips an ALSA sequencer that has no port to write to yet and
  // then takes JACK, even with no JACK server running. On failure: the first
  // API's text. `failedAfterCreate` tells whether the first API was created
  // and only `check` failed; the text is then check's text.
  struct Made {
    std::unique_ptr<Client> client;
    std::string failure;
    bool failedAfterCreate = false;
  };
  static Made MakeDefault(const std::string& clientName,
                          const std::function<std::string(Client&)>& check);

 private:
  static void onError(RtMidiError::Type type, const std::string& text, void* self);

  std::string failure_;
  std::unique_ptr<RtMidiOut> rt_;
};

}  // namespace midilib::rtmididrv
