#include "deliver/layers/rtmidi/client.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/quiet_layers.h"

namespace tembro::layers::rtmidi {

Client::Client(std::unique_ptr<MidiOutApi> rt) : rt_(std::move(rt)) {
  rt_->setErrorCallback(&Client::onError, this);
}

void Client::onError(RtMidiError::Type type, const std::string& text, void* self) {
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
    if (type == RtMidiError::WARNING) std::cerr << text << '\n';
    return;
  }
  auto* c = static_cast<Client*>(self);
  if (c->failure_.empty()) c->failure_ = text.empty() ? "unknown RtMidi error" : text;
}

std::string Client::Call(const std::function<void(MidiOutApi&)>& call) {
  failure_.clear();
  try {
    call(*rt_);
  } catch (const RtMidiError& e) {
    if (failure_.empty()) failure_ = e.what();
  } catch (const std::exception& e) {
    if (failure_.empty()) failure_ = e.what();
  }
  return std::exchange(failure_, std::string());
}

namespace {

// Far longer than a process callback of RtMidi's JACK client runs, even on a
// loaded machine (it copies a few messages).
constexpr std::chrono::milliseconds kJackCallbackEnd{100};

// RtMidi's own output client behind MidiOutApi.
class RtMidiOutClient final : public MidiOutApi {
 public:
  RtMidiOutClient(RtMidi::Api api, const std::string& clientName) : rt_(api, clientName) {}
  // RtMidi's JACK client frees the ring its process callback reads before it
  // closes the JACK client, so a callback that began just before the port
  // closed could still be reading it (a test process crashed now and then,
  // and the JACK server it died in stalled every other client's cycles).
  // Once a port has been opened on JACK, the port is closed first (later
  // callbacks return at once) and the client goes only when a callback that
  // was under way has had time to end. Tembro itself reaches JACK through
  // its own layer, never through RtMidi's.
  ~RtMidiOutClient() override {
    if (!portOpened_ || rt_.getCurrentApi() != RtMidi::UNIX_JACK) return;
    // The error callback's owner is going away.
    rt_.setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
    rt_.closePort();
    std::this_thread::sleep_for(kJackCallbackEnd);
  }
  RtMidiOutClient(const RtMidiOutClient&) = delete;
  RtMidiOutClient& operator=(const RtMidiOutClient&) = delete;

  void setErrorCallback(RtMidiErrorCallback callback, void* userData) override {
    rt_.setErrorCallback(callback, userData);
  }
  void openVirtualPort(const std::string& portName) override {
    portOpened_ = true;
    rt_.openVirtualPort(portName);
  }
  void openPort(unsigned portNumber, const std::string& portName) override {
    portOpened_ = true;
    rt_.openPort(portNumber, portName);
  }
  void closePort() override { rt_.closePort(); }
  void sendMessage(const unsigned char* message, size_t size) override {
    rt_.sendMessage(message, size);
  }
  unsigned getPortCount() override { return rt_.getPortCount(); }
  std::string getPortName(unsigned portNumber) override { return rt_.getPortName(portNumber); }
  RtMidi::Api getCurrentApi() override { return rt_.getCurrentApi(); }
  void* Handle() override { return &rt_; }

 private:
  RtMidiOut rt_;
  bool portOpened_ = false;  // openVirtualPort or openPort was called
};

// Clients are made by throwing constructors (they run before an error
// callback can be set).
std::unique_ptr<MidiOutApi> construct(const MidiOutFactory& make, RtMidi::Api api,
                                      const std::string& name, std::string* err) {
  try {
    return make(api, name);
  } catch (const RtMidiError& e) {
    *err = e.what();
  } catch (const std::exception& e) {
    *err = e.what();
  }
  return nullptr;
}

}  // namespace

MidiOutFactory RtMidiOutFactory() {
  return [](RtMidi::Api api, const std::string& clientName) -> std::unique_ptr<MidiOutApi> {
    return std::make_unique<RtMidiOutClient>(api, clientName);
  };
}

std::vector<RtMidi::Api> Client::Apis(bool withJack) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  std::erase(apis, RtMidi::RTMIDI_DUMMY);
  if (!withJack) std::erase(apis, RtMidi::UNIX_JACK);
  return apis;
}

std::string LayerName(RtMidi::Api api) {
  switch (api) {
    case RtMidi::LINUX_ALSA:
      return "ALSA";
    case RtMidi::UNIX_JACK:
      return "JACK";
    default:
      return RtMidi::getApiDisplayName(api);
  }
}

Client::Made Client::MakeDefault(const MidiOutFactory& make, const std::string& clientName,
                                 const std::function<std::string(Client&)>& check, bool withJack) {
  // RtMidi and the layers under it print their own diagnostics for every
  // API that is not there: a dozen lines before the one error we report.
  platform::QuietLayers quiet(platform::QuietLayers::Cerr::Quiet);
  Made made;
  // Each compiled API in turn, named explicitly: RtMidi's own default picks
  // JACK when the ALSA sequencer has no port to write to yet.
  bool first = true;
  for (RtMidi::Api api : Apis(withJack)) {
    std::string err;
    auto rt = construct(make, api, clientName, &err);
    if (rt) {
      auto c = std::make_unique<Client>(std::move(rt));
      err = check ? check(*c) : std::string();
      if (err.empty()) {
        made.client = std::move(c);
        return made;
      }
      if (first) made.failedAfterCreate = true;
    }
    if (first) made.failure = err.empty() ? "unknown RtMidi error" : std::move(err);
    first = false;
  }
  if (first) made.failure = "no MIDI API compiled into RtMidi";
  return made;
}

Client::Made Client::MakeOn(const MidiOutFactory& make, RtMidi::Api api,
                            const std::string& clientName,
                            const std::function<std::string(Client&)>& check) {
  // RtMidi and the layers under it print their own diagnostics for every
  // API that is not there: a dozen lines before the one error we report.
  platform::QuietLayers quiet(platform::QuietLayers::Cerr::Quiet);
  Made made;
  auto rt = construct(make, api, clientName, &made.failure);
  if (!rt) {
    if (made.failure.empty()) made.failure = "unknown RtMidi error";
    return made;
  }
  auto c = std::make_unique<Client>(std::move(rt));
  if (check) {
    made.failure = check(*c);
    if (!made.failure.empty()) {
      made.failedAfterCreate = true;
      return made;
    }
  }
  made.client = std::move(c);
  return made;
}

}  // namespace tembro::layers::rtmidi
