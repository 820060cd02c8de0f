#pragma once

#include "event_loop.h"
#include "forwarding_settings.h"
#include "name_resolver.h"
#include "packet_writer.h"
#include "route_rules.h"
#include "socks5_address.h"
#include "socks5_udp_association.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace forwarding {

// What the relay learnt about the line, shared by its sessions.
struct UdpLineStatus {
    // Until then the line is known to refuse UDP ASSOCIATE (it carries TCP only): datagrams for it are
    // answered with port unreachable at once, and the line is not asked again for each of them.
    EventLoop::Clock::time_point refusesUdpUntil{};
    // How long the line is not asked again after it named a relay address the engine refuses; doubled
    // at each such refusal up to a bound, cleared once an association is set up. One hostile answer
    // thus costs one association attempt, not one per datagram or per application socket.
    EventLoop::Clock::duration relayRefusalBackoff{};
    // After such a refusal, once the back-off is over, one session asks the line again; the others
    // are refused meanwhile instead of each asking too.
    bool probing = false;
};

// What every session of the relay shares; all of it outlives the sessions.
struct UdpSessionContext {
    EventLoop& loop;
    const ForwardingSettings& settings;
    const PacketWriter& write;
    NameResolver& resolver;
    dataplane::Bytes& receiveBuffer; // one datagram at a time, on the loop thread
    dataplane::Bytes& sendBuffer;
    dataplane::Bytes& packetBuffer; // a reply as it is written into the adapter
    UdpLineStatus& line;
};

// Where one datagram of the application goes.
struct UdpDestination {
    dataplane::Endpoint used;        // the address and port the application sent to, maybe a fake one
    std::optional<std::string> name; // the name behind a fake address
    dataplane::RouteDecision route = dataplane::RouteDecision::Socks;
};

// The datagrams of one application socket (one source address and port), to every destination it
// sends to: Direct ones on a marked socket of the session's own, the rest through one SOCKS5 UDP
// association. Replies are written back into the adapter from the address the application used, so
// a reply to a datagram sent to a fake address comes from that fake address, not from the real one
// the line or the resolver found.
class UdpSession : public std::enable_shared_from_this<UdpSession> {
public:
    UdpSession(UdpSessionContext context, dataplane::Endpoint application);
    ~UdpSession();
    UdpSession(const UdpSession&) = delete;
    UdpSession& operator=(const UdpSession&) = delete;

    void send(const UdpDestination& destination, dataplane::ByteView payload);

    dataplane::Endpoint application() const { return application_; }
    EventLoop::Clock::time_point lastActivity() const { return lastActivity_; }
    // Whether anything ever came back to the application through this session.
    bool answered() const { return answered_; }

private:
    struct Target {
        dataplane::Endpoint used;
        std::optional<std::string> name;
        // A named target's real address, once known: resolved for Direct, or learnt from the first
        // reply the line relays for it.
        std::optional<dataplane::Ipv4Address> real;
        bool resolving = false;
        EventLoop::Clock::time_point lastUsed;
    };
    struct Pending {
        UdpDestination destination;
        dataplane::Bytes payload;
    };

    Target& targetFor(const UdpDestination& destination);
    void sendDirect(Target& target, dataplane::ByteView payload);
    void sendThroughLine(const Target& target, dataplane::ByteView payload);
    bool openDirectSocket();
    bool startAssociation();
    void endProbe();
    void queue(const UdpDestination& destination, dataplane::ByteView payload);
    void sendPending(dataplane::RouteDecision route);
    void onDirectReadable();
    void onLineDatagram(dataplane::ByteView datagram);
    void onResolved(const std::string& name, std::optional<dataplane::Ipv4Address> address);
    void refusePending();
    // Port unreachable to the application, as if from where it sent the datagram.
    void refuse(const UdpDestination& destination, dataplane::ByteView payload);
    // The address the application used that a reply from there answers.
    std::optional<dataplane::Endpoint> replySource(dataplane::Endpoint from);
    std::optional<dataplane::Endpoint> replySource(const dataplane::socks5::Address& from);
    void deliver(dataplane::Endpoint source, dataplane::ByteView payload);

    UdpSessionContext context_;
    dataplane::Endpoint application_;
    EventLoop::Clock::time_point lastActivity_;
    std::vector<Target> targets_;
    int directFd_ = -1;
    std::unique_ptr<Socks5UdpAssociation> association_;
    bool associationReady_ = false;
    bool probing_ = false; // this session's association is the one that asks the line again
    EventLoop::Clock::time_point lineRetryAfter_{};
    std::deque<Pending> pending_;
    std::size_t pendingBytes_ = 0;
    bool answered_ = false;
};

} // namespace forwarding
