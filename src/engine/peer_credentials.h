#pragma once

#include <QList>

#include <optional>
#include <sys/types.h>

// Who is at the other end of a connected Unix socket, as the kernel recorded it at connect time.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    QList<gid_t> groups; // supplementary groups
};

// Nothing when the kernel cannot tell (not a Unix socket, or the peer is gone).
std::optional<PeerCredentials> readPeerCredentials(int socketFd);
