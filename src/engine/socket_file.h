#pragma once

#include "peer_policy.h"

#include <QString>

// Makes the path free for a new listening socket. A socket file that nobody serves any more (left by a
// crashed run) is removed; a live one, or anything that is not a socket, is left alone and reported.
// Creates the folder (mode 0755) when it is missing. Returns an error text, empty on success.
QString prepareSocketPath(const QString& path);

// Lets exactly the allowed user and group reach the socket: owner the allowed user (else ours), group
// the allowed group (else ours), mode 0600 or, with a group, 0660. The peer check on every connection
// stays the real gate; this keeps everyone else from even connecting. Returns an error text.
QString restrictSocketFile(const QString& path, const PeerPolicy& allowed);
