#pragma once

#include "forwarding_settings.h"

#include <memory>
#include <string>
#include <thread>

namespace forwarding {

class EventLoop;

// Carries the packets of one adapter on a thread of its own: TCP through the kernel-stack NAT, UDP,
// DNS with fake addresses, ICMP echo, and the refusal of IPv6. Destroying it stops the thread and
// closes every socket it opened; the adapter's descriptor stays its owner's.
class DataPlane {
public:
    struct Started {
        std::unique_ptr<DataPlane> dataPlane;
        std::string error; // empty when started
    };

    static Started start(int adapterFd, ForwardingSettings settings);
    ~DataPlane();

    DataPlane(const DataPlane&) = delete;
    DataPlane& operator=(const DataPlane&) = delete;

private:
    DataPlane();

    struct Running; // everything the loop drives; destroyed after the thread has ended

    std::unique_ptr<EventLoop> loop_;
    std::thread thread_;
    std::unique_ptr<Running> running_;
};

} // namespace forwarding
