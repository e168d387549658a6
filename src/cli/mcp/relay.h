// The gateway's event loop: relays lines between the client (our standard input and
// output) and the server child, through the Gateway, until either side is done.
#pragma once

#include <chrono>

#include "cli/mcp/child_process.h"
#include "cli/mcp/gateway.h"

namespace mobrel::cli {

struct RelayEnds {
  int client_in = 0;   // read by us
  int client_out = 1;  // written by us; made non-blocking for the relay's duration
};

// Returns when the server has closed its output and everything it said was delivered, or
// when the client has closed its input and the server has ended or had `grace` to end.
// SIGINT, SIGTERM and SIGHUP received meanwhile are passed to the child.
void run_relay(Gateway& gateway, ChildProcess& child, RelayEnds ends,
               std::chrono::milliseconds grace);

}  // namespace mobrel::cli
