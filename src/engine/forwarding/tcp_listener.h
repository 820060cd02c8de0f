#pragma once

#include "accepted_connection.h"
#include "event_loop.h"
#include "forwarding_settings.h"

#include "fake_ip_pool.h"
#include "nat_table.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace forwarding {

// The kernel's end of every TCP connection: a listener on the adapter's address, whose peers are the
// NAT's portal address P:n. Each accepted socket gets its original destination from the NAT table,
// its route from the rules, and lives as a session until both sides are done; then its NAT entry
// enters the grace period.
class TcpListener {
public:
    struct Opened {
        std::unique_ptr<TcpListener> listener;
        std::string error;
    };

    static Opened open(EventLoop& loop, const ForwardingSettings& settings, dataplane::FakeIpPool& fakeIps,
                       dataplane::NatTable& natTable);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // A:L, where the NAT sends the connections.
    dataplane::Endpoint endpoint() const { return endpoint_; }
    std::size_t connectionCount() const { return connections_.size(); }

private:
    TcpListener(EventLoop& loop, const ForwardingSettings& settings, dataplane::FakeIpPool& fakeIps,
                dataplane::NatTable& natTable, int fd, dataplane::Endpoint endpoint);

    void onAcceptable();
    void acceptOne(int fd, dataplane::Endpoint peer);
    std::unique_ptr<AcceptedConnection> connectionFor(int fd, const dataplane::NatFlow& flow,
                                                      std::uint16_t port);
    void ended(std::uint16_t port);
    void sweep();

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    dataplane::FakeIpPool& fakeIps_;
    dataplane::NatTable& natTable_;
    int fd_;
    dataplane::Endpoint endpoint_;
    dataplane::Bytes scratch_;
    NameResolver resolver_;
    std::unordered_map<std::uint16_t, std::unique_ptr<AcceptedConnection>> connections_;
    std::unordered_set<std::uint16_t> dnsSessions_; // the ports of the DNS-over-TCP sessions among them
    EventLoop::TimerId sweepTimer_ = 0;
    EventLoop::TimerId resumeTimer_ = 0;
};

} // namespace forwarding
