#pragma once

#include <QtGlobal>

#include <chrono>

// How much of the engine the clients of the channel may hold. The engine is one root service whose
// memory is capped, and every member's tunnel dies with it, so no member of the group may grow it
// without bound or crowd the other members out.
struct ChannelLimits {
    // Connections open at once, of one peer uid and in all; a connection beyond either is closed as soon
    // as it is accepted. The client keeps one connection for its whole life.
    int connectionsPerUser = 16;
    int connections = 128;
    // Replies a client has not taken yet. Past this the engine reads no more of that client's requests
    // until the client has read its replies: it slows the client down instead of buffering for it.
    qsizetype queuedReplyBytes = 64 * 1024;
    // Start requests under way on one connection; at this many the connection is not read until one
    // of them is answered.
    int startsUnderWay = 4;
    // How long a client may hold something back: its first request after connecting, the rest of a
    // request line it began, or the reading of its replies. Then the connection is closed. A connection
    // with nothing outstanding is never closed for being quiet: the client calls on it rarely while no
    // tunnel runs, and only reconnects after a close at its next call.
    std::chrono::milliseconds stallLimit = std::chrono::minutes(2);
};
