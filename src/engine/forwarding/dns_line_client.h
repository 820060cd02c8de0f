#pragma once

#include "event_loop.h"
#include "forwarding_settings.h"
#include "socks5_connector.h"

#include "wire_bytes.h"

#include <functional>
#include <memory>

namespace forwarding {

// The questions the engine does not answer itself, carried to the configured resolver through the
// line: DNS over TCP (RFC 7766) inside a SOCKS CONNECT to dns-server port 53, so that they leave from
// the line's address like all other traffic and never from the machine's own. One connection, opened
// when first needed, carries every query in turn; each reply is handed to `replied` as it comes, for
// the caller to match to its query. What it holds is bounded whatever the peers do: queries beyond
// kMostUnsent bytes waiting to be written are refused, a line that does not connect within a few
// seconds or leaves queries unanswered for long is closed, and so is a connection idle for long.
// Queries lost with a closed connection are asked again by their applications.
class DnsLineClient {
public:
    using Replied = std::function<void(dataplane::MutableByteView reply)>;
    static constexpr std::size_t kMostUnsent = 64 * 1024;

    DnsLineClient(EventLoop& loop, const ForwardingSettings& settings, Replied replied);
    ~DnsLineClient();
    DnsLineClient(const DnsLineClient&) = delete;
    DnsLineClient& operator=(const DnsLineClient&) = delete;

    // False when the query cannot be carried now: no resolver configured, a message DNS over TCP
    // cannot frame, or too much already waiting to be written.
    bool send(dataplane::ByteView message);

private:
    void open();
    void onConnected(Outbound outbound);
    void onEvents(std::uint32_t events);
    bool flush();
    bool receive();
    void updateInterest();
    void scheduleCheck();
    void check();
    void close();

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    Replied replied_;
    std::unique_ptr<Socks5Connector> connector_;
    EventLoop::Clock::time_point connectStarted_;
    int fd_ = -1;
    std::uint32_t interest_ = 0;
    dataplane::Bytes unsent_;
    dataplane::Bytes received_;
    dataplane::Bytes readBuffer_;
    std::size_t unanswered_ = 0;
    EventLoop::Clock::time_point lastReply_; // or the first query of those unanswered
    EventLoop::Clock::time_point lastActivity_;
    EventLoop::TimerId checkTimer_ = 0;
};

} // namespace forwarding
