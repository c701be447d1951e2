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

  // The default client: RtMidi's default API first; where it cannot be
  // created, every other compiled API, accepting the first whose `check`
  // returns "" (check may be empty). On failure: the default API's text.
  // `failedAfterCreate` tells whether the default API was created and only
  // `check` failed; the text is then check's text.
  struct Made {
    std::unique_ptr<Client> client;
    std::string failure;
    bool failedAfterCreate = false;
  };
  // Without `withJack`, RtMidi's JACK API is never used: the first other
  // compiled API is the default one.
  static Made MakeDefault(const std::string& clientName,
                          const std::function<std::string(Client&)>& check, bool withJack = true);
  // The display name of the API MakeDefault tries first ("ALSA" on Linux).
  static std::string DefaultApiName(bool withJack);
  // A client on one given API; null with `failure` set when it cannot be made
  // or `check` (may be empty; run with the layers' diagnostics kept off
  // standard error) returns a failure.
  static Made MakeOn(RtMidi::Api api, const std::string& clientName,
                     const std::function<std::string(Client&)>& check);

 private:
  static void onError(RtMidiError::Type type, const std::string& text, void* self);

  std::string failure_;
  std::unique_ptr<RtMidiOut> rt_;
};

}  // namespace midilib::rtmididrv
