/*
 * Wraps RtMidi output so that failures come back as text, whether RtMidi reports them by callback
 * or by exception. The constructor installs the callback, which stores into failure_, and Call
 * empties that field before and after each use. MakeDefault builds clients on top of this, falling
 * back to other APIs only when the default one cannot be constructed.
 */
#include "midilib/drivers/rtmididrv/client.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace midilib::rtmididrv {

Client::Client(std::unique_ptr<RtMidiOut> rt) : rt_(std::move(rt)) {
  // RtMidi keeps `this` as the callback's user pointer, so the Client must stay at one address.
  // `rt` must not be null.
  rt_->setErrorCallback(&Client::onError, this);
}

void Client::onError(RtMidiError::Type type, const std::string& text, void* self) {
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
    if (type == RtMidiError::WARNING) fmt::print(stderr, "{}\n", text);
    return;
  }
  auto* c = static_cast<Client*>(self);
  // Keeps the first error of a call. An empty text is replaced because Call's caller reads "" as
  // success.
  if (c->failure_.empty()) c->failure_ = text.empty() ? "unknown RtMidi error" : text;
}

std::string Client::Call(const std::function<void(RtMidiOut&)>& call) {
  failure_.clear();
  try {
    call(*rt_);
  } catch (const RtMidiError& e) {
    // An exception's text counts only if the callback has not already recorded an earlier error.
    if (failure_.empty()) failure_ = e.what();
  } catch (const std::exception& e) {
    if (failure_.empty()) failure_ = e.what();
  }
  return std::exchange(failure_, std::string());
}

namespace {

// RtMidi's constructors throw (they run before an error callback can be set).
std::unique_ptr<RtMidiOut> construct(RtMidi::Api api, const std::string& name, std::string* err) {
  try {
    return std::make_unique<RtMidiOut>(api, name);
  } catch (const RtMidiError& e) {
    *err = e.what();
  } catch (const std::exception& e) {
    *err = e.what();
  }
  return nullptr;
}

}  // namespace

Client::Made Client::MakeDefault(const std::string& clientName,
                                 const std::function<std::string(Client&)>& check) {
  Made made;
  std::string defaultErr;
  if (auto rt = construct(RtMidi::UNSPECIFIED, clientName, &defaultErr)) {
    auto c = std::make_unique<Client>(std::move(rt));
    std::string err = check ? check(*c) : std::string();
    // Once the default API was created, a failing check ends the search; the other APIs are not
    // tried.
    if (!err.empty()) {
      made.failure = std::move(err);
      made.failedAfterCreate = true;
      return made;
    }
    made.client = std::move(c);
    return made;
  }
  if (defaultErr.empty()) defaultErr = "unknown RtMidi error";
  // RtMidi's default is the first compiled API, and only that one throws
  // here; try the others (JACK where there is no ALSA sequencer).
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  // Starts at 1 because entry 0 is the default that has just failed.
  for (size_t i = 1; i < apis.size(); ++i) {
    std::string ignored;
    auto rt = construct(apis[i], clientName, &ignored);
    if (!rt) continue;
    auto c = std::make_unique<Client>(std::move(rt));
    // A client that fails its check is destroyed here, before the next API is tried. Its text is
    // dropped, as the caller gets the default API's error.
    if (check && !check(*c).empty()) continue;
    made.client = std::move(c);
    return made;
  }
  made.failure = std::move(defaultErr);
  return made;
}

}  // namespace midilib::rtmididrv
