/*
 * Wraps libjack's client calls so that opening and closing share one process-wide mutex: a thread
 * that wants either waits until the other's call has returned.
 */
#include "deliver/layers/jack/clients.h"

#include <cstdlib>
#include <mutex>

namespace tembro::layers::jack {
namespace {

std::mutex& clientsMu() {
  static std::mutex mu;
  return mu;
}

void quiet(const char*) {}

}  // namespace

jack_client_t* OpenClient(const std::string& name, jack_status_t* status) {
  std::lock_guard lock(clientsMu());
  return jack_client_open(name.c_str(), JackNoStartServer, status);
}

void CloseClient(jack_client_t* client) {
  std::lock_guard lock(clientsMu());
  jack_client_close(client);
}

std::string ServerName() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  // A variable that is set but empty counts as unset.
  return name != nullptr && *name != '\0' ? name : "default";
}

void SilenceLibrary() {
  // The static's initialiser runs once however often this is called, so repeated calls from Open
  // or a listing cost nothing.
  static const bool done = [] {
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    return true;
  }();
  (void)done;
}

}  // namespace tembro::layers::jack
