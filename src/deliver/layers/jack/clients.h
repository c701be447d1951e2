#pragma once

#include <string>

#include <jack/jack.h>

namespace tembro::layers::jack {

// Opens a client `name` on the server JACK_DEFAULT_SERVER names, without
// starting a server; null with `status` set when it cannot. Clients of this
// process open and close one at a time: two clients whose server went away
// were seen to crash in jack_client_close when they closed at the same time.
jack_client_t* OpenClient(const std::string& name, jack_status_t* status);
void CloseClient(jack_client_t* client);

// The server the client library will ask for: JACK_DEFAULT_SERVER or
// "default".
std::string ServerName();

// Keeps the client library's own lines off standard error (a library that
// finds no server prints several; they say less than our error values do).
void SilenceLibrary();

}  // namespace tembro::layers::jack
