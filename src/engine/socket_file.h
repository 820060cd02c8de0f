#pragma once

#include "peer_policy.h"

#include <QString>

// Makes the path free for a new listening socket. A socket file that nobody serves any more (left by a
// crashed run) is removed; a live one, or anything that is not a socket, is left alone and reported.
// Creates the folder (mode 0755) when it is missing. Returns an error text, empty on success.
QString prepareSocketPath(const QString& path);

struct RestrictedListenSocket {
    int fd = -1;   // listening, close-on-exec; -1 on an error
    QString error; // why not
};

// A listening socket at path that exactly the allowed user and group can reach: owner the allowed user
// (else ours), group the allowed group (else ours), mode 0600 or, with a group, 0660. The mode is set on
// the socket's descriptor before bind creates the file, and the file is bound and handed over inside a
// private folder beside path, then moved into place, so that no step goes through a path someone else
// could swap. The peer check on every connection stays the real gate; this keeps everyone else from
// even connecting. The path must be free (prepareSocketPath).
RestrictedListenSocket listenRestricted(const QString& path, const PeerPolicy& allowed);
