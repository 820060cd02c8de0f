#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace routing {

enum class SystemProgram {
    Ip,  // iproute2's ip
    Nft, // nftables' nft
};

struct CommandResult {
    bool ok = false;
    QString output; // standard output, for the JSON listings
    QString error;  // why it failed (the program's own message), empty when ok
};

// Runs ip or nft from the system's own folders with an argument list and optional standard input. No
// shell is involved and the program is never looked up in PATH; the arguments are literals the engine
// has checked. Waits for the program (they answer in milliseconds).
CommandResult runSystemCommand(SystemProgram program, const QStringList& arguments,
                               const QByteArray& input = {});

// "ip" or "nft", as the program is named in commands and in the state file.
QString programName(SystemProgram program);

} // namespace routing
