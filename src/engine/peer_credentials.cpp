#include "peer_credentials.h"

#include <cerrno>
#include <sys/socket.h>

std::optional<PeerCredentials> readPeerCredentials(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials))
        return std::nullopt;
    PeerCredentials peer{credentials.pid, credentials.uid, credentials.gid, {}};

    // SO_PEERGROUPS (Linux 4.13) gives the supplementary groups as of connect time, so a reused pid
    // cannot lend the peer someone else's groups as /proc/<pid>/status could.
    QList<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t bytes = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            peer.groups = groups;
            return peer;
        }
        if (errno != ERANGE)
            return std::nullopt;
        groups.resize(bytes / sizeof(gid_t));
    }
    return std::nullopt;
}
