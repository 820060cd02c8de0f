#pragma once

#include "forwarding_settings.h"
#include "ipv4_address.h"
#include "wire_bytes.h"

#include <netinet/in.h>

#include <cstddef>

namespace forwarding {

// The sockaddr of an endpoint; host order in, network order out.
sockaddr_in toSockaddr(dataplane::Endpoint endpoint);
dataplane::Endpoint fromSockaddr(const sockaddr_in& address);

// A marked, non-blocking TCP socket whose connect() to endpoint is under way (or done). -1 when the
// socket cannot be made or the connect fails at once. For the configured line and resolver only;
// whatever else a marked socket reaches goes through the two calls below.
int connectMarkedTcp(dataplane::Endpoint endpoint);
// A marked, non-blocking UDP socket connected to endpoint, so that only its datagrams are received. -1
// when the socket cannot be made or connected. For the configured resolver only.
int connectMarkedUdp(dataplane::Endpoint endpoint);

// The one way a marked socket connects or sends to an address that an application, a resolver's
// answer or the line chose: refused (-1 or false, errno ENETUNREACH) where markedSocketMayReach says no.
int connectMarkedTcpOutward(const ForwardingSettings& settings, dataplane::Endpoint endpoint);
// One datagram (or ICMP message), without blocking; false when refused or not sent whole.
bool sendOutward(const ForwardingSettings& settings, int fd, dataplane::ByteView data,
                 dataplane::Endpoint to);

// The outcome of a non-blocking connect once the socket is writable: 0 or the errno.
int pendingSocketError(int fd);

// Closes with SO_LINGER 0, so the peer gets a RST instead of an orderly end: an application sees its
// connection refused or broken, not a short answer.
void closeWithReset(int fd);

// No Nagle delay: the relay writes what it read at once, and interactive traffic should not wait.
void setNoDelay(int fd);

// Receive and send buffers of a datagram socket, room for bursts of the largest datagrams relayed
// (capped at 64 MiB; the kernel caps it further at its own limits).
void setBufferSizes(int fd, std::size_t size);

} // namespace forwarding
