#pragma once

#include "endpoint.h"

#include <vector>

// Serves HTTP/1.0-style GET requests on every endpoint, one answer per connection, until killed:
//   /ip          the client's address as the body
//   /bytes/N     N bytes of zeros
//   /hold        no answer: the connection stays open until the client closes it
// Each request is logged on stdout as "GET <path> from <address>". Returns only when it cannot listen.
int serveHttpTargets(const std::vector<Endpoint>& endpoints);
