#pragma once

#include "creation_rate.h"
#include "ipv4_address.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace dataplane {

// A TCP connection as the application opened it: from S:s to D:d.
struct NatFlow {
    Endpoint application;
    Endpoint destination;

    bool operator==(const NatFlow&) const = default;
};

struct NatLimits {
    std::uint16_t firstPort = 1024;
    std::uint16_t lastPort = 65535;
    // Entries held at most, whatever their state; never more than the ports in the range.
    std::size_t capacity = 16384;
    // How long an entry outlives its accepted socket when the listener's end closed first, and how
    // long a SYN that was never accepted keeps its entry. Longer than the kernel's TIME_WAIT (60 s on
    // Linux) and SYN_RECV retries (63 s), so a port is not handed to a new connection while the kernel
    // still knows the old one.
    std::chrono::steady_clock::duration gracePeriod = std::chrono::seconds(75);
    // How long an entry outlives its accepted socket when the listener's end keeps no TIME_WAIT: the
    // application closed first, or either side reset the connection. Time for the last ACK only.
    std::chrono::steady_clock::duration shortGracePeriod = std::chrono::seconds(5);
    // Once the table is half full, new entries come at most this fast (after a burst of a sixteenth of
    // the capacity), so that connections closed by their far end cannot fill the rest within their
    // grace period: 50 a second for 75 s stay far below the other half of 16,384. 0: no limit.
    double busyCreationsPerSecond = 50;
};

// The engine's NAT between the applications and its listener: connection n is P:n on the listener's
// side and the original S:s -> D:d on the application's side. Time is passed in by the caller, so
// the table holds no clock of its own.
class NatTable {
public:
    using Clock = std::chrono::steady_clock;

    explicit NatTable(NatLimits limits = {});

    // A SYN from the application. A flow whose entry is waiting for accept() or open keeps its port (a
    // retransmitted SYN); otherwise the flow gets a new port, the one free the longest. Nothing when
    // the table is full of entries still in use: the caller refuses the connection; or when new
    // entries come too fast for a busy table (throttled set): the caller drops the SYN, and the
    // application's kernel sends it again a second later.
    //
    // Every local process shares the one source address, so the table cannot give each a share.
    // No entry in use is ever taken away for a new one: a process that opens connections as fast as
    // it can only slows everyone's new connections down while the table is busy, and its own entries
    // leave within seconds unless their far end closed first.
    std::optional<std::uint16_t> portForSyn(const NatFlow& flow, Clock::time_point now,
                                            bool* throttled = nullptr);

    // Any other packet from the application: the port of the flow's latest entry, in any state, so the
    // closing handshake still passes during the grace period.
    std::optional<std::uint16_t> portFor(const NatFlow& flow) const;

    // A packet from the listener to P:n: the flow to rewrite it back to.
    std::optional<NatFlow> flowFor(std::uint16_t port) const;

    // accept() returned the peer P:n: from now on the entry lives as long as that socket. Nothing for a
    // port without an entry waiting for accept(), which the caller refuses as a stray or stale peer.
    std::optional<NatFlow> accept(std::uint16_t port);

    // The application sent a FIN on the entry's connection: if it did so before the listener's end,
    // that end closes passively and keeps no TIME_WAIT.
    void applicationFinished(std::uint16_t port);
    // The listener's end sent a FIN.
    void listenerFinished(std::uint16_t port);
    // Either side sent a RST: nothing of the connection lingers in the kernel.
    void reset(std::uint16_t port, Clock::time_point now);

    // The accepted socket is closed: the entry stays for the grace period (the short one when the
    // listener's end keeps no TIME_WAIT), then its port is free.
    void close(std::uint16_t port, Clock::time_point now);

    // Frees the ports whose entries are due. portForSyn does it on its own; a caller with idle periods
    // calls it from a timer so that lookups stop finding old flows.
    void expire(Clock::time_point now);

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    enum class State {
        AwaitingAccept, // SYN seen, not yet accepted; due gracePeriod after the last SYN
        Open,           // accepted socket alive; never due
        Closing,        // socket closed; due gracePeriod after that
    };

    struct Entry {
        NatFlow flow;
        State state = State::AwaitingAccept;
        Clock::time_point due;
        bool applicationFinishedFirst = false;
        bool listenerFinished = false;
        bool reset = false;
    };

    struct FlowHash {
        std::size_t operator()(const NatFlow& flow) const noexcept;
    };

    void setDue(std::uint16_t port, Entry& entry, Clock::time_point due);
    void clearDue(std::uint16_t port, Entry& entry);

    NatLimits limits_;
    std::size_t capacity_;
    std::unordered_map<std::uint16_t, Entry> entries_;
    std::unordered_map<NatFlow, std::uint16_t, FlowHash> portsByFlow_;
    std::deque<std::uint16_t> freePorts_; // oldest freed first
    std::set<std::pair<Clock::time_point, std::uint16_t>> dueQueue_;
    CreationRate busyCreations_;
};

} // namespace dataplane
