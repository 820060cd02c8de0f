#pragma once

#include <QString>

#include <optional>

struct InheritedListenSocket {
    std::optional<int> fd; // set when the service manager passed the channel's socket
    QString error;         // it passed something this engine cannot serve
};

// The listening socket a service manager passed by socket activation (LISTEN_PID naming this process,
// LISTEN_FDS = 1, the socket at descriptor 3): a Unix stream socket that is already listening. The
// variables are removed, so that no program the engine runs takes them for its own.
InheritedListenSocket takeInheritedListenSocket();
