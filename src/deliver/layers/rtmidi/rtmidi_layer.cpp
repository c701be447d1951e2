/*
 * Opens virtual outputs, lists destinations and makes ports for them over the RtMidi APIs that
 * apis_ allows. Destinations asks each API through a temporary client and identifies what it finds
 * by name, not by index; DestinationOut later takes such a name as its address. Opened virtual
 * ports are handed to opened_. The layer's own name is a first guess until a virtual port opens
 * and shows which API was really used, so name_ can change at run time and is guarded by mu_.
 */
#include "deliver/layers/rtmidi/rtmidi_layer.h"

#include <utility>

#include "deliver/layers/rtmidi/client.h"
#include "deliver/layers/rtmidi/rtmidi_port.h"

namespace tembro::layers::rtmidi {

std::shared_ptr<RtMidiLayer> MakeLayer(Apis apis) {
  return MakeLayerWith(std::make_shared<const ClientMaker>(ClientMaker{RtMidiOutFactory()}), apis);
}

std::shared_ptr<RtMidiLayer> MakeLayerWith(std::shared_ptr<const ClientMaker> maker, Apis apis) {
  return std::make_shared<RtMidiLayer>(std::move(maker), apis);
}

RtMidiLayer::RtMidiLayer(std::shared_ptr<const ClientMaker> maker, Apis apis)
    : maker_(std::move(maker)), apis_(apis) {
  // No client exists yet, so the name is that of the API MakeDefault would try first. "RtMidi"
  // stands in when no usable API is compiled in.
  const auto compiled = Client::Apis(apis_ == Apis::All);
  name_ = compiled.empty() ? "RtMidi" : LayerName(compiled.front());
}

std::string RtMidiLayer::Name() const {
  std::lock_guard lock(mu_);
  return name_;
}

LayerKind RtMidiLayer::Kind() const {
  // Derived from the current name on each call, so the kind changes along with it. The strings
  // must match those LayerName returns; the "RtMidi" fallback gives Other.
  const std::string name = Name();
  if (name == "ALSA") return LayerKind::Alsa;
  if (name == "JACK") return LayerKind::Jack;
  return LayerKind::Other;
}

platform::Result<std::shared_ptr<Out>> RtMidiLayer::OpenVirtualOut(std::string_view name) {
  const std::string portName(name);
  Client::Made made = Client::MakeDefault(
      maker_->make, portName,
      [&portName](Client& c) {
        return c.Call([&portName](MidiOutApi& rt) { rt.openVirtualPort(portName); });
      },
      apis_ == Apis::All);
  if (!made.client) {
    if (made.failedAfterCreate) {
      return platform::FormatError("can't open virtual out port: {}", made.failure);
    }
    return platform::FormatError("can't open default MIDI out: {}", made.failure);
  }
  // Read now because the client is moved into the port on the next line.
  const RtMidi::Api api = made.client->Api();
  auto port = std::make_shared<RtMidiPort>(portName, std::move(made.client));
  opened_.Keep(port);
  // If ALSA is tried first but only JACK accepts the port, the name goes from "ALSA" to "JACK"
  // here. A client that does not know its API leaves the name as it was.
  if (api != RtMidi::UNSPECIFIED) {
    std::lock_guard lock(mu_);
    name_ = LayerName(api);
  }
  return std::shared_ptr<Out>(std::move(port));
}

platform::Result<std::vector<Destination>> RtMidiLayer::Destinations() {
  std::vector<Destination> list;
  std::string failure;
  // Tells an empty list from a failure: one API that answers with zero ports is enough for
  // success, and the failures of the others are then dropped.
  bool answered = false;
  for (RtMidi::Api api : Client::Apis(apis_ == Apis::All)) {
    std::vector<std::string> names;
    // A name that cannot be read is skipped; the others are listed.
    Client::Made made =
        Client::MakeOn(maker_->make, api, "RtMidi Output Client", [&names](Client& c) {
          unsigned count = 0;
          std::string err = c.Call([&count](MidiOutApi& rt) { count = rt.getPortCount(); });
          for (unsigned i = 0; err.empty() && i < count; ++i) {
            std::string name;
            if (c.Call([&name, i](MidiOutApi& rt) { name = rt.getPortName(i); }).empty()) {
              // After a skipped name, positions in this list no longer equal RtMidi's port
              // indexes, so it must not be used to open a port by number.
              names.push_back(std::move(name));
            }
          }
          (void)c.Call([](MidiOutApi& rt) { rt.closePort(); });
          return err;
        });
    if (!made.client) {
      // Keeps the first API's failure only, matching what MakeDefault reports.
      if (failure.empty()) {
        failure = made.failedAfterCreate ? "can't get number of out ports: " + made.failure
                                         : "can't open default MIDI out: " + made.failure;
      }
      continue;
    }
    answered = true;
    for (const std::string& name : names) {
      // The text before the first colon is what gets checked: "Synth:Out 20:0" is tested as
      // "Synth". Without a colon, find returns npos and substr takes the whole name.
      if (name.empty() || IsOwnClient(std::string_view(name).substr(0, name.find(':')))) continue;
      list.push_back({name, LayerName(api), name});
    }
  }
  if (!answered) {
    return platform::Error(failure.empty()
                               ? "can't open default MIDI out: no MIDI API compiled into RtMidi"
                               : failure);
  }
  return list;
}

platform::Result<std::shared_ptr<Out>> RtMidiLayer::DestinationOut(std::string_view address) {
  // Nothing is looked up here. The port gets the address, the maker and the allowed APIs in the
  // same order in which Destinations asks them.
  std::vector<int> apis;
  for (RtMidi::Api api : Client::Apis(apis_ == Apis::All)) apis.push_back(static_cast<int>(api));
  return std::shared_ptr<Out>(
      std::make_shared<RtMidiPort>(std::string(address), maker_, std::move(apis)));
}

}  // namespace tembro::layers::rtmidi
