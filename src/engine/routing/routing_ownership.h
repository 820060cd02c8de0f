#pragma once

#include <QString>

#include <memory>

namespace routing {

// One engine's claim on the routing of its network namespace: the rule priority range, the tables and
// the nft tables of routing_constants.h. Only the process that holds the claim adds to them, takes
// leftovers out of them or sweeps them, so a second engine (another socket, another state folder) or a
// cleanup run while an engine is up cannot pull the running tunnel's rules from under it. Whatever the
// engine keeps in the namespace's firewall later belongs under the same claim.
//
// The claim is an flock on a file in lockDir named after the network namespace, held for as long as the
// object lives; the kernel drops it when the process ends, however it ends, so a crashed engine never
// blocks the next one. The folder is the same whatever the state folder is.
class RoutingOwnership {
public:
    // Without the ownership, either holder or error says why.
    struct Claim {
        std::unique_ptr<RoutingOwnership> ownership;
        QString holder; // a live process holds the claim: "another engine (process 4242)"
        QString error;  // the claim could not be tried (the folder, the file)
    };

    static Claim claim(const QString& lockDir);
    ~RoutingOwnership();

    RoutingOwnership(const RoutingOwnership&) = delete;
    RoutingOwnership& operator=(const RoutingOwnership&) = delete;

private:
    RoutingOwnership(int fd, QString path);

    int fd_;
    QString path_;
};

// The lock file of this network namespace in lockDir.
QString routingLockPath(const QString& lockDir);

} // namespace routing
