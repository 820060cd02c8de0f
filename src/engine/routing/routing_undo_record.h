#pragma once

#include "system_command.h"

#include <QStringList>

#include <optional>

namespace routing {

// The commands that take out what the engine adds, read from the state file as fixed records: an ip
// rule of the engine's priority range in one of the shapes the engine makes, the default route of one
// of its tables, the adapter's IPv6 address, one of its nft tables. Every key may appear once and every
// value is checked, and the command that runs is rebuilt from the record, never taken from the file,
// so a forged file cannot smuggle in a second `priority` or anything else ip would act on.
//
// Returns the rebuilt argument list, or nothing when the arguments are no such record.
std::optional<QStringList> rebuildUndoArguments(SystemProgram program, const QStringList& arguments);

} // namespace routing
