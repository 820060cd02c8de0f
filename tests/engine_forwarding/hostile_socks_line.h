#pragma once

#include "ipv4_address.h"

#include <atomic>
#include <thread>
#include <vector>

// A SOCKS5 server that logs anyone in and then answers UDP ASSOCIATE as it is told: with a relay
// address of its choosing (which it never serves), with "command not supported" as servers that carry
// TCP only do, or by closing or resetting the connection. It counts the UDP ASSOCIATE requests it got.
// It serves a listening socket the caller made (in whatever namespace), on a thread of its own, one
// client at a time; the connections it answered with a relay stay open until it is destroyed.
class HostileSocksLine {
public:
    enum class Answer { Relay, CommandNotSupported, Close, Reset };

    HostileSocksLine(int listeningFd, Answer answer, dataplane::Endpoint relay = {});
    ~HostileSocksLine();
    HostileSocksLine(const HostileSocksLine&) = delete;
    HostileSocksLine& operator=(const HostileSocksLine&) = delete;

    int associateRequests() const { return associateRequests_.load(); }

private:
    void serve();
    void answerClient(int fd);

    int listeningFd_;
    Answer answer_;
    dataplane::Endpoint relay_;
    int wake_ = -1;
    std::atomic<int> associateRequests_ = 0;
    std::vector<int> held_;
    std::thread thread_;
};
