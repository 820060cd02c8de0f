#pragma once

#include "adapter_packet.h"
#include "fake_ip_pool.h"
#include "nat_table.h"
#include "packet_rewrite.h"
#include "packet_writer.h"

namespace forwarding {

// The packet side of the kernel-stack NAT. An application's connection S:s -> D:d is handed to the
// engine's listener as P:n -> A:L, and the listener's answers go back as D:d -> S:s, so the kernel
// terminates every TCP connection and the application sees the far end it dialled.
class TcpNat {
public:
    TcpNat(dataplane::NatTable& table, dataplane::FakeIpPool& fakeIps, dataplane::Endpoint listener,
           dataplane::Ipv4Address portal, PacketWriter write);

    // packet is the whole IPv4 packet that parsed into parsed; it is rewritten in place and written
    // back into the adapter, answered with a RST, or dropped. checksum says what its TCP checksum
    // field holds; a partial one stays partial.
    void onPacket(dataplane::MutableByteView packet, const TcpPacket& parsed,
                  dataplane::TransportChecksum checksum = dataplane::TransportChecksum::complete);

private:
    void fromListener(dataplane::MutableByteView packet, const TcpPacket& parsed,
                      dataplane::TransportChecksum checksum);
    void fromApplication(dataplane::MutableByteView packet, const TcpPacket& parsed,
                         dataplane::TransportChecksum checksum);
    void refuse(dataplane::ByteView synPacket);

    dataplane::NatTable& table_;
    dataplane::FakeIpPool& fakeIps_;
    dataplane::Endpoint listener_;
    dataplane::Ipv4Address portal_;
    PacketWriter write_;
};

} // namespace forwarding
