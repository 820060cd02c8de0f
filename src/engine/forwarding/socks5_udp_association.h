#pragma once

#include "event_loop.h"
#include "forwarding_settings.h"
#include "wire_bytes.h"

#include <functional>
#include <string>

namespace forwarding {

// One SOCKS5 UDP association with the line (RFC 1928 §7, login by RFC 1929): a TCP control connection
// that asks for UDP ASSOCIATE, then a UDP socket that exchanges datagrams with the relay address the
// server named. Both sockets are marked, so they go around the adapter. The association lives as long
// as its control connection: when the server closes it, or the setup fails or stalls, `closed` runs.
//
// The relay address in the server's reply is the line's word about where the root engine should send
// the application's datagrams, so it is not taken as it stands: only the line's own address is
// accepted (0.0.0.0 stands for it), with a port other than 0. Any other address - loopback, where a
// local service would receive the datagrams; the adapter's network or the fake range, where every
// datagram would come back into the adapter and open a new association; multicast, broadcast - ends
// the setup with relayRefused() set, and nothing is sent.
class Socks5UdpAssociation {
public:
    struct Callbacks {
        std::function<void()> ready;
        // A datagram from the relay, SOCKS header included; borrowed for the call.
        std::function<void(dataplane::ByteView datagram)> datagram;
        // The association is over; the owner may destroy it from inside this call.
        std::function<void(const std::string& reason)> closed;
    };

    // receiveBuffer is shared by everything on the loop thread; datagrams larger than the settings'
    // datagramBufferSize (plus the SOCKS header) are dropped.
    Socks5UdpAssociation(EventLoop& loop, const ForwardingSettings& settings, dataplane::Bytes& receiveBuffer,
                         Callbacks callbacks);
    ~Socks5UdpAssociation();
    Socks5UdpAssociation(const Socks5UdpAssociation&) = delete;
    Socks5UdpAssociation& operator=(const Socks5UdpAssociation&) = delete;

    // Opens the control connection; false (and no callback) when not even that is possible.
    bool start();
    bool isReady() const { return stage_ == Stage::Ready; }
    // Whether the line logged us in and then refused UDP ASSOCIATE (with an error reply, or by closing
    // or resetting the connection): a line that carries TCP only.
    bool refusedByLine() const { return refusedByLine_; }
    // Whether the line named a relay address the engine does not send to (see above).
    bool relayRefused() const { return relayRefused_; }
    // One datagram with its SOCKS header to the relay. False when it was dropped: not ready yet, or the
    // socket's buffer is full (a flood is dropped here rather than queued).
    bool send(dataplane::ByteView datagram);

private:
    enum class Stage { Connecting, MethodChoice, PasswordReply, AssociateReply, Ready, Closed };

    void onControlEvent(std::uint32_t events);
    void onRelayReadable();
    bool sendControl(dataplane::ByteView bytes);
    // Reads what the server sent; false when the connection is over or the server broke the protocol.
    bool readControl();
    bool advance(); // false when the association failed (close already called)
    bool openRelaySocket();
    bool acceptsRelay(dataplane::Endpoint relay) const;
    void close(const std::string& reason);

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    dataplane::Bytes& receiveBuffer_;
    Callbacks callbacks_;
    Stage stage_ = Stage::Connecting;
    int controlFd_ = -1;
    int relayFd_ = -1;
    dataplane::Bytes received_;
    EventLoop::TimerId setupTimer_ = 0;
    bool refusedByLine_ = false;
    bool relayRefused_ = false;
};

} // namespace forwarding
