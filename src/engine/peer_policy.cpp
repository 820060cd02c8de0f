/*
 * Matches a peer against the policy: uid or group suffices, and once either is set root gets no
 * exception.
 */
#include "peer_policy.h"

bool isPeerAllowed(const PeerPolicy& policy, const PeerCredentials& peer) {
    if (!policy.uid && !policy.gid)
        return peer.uid == 0;
    if (policy.uid && peer.uid == *policy.uid)
        return true;
    if (policy.gid && (peer.gid == *policy.gid || peer.groups.contains(*policy.gid)))
        return true;
    return false;
}
