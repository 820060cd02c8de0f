#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <optional>

// Packets the engine writes into the adapter itself, with every checksum set: the refusal of a TCP
// connection and the UDP replies it relays.
namespace dataplane {

// The RST that refuses the connection a SYN opens (RFC 793, "Reset Generation"): from the SYN's
// destination back to its source, so the application fails at once instead of retrying for a minute.
// A SYN without ACK gets RST+ACK acknowledging it; one with ACK gets a RST at its acknowledgement
// number. Nothing for a packet that is not a whole TCP SYN, nor for a RST.
std::optional<Bytes> buildResetForSyn(ByteView synPacket);

// A UDP/IPv4 packet (TTL 64, don't fragment) written into out, whose earlier contents are replaced:
// the loop reuses one buffer for every reply it relays. False, with out empty, when the payload does
// not fit in one packet.
bool buildUdpPacket(Bytes& out, Endpoint source, Endpoint destination, ByteView payload);

} // namespace dataplane
