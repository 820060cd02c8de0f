#pragma once

#include "peer_credentials.h"

#include <optional>
#include <sys/types.h>

// Who may use the engine. With neither set, only root.
struct PeerPolicy {
    std::optional<uid_t> uid;
    std::optional<gid_t> gid; // the peer's primary group or one of its supplementary groups
};

bool isPeerAllowed(const PeerPolicy& policy, const PeerCredentials& peer);
