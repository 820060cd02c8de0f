/*
 * Sorts raw adapter bytes into the variant the data plane dispatches on, parsing the IPv4 header
 * first and then the transport it names. Whatever fails a step ends as DroppedPacket, so callers
 * need no separate error path.
 */
#include "adapter_packet.h"

namespace forwarding {

using namespace dataplane;

AdapterPacket classifyAdapterPacket(ByteView bytes) {
    if (bytes.empty())
        return DroppedPacket{};
    const int version = bytes[0] >> 4;
    // 40 bytes is the fixed IPv6 header; anything shorter is dropped.
    if (version == 6)
        return bytes.size() >= 40 ? AdapterPacket(Ipv6Packet{}) : AdapterPacket(DroppedPacket{});
    const auto parsed = parseIpv4Packet(bytes);
    const Ipv4Packet* ip = std::get_if<Ipv4Packet>(&parsed);
    // Checked before the transport is parsed, because later fragments carry no transport header.
    if (!ip || ip->fragment)
        return DroppedPacket{};
    switch (ip->protocol) {
    case ip_protocol::tcp:
        if (const auto tcp = parseTcpSegment(*ip); const TcpSegment* segment = std::get_if<TcpSegment>(&tcp))
            return TcpPacket{*ip, *segment};
        break;
    case ip_protocol::udp:
        if (const auto udp = parseUdpDatagram(*ip);
            const UdpDatagram* datagram = std::get_if<UdpDatagram>(&udp))
            return UdpPacket{*ip, *datagram};
        break;
    case ip_protocol::icmp:
        if (const auto icmp = parseIcmpMessage(*ip);
            const IcmpMessage* message = std::get_if<IcmpMessage>(&icmp))
            if (message->type == icmp_type::echoRequest && message->code == 0)
                return EchoRequestPacket{*ip, *message};
        break;
    default:
        break;
    }
    return DroppedPacket{};
}

} // namespace forwarding
