/*
 * Lists and opens MIDI outputs through RtMidi and holds a shared reference to each port that
 * opens, so that Close can reach them all later. Listing uses a short-lived client and returns
 * ports without one; such a port makes its own client in Open and then reports back through the
 * adopter callback. A virtual port arrives with its client already open and is adopted directly.
 * mu_ guards the list of opened ports and is not held during RtMidi calls.
 */
#include "deliver/layers/rtmidi/driver.h"

#include <utility>

#include "deliver/layers/registry.h"
#include "deliver/layers/rtmidi/client.h"
#include "deliver/layers/rtmidi/out.h"

namespace tembro::layers::rtmidi {

std::shared_ptr<Driver> New(Layers layers) {
  return NewWith(std::make_shared<const ClientMaker>(ClientMaker{RtMidiOutFactory()}), layers);
}

std::shared_ptr<Driver> NewWith(std::shared_ptr<const ClientMaker> maker, Layers layers) {
  // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is also
  // what makes weak_from_this in adopter work.
  return std::shared_ptr<Driver>(new Driver(std::move(maker), layers));
}

std::string FirstLayerName(Layers layers) {
  return Client::DefaultApiName(layers == Layers::All);
}

std::string Driver::String() const {
  return "rtmididrv";
}

std::function<void(std::shared_ptr<layers::Port>)> Driver::adopter() {
  // The driver's list owns its ports, so a strong reference back would form a cycle that frees
  // neither. Once the driver is gone, a port can still open; it is just not recorded.
  return [weak = weak_from_this()](std::shared_ptr<layers::Port> port) {
    if (auto self = weak.lock()) self->adopt(std::move(port));
  };
}

void Driver::adopt(std::shared_ptr<layers::Port> port) {
  std::lock_guard lock(mu_);
  opened_.push_back(std::move(port));
}

platform::Result<std::shared_ptr<layers::Out>> Driver::OpenVirtualOut(std::string_view name) {
  const std::string portName(name);
  Client::Made made = Client::MakeDefault(
      maker_->make, portName,
      [&portName](Client& c) {
        return c.Call([&portName](MidiOutApi& rt) { rt.openVirtualPort(portName); });
      },
      layers_ == Layers::All);
  if (!made.client) {
    // Both the flag and the text describe the first API tried. If an ALSA client was created but
    // refused the virtual port, and JACK then failed too, the caller sees ALSA's refusal under
    // this prefix.
    if (made.failedAfterCreate) {
      return platform::Errorf("can't open virtual out port: {}", made.failure);
    }
    return platform::Errorf("can't open default MIDI out: {}", made.failure);
  }
  // The number -1 marks a port with no device index, which out::Open refuses to reopen. As Open
  // never succeeds in running its callback for this port, it must be adopted here or Close would
  // miss it.
  auto port = std::make_shared<out>(-1, adopter(), maker_, portName, std::move(made.client));
  adopt(port);
  return std::shared_ptr<layers::Out>(std::move(port));
}

platform::Result<std::vector<std::shared_ptr<layers::Out>>> Driver::Outs() {
  Client::Made made =
      Client::MakeDefault(maker_->make, "RtMidi Output Client", nullptr, layers_ == Layers::All);
  if (!made.client) return platform::Errorf("can't open default MIDI out: {}", made.failure);
  unsigned count = 0;
  std::string err = made.client->Call([&count](MidiOutApi& rt) { count = rt.getPortCount(); });
  if (!err.empty()) return platform::Errorf("can't get number of out ports: {}", err);
  std::vector<std::shared_ptr<layers::Out>> outs;
  outs.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    std::string portName;
    // A name that cannot be read does not fail the listing: the port stays in the list under its
    // index with an empty name.
    if (!made.client->Call([&portName, i](MidiOutApi& rt) { portName = rt.getPortName(i); })
             .empty()) {
      portName.clear();
    }
    outs.push_back(
        std::make_shared<out>(static_cast<int>(i), adopter(), maker_, portName, nullptr));
  }
  err = made.client->Call([](MidiOutApi& rt) { rt.closePort(); });
  if (!err.empty()) return platform::Errorf("can't close default MIDI out: {}", err);
  return outs;
}

std::vector<std::shared_ptr<layers::Out>> Driver::Destinations(
    const std::vector<std::string>& exclude) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  std::vector<std::shared_ptr<layers::Out>> outs;
  for (RtMidi::Api api : apis) {
    if (api == RtMidi::RTMIDI_DUMMY) continue;
    std::vector<std::string> names;
    Client::Made made =
        Client::MakeOn(maker_->make, api, "RtMidi Output Client", [&names](Client& c) {
          // All names are read in one Call, so an error on a single name makes the check fail and
          // drops the whole layer. A layer that passes therefore has names[i] belonging to port i,
          // which the loop below relies on for the port numbers.
          std::string err = c.Call([&names](MidiOutApi& rt) {
            const unsigned count = rt.getPortCount();
            for (unsigned i = 0; i < count; ++i) names.push_back(rt.getPortName(i));
          });
          (void)c.Call([](MidiOutApi& rt) { rt.closePort(); });
          return err;
        });
    if (!made.client) continue;
    for (size_t i = 0; i < names.size(); ++i) {
      // Unnamed ports are left out because Open finds these ports again by name. Skipping does not
      // renumber: with names "A" and "B" and the prefix "A" excluded, "B" is still port 1. An
      // empty prefix would exclude every port.
      bool skip = names[i].empty();
      for (const std::string& prefix : exclude) skip = skip || names[i].starts_with(prefix);
      if (skip) continue;
      outs.push_back(
          std::make_shared<out>(static_cast<int>(i), adopter(), maker_, names[i], nullptr, api));
    }
  }
  return outs;
}

std::string LayerOf(const layers::Port& port) {
  const auto* o = dynamic_cast<const out*>(&port);
  return o == nullptr ? std::string() : o->Layer();
}

platform::Result<std::vector<std::shared_ptr<layers::In>>> Driver::Ins() {
  return platform::Error::New("rtmididrv: input ports are not supported");
}

platform::Error Driver::Close() {
  std::vector<std::shared_ptr<layers::Port>> ports;
  {
    std::lock_guard lock(mu_);
    // Copied so that the ports are closed without the lock: a port's Close may wait for a send,
    // and other ports can be adopted meanwhile. A port adopted after the copy is not closed by
    // this call. One that was reopened is listed twice, and its second Close does nothing.
    ports = opened_;
  }
  std::vector<platform::Error> errs;
  for (const auto& p : ports) {
    if (platform::Error err = p->Close()) errs.push_back(std::move(err));
  }
  return CloseErrors(std::move(errs)).ToError();
}

std::string CloseErrors::Text() const {
  if (errs_.empty()) return "no errors";
  std::string text = "the following closing errors occured:\n";
  for (const auto& e : errs_) {
    text += e.Text();
    text += '\n';
  }
  return text;
}

platform::Error CloseErrors::ToError() const {
  if (errs_.empty()) return {};
  return platform::Error::Wrap(Text(), errs_.front());
}

namespace {
// The RtMidi driver is registered once, when the program starts.
const bool kRegistered = [] {
  layers::Register(New());
  return true;
}();
}  // namespace

}  // namespace tembro::layers::rtmidi
