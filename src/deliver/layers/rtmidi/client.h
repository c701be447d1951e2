#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <RtMidi.h>

#include "platform/error.h"

namespace tembro::layers::rtmidi {

// The calls the layer makes on an RtMidi output client. The layer's own
// clients forward them to RtMidiOut; a test can stand in a client that fails.
// As RtMidiOut does, a call reports a failure to the installed error callback
// or, without one, throws RtMidiError.
class MidiOutApi {
 public:
  virtual ~MidiOutApi() = default;
  virtual void setErrorCallback(RtMidiErrorCallback callback, void* userData) = 0;
  virtual void openVirtualPort(const std::string& portName) = 0;
  virtual void openPort(unsigned portNumber, const std::string& portName) = 0;
  virtual void closePort() = 0;
  virtual void sendMessage(const unsigned char* message, size_t size) = 0;
  virtual unsigned getPortCount() = 0;
  virtual std::string getPortName(unsigned portNumber) = 0;
  // The API the client runs on (RtMidi::UNSPECIFIED when unknown).
  virtual RtMidi::Api getCurrentApi() { return RtMidi::UNSPECIFIED; }
  // The RtMidi client itself, as an opaque handle.
  virtual void* Handle() = 0;
};

// Makes an output client on one RtMidi API under a client name; throws
// RtMidiError when that API cannot make one (as RtMidiOut's constructor does).
using MidiOutFactory =
    std::function<std::unique_ptr<MidiOutApi>(RtMidi::Api api, const std::string& clientName)>;

// The factory of real RtMidiOut clients.
MidiOutFactory RtMidiOutFactory();

// Where a layer and its ports get their clients from.
struct ClientMaker {
  MidiOutFactory make;
};

// One RtMidi output client. RtMidi reports to an error callback installed
// here instead of throwing: Call runs one RtMidi call and returns the text of
// the first error it reported ("" on success). Warnings go to standard error,
// as RtMidi itself writes them. Not thread-safe: the owning port serialises.
class Client {
 public:
  explicit Client(std::unique_ptr<MidiOutApi> rt);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string Call(const std::function<void(MidiOutApi&)>& call);
  void* Raw() { return rt_->Handle(); }
  RtMidi::Api Api() { return rt_->getCurrentApi(); }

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
  // Without `withJack`, RtMidi's JACK API is never used.
  static Made MakeDefault(const MidiOutFactory& make, const std::string& clientName,
                          const std::function<std::string(Client&)>& check, bool withJack = true);
  // The compiled APIs in the order MakeDefault tries them, RtMidi's dummy
  // API left out.
  static std::vector<RtMidi::Api> Apis(bool withJack);
  // A client on one given API; null with `failure` set when it cannot be made
  // or `check` (may be empty; run with the layers' diagnostics kept off
  // standard error) returns a failure.
  static Made MakeOn(const MidiOutFactory& make, RtMidi::Api api, const std::string& clientName,
                     const std::function<std::string(Client&)>& check);

 private:
  static void onError(RtMidiError::Type type, const std::string& text, void* self);

  std::string failure_;
  std::unique_ptr<MidiOutApi> rt_;
};

// The name Tembro shows for an RtMidi API: "ALSA", "JACK", or RtMidi's display
// name of the API.
std::string LayerName(RtMidi::Api api);

}  // namespace tembro::layers::rtmidi
