/*
 * Lists the sequencer ports that can be written to and makes the AlsaPort objects that send.
 * Destinations opens a client of its own just for the listing and gives each port an address,
 * which DestinationOut parses back into two numbers. A virtual port goes through opened_, which
 * Close uses to close what was opened.
 */
#include "deliver/layers/alsa/alsa_layer.h"

#include <charconv>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include "deliver/layers/alsa/alsa_port.h"
#include "platform/quiet_layers.h"
#include "platform/quote.h"

namespace tembro::layers::alsa {
namespace {

// The kinds of port a player can send to.
constexpr unsigned kPlayableTypes =
    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// "<client>:<port>" with two numbers; false for anything else.
bool parseAddress(std::string_view address, int* client, int* port) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  auto number = [](std::string_view digits, int* out) {
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, *out);
    // Parsing stops at the first character that is no digit, so ptr == end rejects "12a", and
    // "128:0:1" fails on its second half "0:1". A minus sign is accepted by from_chars, hence the
    // check for a negative value.
    return !digits.empty() && ec == std::errc() && ptr == end && *out >= 0;
  };
  return number(address.substr(0, colon), client) && number(address.substr(colon + 1), port);
}

}  // namespace

std::shared_ptr<AlsaLayer> MakeLayer() {
  return std::make_shared<AlsaLayer>();
}

std::string AlsaLayer::Name() const {
  return "ALSA";
}

platform::Result<std::shared_ptr<Out>> AlsaLayer::OpenVirtualOut(std::string_view name) {
  return opened_.OpenAndKeep(std::make_shared<AlsaPort>(std::string(name)));
}

platform::Result<std::vector<Destination>> AlsaLayer::Destinations() {
  snd_seq_t* seq = nullptr;
  {
    platform::QuietLayers quietly;
    if (int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK); err < 0) {
      return platform::FormatError(
          "can't open default MIDI out: cannot open the ALSA sequencer: {}", snd_strerror(err));
    }
  }
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  if (snd_seq_client_info_malloc(&client) < 0 || snd_seq_port_info_malloc(&port) < 0) {
    // Whichever allocation failed, port holds nothing here, so only the client info and the
    // sequencer are released.
    snd_seq_client_info_free(client);
    snd_seq_close(seq);
    return platform::Error("can't list ALSA ports: out of memory");
  }
  std::vector<Destination> list;
  // Each query looks for the next number above the one set, so -1 lets the walk begin at client 0.
  // The port number is set back to -1 for every client for the same reason.
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    const std::string clientName = snd_seq_client_info_get_name(client);
    if (id == SND_SEQ_CLIENT_SYSTEM || IsOwnClient(clientName)) continue;
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      if ((snd_seq_port_info_get_type(port) & kPlayableTypes) == 0) continue;
      // One matching type bit is enough above, but here both write bits must be set.
      if ((snd_seq_port_info_get_capability(port) & kWritable) != kWritable) continue;
      const std::string address = fmt::format("{}:{}", id, snd_seq_port_info_get_port(port));
      // Port 0 "In" of client 128 "Synth" is listed as "Synth:In 128:0", with the address "128:0".
      list.push_back(
          {fmt::format("{}:{} {}", clientName, snd_seq_port_info_get_name(port), address), Name(),
           address});
    }
  }
  snd_seq_port_info_free(port);
  snd_seq_client_info_free(client);
  snd_seq_close(seq);
  return list;
}

platform::Result<std::shared_ptr<Out>> AlsaLayer::DestinationOut(std::string_view address) {
  int client = -1;
  int port = -1;
  if (!parseAddress(address, &client, &port)) {
    return platform::FormatError("not an ALSA port address: {}", platform::Quote(address));
  }
  // Only the form of the address has been checked: a port that does not exist shows up as an error
  // from Open. This port is not kept in opened_, so its holder closes it.
  return std::shared_ptr<Out>(std::make_shared<AlsaPort>(kDestinationClient, "out", client, port));
}

}  // namespace tembro::layers::alsa
