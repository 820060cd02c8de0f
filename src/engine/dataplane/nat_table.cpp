/*
 * Maps TCP flows to ports and back, and returns a port to the free queue once its entry has aged
 * out. entries_ is keyed by port and holds the state, portsByFlow_ leads to a flow's newest port,
 * and dueQueue_ sorts the waiting entries by time. portForSyn creates an entry, accept takes it
 * off the clock, close puts it back on and expire removes it. An entry that is not open has
 * exactly one element in dueQueue_, which must match its due time, so the two change together.
 */
#include "nat_table.h"

#include <algorithm>

namespace dataplane {

std::size_t NatTable::FlowHash::operator()(const NatFlow& flow) const noexcept {
    const std::size_t a = std::hash<Endpoint>{}(flow.application);
    const std::size_t b = std::hash<Endpoint>{}(flow.destination);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// busyCreations_ starts as a placeholder because its burst depends on capacity_, known only once
// the range is in order. With the defaults the range holds 64,512 ports, capacity_ is 16,384 and
// the burst 1,024.
NatTable::NatTable(NatLimits limits) : limits_(limits), busyCreations_(0, 0) {
    if (limits_.lastPort < limits_.firstPort)
        std::swap(limits_.firstPort, limits_.lastPort);
    // Port 0 is no port on the wire.
    limits_.firstPort = std::max<std::uint16_t>(limits_.firstPort, 1);
    limits_.lastPort = std::max<std::uint16_t>(limits_.lastPort, 1);
    const std::size_t ports = std::size_t(limits_.lastPort) - limits_.firstPort + 1;
    capacity_ = std::min(limits_.capacity, ports);
    busyCreations_ = CreationRate(limits_.busyCreationsPerSecond, std::max(1.0, double(capacity_) / 16));
    // The counter is wider than a port: a 16-bit one would wrap from 65535 to 0 and never end the
    // loop.
    for (std::size_t port = limits_.firstPort; port <= limits_.lastPort; ++port)
        freePorts_.push_back(std::uint16_t(port));
}

std::optional<std::uint16_t> NatTable::portForSyn(const NatFlow& flow, Clock::time_point now,
                                                  bool* throttled) {
    if (throttled)
        *throttled = false;
    // Done before the lookup, so that a flow does not get back an entry already due, and a port
    // freed now can serve this SYN.
    expire(now);
    if (const auto known = portsByFlow_.find(flow); known != portsByFlow_.end()) {
        Entry& entry = entries_.at(known->second);
        if (entry.state == State::AwaitingAccept)
            setDue(known->second, entry, now + limits_.gracePeriod);
        if (entry.state != State::Closing)
            return known->second;
        // A SYN on a flow whose socket is closed opens a new connection; the old entry stays until
        // its grace period ends, on a port of its own.
    }
    if (entries_.size() >= capacity_ || freePorts_.empty())
        return std::nullopt;
    if (limits_.busyCreationsPerSecond > 0 && entries_.size() >= capacity_ / 2 && !busyCreations_.take(now)) {
        if (throttled)
            *throttled = true;
        return std::nullopt;
    }

    const std::uint16_t port = freePorts_.front();
    freePorts_.pop_front();
    Entry& entry = entries_[port];
    entry.flow = flow;
    setDue(port, entry, now + limits_.gracePeriod);
    // Takes over the lookup from a closing entry of the same flow, which flowFor still finds by
    // its own port.
    portsByFlow_[flow] = port;
    return port;
}

std::optional<std::uint16_t> NatTable::portFor(const NatFlow& flow) const {
    const auto known = portsByFlow_.find(flow);
    if (known == portsByFlow_.end())
        return std::nullopt;
    return known->second;
}

std::optional<NatFlow> NatTable::flowFor(std::uint16_t port) const {
    const auto known = entries_.find(port);
    if (known == entries_.end())
        return std::nullopt;
    return known->second.flow;
}

std::optional<NatFlow> NatTable::accept(std::uint16_t port) {
    const auto known = entries_.find(port);
    if (known == entries_.end() || known->second.state != State::AwaitingAccept)
        return std::nullopt;
    // Must precede the state change, since clearDue skips open entries: the element left in
    // dueQueue_ would later make expire remove a live connection.
    clearDue(port, known->second);
    known->second.state = State::Open;
    return known->second.flow;
}

void NatTable::applicationFinished(std::uint16_t port) {
    const auto known = entries_.find(port);
    if (known != entries_.end() && !known->second.listenerFinished)
        known->second.applicationFinishedFirst = true;
}

void NatTable::listenerFinished(std::uint16_t port) {
    if (const auto known = entries_.find(port); known != entries_.end())
        known->second.listenerFinished = true;
}

void NatTable::reset(std::uint16_t port, Clock::time_point now) {
    const auto known = entries_.find(port);
    if (known == entries_.end())
        return;
    Entry& entry = known->second;
    entry.reset = true;
    // Only ever shortens the wait. With the defaults, an entry closed at 0 s and due at 75 s moves
    // to 15 s for a RST at 10 s, but stays at 75 s for one at 72 s. Before close, the flag alone
    // is kept for close to read.
    if (entry.state == State::Closing && now + limits_.shortGracePeriod < entry.due)
        setDue(port, entry, now + limits_.shortGracePeriod);
}

void NatTable::close(std::uint16_t port, Clock::time_point now) {
    const auto known = entries_.find(port);
    if (known == entries_.end() || known->second.state == State::Closing)
        return;
    Entry& entry = known->second;
    const bool lingers = !entry.reset && !entry.applicationFinishedFirst;
    // Closing first, then setDue: an open entry has no place in the due queue to clear.
    clearDue(port, entry);
    entry.state = State::Closing;
    entry.due = now + (lingers ? limits_.gracePeriod : limits_.shortGracePeriod);
    dueQueue_.emplace(entry.due, port);
}

void NatTable::expire(Clock::time_point now) {
    while (!dueQueue_.empty() && dueQueue_.begin()->first <= now) {
        const std::uint16_t port = dueQueue_.begin()->second;
        dueQueue_.erase(dueQueue_.begin());
        const auto known = entries_.find(port);
        if (known == entries_.end())
            continue;
        // A newer connection of the same flow may own the flow's lookup by now.
        if (const auto byFlow = portsByFlow_.find(known->second.flow);
            byFlow != portsByFlow_.end() && byFlow->second == port)
            portsByFlow_.erase(byFlow);
        entries_.erase(known);
        freePorts_.push_back(port);
    }
}

void NatTable::setDue(std::uint16_t port, Entry& entry, Clock::time_point due) {
    // The old due time is part of the queue's key, so the element has to go before entry.due is
    // overwritten.
    clearDue(port, entry);
    entry.due = due;
    dueQueue_.emplace(due, port);
}

void NatTable::clearDue(std::uint16_t port, Entry& entry) {
    if (entry.state != State::Open)
        dueQueue_.erase({entry.due, port});
}

} // namespace dataplane
