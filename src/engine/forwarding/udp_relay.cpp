/*
 * Takes each UDP datagram from the adapter and either drops it, answers it with an ICMP port
 * unreachable, lets the DNS responder take it, or sends it through a session keyed by the
 * application's endpoint. The route is decided per datagram, so one session may carry traffic to
 * several destinations. Sessions live in a list ordered by use, with a map of iterators into it
 * for lookup; both must change together. A one-shot timer closes idle sessions and is armed again
 * while any remain.
 */
#include "udp_relay.h"

#include "icmp_packet_builder.h"
#include "marked_socket.h"
#include "route_rules.h"
#include "udp_session.h"

#include <algorithm>

namespace forwarding {

using dataplane::Endpoint;

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kDnsPort = 53;
// Room for the largest datagram IPv4 can carry, plus a SOCKS header in front of it.
constexpr std::size_t kReceiveBufferSize = 65536 + 512;

bool isMulticastOrBroadcast(dataplane::Ipv4Address address) {
    return (address.value >> 28) == 0xe || address.value == 0xffffffff;
}

} // namespace

UdpRelay::UdpRelay(EventLoop& loop, const ForwardingSettings& settings, dataplane::FakeIpPool& fakeIps,
                   PacketWriter write, UdpRelayLimits limits)
    : loop_(loop), settings_(settings), fakeIps_(fakeIps), write_(std::move(write)), limits_(limits),
      receiveBuffer_(kReceiveBufferSize), resolver_(loop, settings.dnsServer),
      dns_(loop, settings, fakeIps, write_, packetBuffer_),
      creations_(limits.creationsPerSecond, limits.creationBurst) {
    // With a limit of zero, makeRoom would run on an empty list and dereference its end.
    limits_.maximumSessions = std::max<std::size_t>(limits_.maximumSessions, 1);
    limits_.idleTimeout = std::max<std::chrono::steady_clock::duration>(limits_.idleTimeout, 1s);
}

UdpRelay::~UdpRelay() {
    loop_.cancel(sweepTimer_);
    // The map goes first because its values are iterators into the list.
    sessions_.clear();
    recency_.clear();
}

void UdpRelay::onDatagram(const dataplane::Ipv4Packet& packet, const dataplane::UdpDatagram& datagram) {
    if (datagram.destinationPort == 0 || datagram.sourcePort == 0 ||
        isMulticastOrBroadcast(packet.destination))
        return;
    if (datagram.payload.size() > settings_.datagramBufferSize)
        return;
    const Endpoint application{packet.source, datagram.sourcePort};
    const Endpoint destination{packet.destination, datagram.destinationPort};

    // A port 53 datagram that the responder does not take goes on below and is routed like any
    // other.
    if (destination.port == kDnsPort && dns_.onQuery(application, destination, datagram.payload))
        return;

    UdpDestination where{destination, std::nullopt, dataplane::RouteDecision::Socks};
    dataplane::RouteTarget target;
    if (dataplane::isFakeAddress(destination.address)) {
        where.name = fakeIps_.nameFor(destination.address);
        if (!where.name) {
            refuse(packet); // an address from an earlier run, or recycled: there is nothing to reach
            return;
        }
        target.name = where.name;
    } else {
        target.address = destination.address;
    }
    where.route = dataplane::decideRoute(settings_.rules, target);
    // Only a destination given by address can be checked here; a fake one has just a name in
    // target.
    if (where.route == dataplane::RouteDecision::Direct && target.address &&
        !markedSocketMayReach(settings_, *target.address)) {
        refuse(packet); // it would come straight back into the adapter: see markedSocketMayReach
        return;
    }
    if (where.route == dataplane::RouteDecision::Socks && loop_.now() < line_.refusesUdpUntil) {
        // The line carries TCP only, or named a relay the engine refuses: the application should turn
        // to TCP at once, and the line is not asked again for every datagram.
        refuse(packet);
        return;
    }
    if (UdpSession* session = sessionFor(application))
        session->send(where, datagram.payload);
}

UdpSession* UdpRelay::sessionFor(Endpoint application) {
    if (const auto found = sessions_.find(application); found != sessions_.end()) {
        // splice relinks the node without invalidating iterators, so the one stored in the map
        // stays good.
        recency_.splice(recency_.begin(), recency_, found->second);
        return recency_.front().get();
    }
    // The rate first: a datagram beyond it must not close anyone's session for nothing.
    if (!creations_.take(loop_.now()))
        return nullptr;
    if (sessions_.size() >= limits_.maximumSessions && !makeRoom())
        return nullptr;
    UdpSessionContext context{loop_,          settings_,   write_,        resolver_,
                              receiveBuffer_, sendBuffer_, packetBuffer_, line_};
    recency_.push_front(std::make_shared<UdpSession>(context, application));
    sessions_.emplace(application, recency_.begin());
    scheduleSweep();
    return recency_.front().get();
}

// Closes the session a new one may replace, if there is one (see the class comment).
bool UdpRelay::makeRoom() {
    auto victim =
        std::find_if(recency_.rbegin(), recency_.rend(),
                     [](const std::shared_ptr<UdpSession>& session) { return !session->answered(); });
    if (victim == recency_.rend()) {
        victim = recency_.rbegin();
        // If every session was answered and the oldest was active 20 s ago, the default 30 s
        // protection keeps it and the new datagram is dropped.
        if (loop_.now() - (*victim)->lastActivity() < limits_.protectedFor)
            return false;
    }
    // The map entry goes first, while the session that supplies its key still exists.
    sessions_.erase((*victim)->application());
    // A reverse iterator's base is one element past it, so the base of the next one is the victim
    // itself.
    recency_.erase(std::next(victim).base());
    return true;
}

void UdpRelay::refuse(const dataplane::Ipv4Packet& packet) {
    // The addresses are swapped, so the error appears to come from the destination the application
    // addressed.
    buildPortUnreachable(packetBuffer_, packet.destination, packet.source, packet.header, packet.payload);
    write_(packetBuffer_);
}

void UdpRelay::scheduleSweep() {
    if (sweepTimer_ != 0)
        return;
    // By default min(60 s, 10 s) / 4 gives 2.5 s, so an unanswered session closes roughly 10 to
    // 12.5 s after its last activity. The floor stops tiny limits from spinning the loop.
    const auto period = std::max<std::chrono::steady_clock::duration>(
        std::min(limits_.idleTimeout, limits_.unansweredIdleTimeout) / 4, 250ms);
    sweepTimer_ = loop_.runAfter(period, [this] {
        // Cleared first, or scheduleSweep would take the fired timer for a pending one and never
        // arm another.
        sweepTimer_ = 0;
        sweepIdleSessions();
        if (!sessions_.empty())
            scheduleSweep();
    });
}

void UdpRelay::sweepIdleSessions() {
    const auto now = loop_.now();
    // The whole list is walked, since a young answered session may sit behind an expired
    // unanswered one and the reverse.
    for (auto session = recency_.begin(); session != recency_.end();) {
        const auto timeout = (*session)->answered()
                                 ? limits_.idleTimeout
                                 : std::min(limits_.idleTimeout, limits_.unansweredIdleTimeout);
        if ((*session)->lastActivity() > now - timeout) {
            ++session;
            continue;
        }
        sessions_.erase((*session)->application());
        session = recency_.erase(session);
    }
}

} // namespace forwarding
