#pragma once

#include "system_command.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace routing {

// How to take out one change the engine made to the machine's routing.
struct RoutingUndo {
    enum class Kind { Command, Sysctl };
    Kind kind = Kind::Command;
    SystemProgram program = SystemProgram::Ip;
    QStringList arguments; // Command: the removing command
    QString sysctlPath;    // Sysctl: the value to write back ...
    QString oldValue;      // ... and what it was before the engine changed it
};

// Makes sure the folder exists, is a real folder (no symlink) of this user, and that only this user can
// use it (mode 0700). Returns an error text, empty when it is so.
QString prepareEngineFolder(const QString& folder);

// The network namespace the engine runs in (the inode of /proc/self/ns/net): the routing belongs to it,
// so the records and the lock of one namespace are told apart from another's by this number.
quint64 networkNamespaceId();

// The record of what a running engine changed, so that a cleanup after a crash can undo it. One file
// per network namespace and routing slot in the state folder (an engine in another namespace keeps its
// own), mode 0600 in a folder of mode 0700, replaced atomically on every change.
QString routingStatePath(const QString& stateDir, int slot);

// Returns an error text, empty when the file holds exactly undos.
QString writeRoutingState(const QString& stateDir, int slot, const QList<RoutingUndo>& undos);

struct RoutingStateRead {
    QList<RoutingUndo> undos; // in the order they were recorded
    QString error;            // the file was there but is not usable; nothing of it is trusted then
};

// No file: nothing recorded. Only entries that undo something the engine itself adds are returned, each
// rebuilt from its fixed record (routing_undo_record.h); the file must belong to us and be writable by
// nobody else.
RoutingStateRead readRoutingState(const QString& stateDir, int slot);

// Returns an error text, empty when the file is gone.
QString removeRoutingState(const QString& stateDir, int slot);

// Whether the entry only takes out what the engine adds (its rule range, its tables, its nft tables, the
// sysctls it changes, the adapter's address), in exactly the form the engine writes, so a forged file
// cannot make the cleanup do anything else.
bool isEngineUndo(const RoutingUndo& undo);

} // namespace routing
