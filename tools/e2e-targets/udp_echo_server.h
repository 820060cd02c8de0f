#pragma once

#include "endpoint.h"

// Answers every datagram with its payload followed by " from <sender's address>", until killed, so that
// the test sees both that the echo came back and whom the target saw. Returns only when it cannot bind.
int serveUdpEcho(const Endpoint& endpoint);
