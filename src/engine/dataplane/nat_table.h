#pragma once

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
    // How long an entry outlives its accepted socket, and how long a SYN that was never accepted
    // keeps its entry. Longer than the kernel's TIME_WAIT (60 s on Linux) and SYN_RECV retries, so a
    // port is not handed to a new connection while the kernel still knows the old one.
    std::chrono::steady_clock::duration gracePeriod = std::chrono::seconds(120);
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
    // the table is full of entries still in use: the caller refuses the connection.
    std::optional<std::uint16_t> portForSyn(const NatFlow& flow, Clock::time_point now);

    // Any other packet from the application: the port of the flow's latest entry, in any state, so the
    // closing handshake still passes during the grace period.
    std::optional<std::uint16_t> portFor(const NatFlow& flow) const;

    // A packet from the listener to P:n: the flow to rewrite it back to.
    std::optional<NatFlow> flowFor(std::uint16_t port) const;

    // accept() returned the peer P:n: from now on the entry lives as long as that socket. Nothing for a
    // port without an entry waiting for accept(), which the caller refuses as a stray or stale peer.
    std::optional<NatFlow> accept(std::uint16_t port);

    // The accepted socket is closed: the entry stays for the grace period, then its port is free.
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
};

} // namespace dataplane
