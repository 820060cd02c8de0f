#include "tcp_nat.h"

#include "packet_builder.h"
#include "packet_rewrite.h"

namespace forwarding {

using namespace dataplane;

TcpNat::TcpNat(NatTable& table, FakeIpPool& fakeIps, Endpoint listener, Ipv4Address portal,
               PacketWriter write)
    : table_(table), fakeIps_(fakeIps), listener_(listener), portal_(portal), write_(std::move(write)) {}

void TcpNat::onPacket(MutableByteView packet, const TcpPacket& parsed, TransportChecksum checksum) {
    // Only the listener sends from A:L, so nothing an application sends can pass for its answers.
    if (parsed.ip.source == listener_.address && parsed.tcp.sourcePort == listener_.port)
        fromListener(packet, parsed, checksum);
    else
        fromApplication(packet, parsed, checksum);
}

void TcpNat::fromListener(MutableByteView packet, const TcpPacket& parsed, TransportChecksum checksum) {
    if (parsed.ip.destination != portal_)
        return;
    const std::optional<NatFlow> flow = table_.flowFor(parsed.tcp.destinationPort);
    if (!flow)
        return;
    if (parsed.tcp.has(tcp_flag::rst))
        table_.reset(parsed.tcp.destinationPort, NatTable::Clock::now());
    else if (parsed.tcp.has(tcp_flag::fin))
        table_.listenerFinished(parsed.tcp.destinationPort);
    if (rewriteEndpoints(packet, flow->destination, flow->application, checksum))
        write_(packet);
}

void TcpNat::fromApplication(MutableByteView packet, const TcpPacket& parsed, TransportChecksum checksum) {
    const NatFlow flow{{parsed.ip.source, parsed.tcp.sourcePort},
                       {parsed.ip.destination, parsed.tcp.destinationPort}};
    std::optional<std::uint16_t> port;
    const bool opening =
        parsed.tcp.has(tcp_flag::syn) && !parsed.tcp.has(tcp_flag::ack) && !parsed.tcp.has(tcp_flag::rst);
    if (opening) {
        // A fake address nobody mapped (an old answer, or a guess) has no name to route by: refused
        // before the kernel ever sees the connection, so the application fails at once.
        if (isFakeAddress(flow.destination.address) && !fakeIps_.nameFor(flow.destination.address)) {
            refuse(packet);
            return;
        }
        bool throttled = false;
        port = table_.portForSyn(flow, NatTable::Clock::now(), &throttled);
        if (!port) {
            // Too many new connections for a busy table: dropped, so that the SYN comes again in a
            // second, where a RST would fail the connection.
            if (!throttled)
                refuse(packet);
            return;
        }
    } else {
        port = table_.portFor(flow);
        if (!port)
            return; // a stray segment: no connection of ours, nothing to answer
        if (parsed.tcp.has(tcp_flag::rst))
            table_.reset(*port, NatTable::Clock::now());
        else if (parsed.tcp.has(tcp_flag::fin))
            table_.applicationFinished(*port);
    }
    if (rewriteEndpoints(packet, {portal_, *port}, listener_, checksum))
        write_(packet);
}

void TcpNat::refuse(ByteView synPacket) {
    if (const std::optional<Bytes> reset = buildResetForSyn(synPacket))
        write_(*reset);
}

} // namespace forwarding
