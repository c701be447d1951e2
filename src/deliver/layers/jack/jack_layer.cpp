/*
 * Presents a JACK server as a layer. Virtual ports are opened at once and kept in opened_, which
 * Close works through, while a destination's port is handed out unopened and is not kept. Listing
 * uses a short-lived client of its own, so it needs no open port.
 */
#include "deliver/layers/jack/jack_layer.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <jack/jack.h>

#include "deliver/layers/jack/clients.h"
#include "deliver/layers/jack/jack_port.h"
#include "platform/quote.h"

namespace tembro::layers::jack {
namespace {

// The client that lists the destinations, for as long as it takes.
constexpr char kListingClient[] = "Tembro listing";

}  // namespace

std::shared_ptr<JackLayer> MakeLayer() {
  return std::make_shared<JackLayer>();
}

std::string JackLayer::Name() const {
  return "JACK";
}

platform::Result<std::shared_ptr<Out>> JackLayer::OpenVirtualOut(std::string_view name) {
  return opened_.OpenAndKeep(std::make_shared<JackPort>(std::string(name)));
}

platform::Result<std::vector<Destination>> JackLayer::Destinations() {
  SilenceLibrary();
  jack_status_t status{};
  jack_client_t* client = OpenClient(kListingClient, &status);
  if (client == nullptr) {
    if ((status & JackServerFailed) != 0) {
      return platform::FormatError("no JACK server is running under the name {}",
                                   platform::Quote(ServerName()));
    }
    return platform::FormatError("can't open JACK client {}: status {:#x}",
                                 platform::Quote(kListingClient), static_cast<unsigned>(status));
  }
  std::vector<Destination> list;
  // A null array means that nothing matched: the list stays empty and is returned as a success.
  if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
      ports != nullptr) {
    for (const char** p = ports; *p != nullptr; ++p) {
      const std::string full = *p;
      // The client name ends at the first colon: "Tembro-01:in" gives "Tembro-01" and is skipped,
      // while "synth:in" is listed.
      if (IsOwnClient(std::string_view(full).substr(0, full.find(':')))) continue;
      list.push_back({full, Name(), full});
    }
    // libjack allocated the array, so it is released with jack_free; the names were already copied
    // into strings.
    jack_free(static_cast<void*>(ports));
  }
  CloseClient(client);
  return list;
}

platform::Result<std::shared_ptr<Out>> JackLayer::DestinationOut(std::string_view address) {
  return std::shared_ptr<Out>(
      std::make_shared<JackPort>(kDestinationClient, "out", std::string(address)));
}

}  // namespace tembro::layers::jack
