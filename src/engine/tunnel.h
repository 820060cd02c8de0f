#pragma once

#include "data_plane.h"
#include "engine_config.h"
#include "machine_routing.h"
#include "tun_adapter.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

// One running tunnel: the adapter, the data plane that carries its packets and the routing that sends
// the machine's traffic into it. It is built in that order and taken down in the reverse one, so that no
// traffic is routed into an adapter nobody reads.
class Tunnel {
public:
    struct Opened {
        std::unique_ptr<Tunnel> tunnel;
        QString error; // empty when the tunnel is open; on an error nothing of it is left
    };

    // stateDir holds the record of the routing changes, for the cleanup after a crash; the caller owns
    // the routing (routing_ownership.h). With previous (a running tunnel this one is to replace), the new
    // tunnel takes an adapter name, rules, table and nft table that previous does not use, so that both
    // route at once until previous is closed; the machine-wide settings previous changed pass to the new
    // tunnel. Whatever an earlier run left in the routing the new tunnel takes is removed first; a start
    // over leftovers that will not go is refused.
    // beforeRouting is called with the adapter's name once the adapter carries packets and before the
    // machine is routed into it (the network lock lets the adapter through there); an error text from it
    // fails the open.
    using BeforeRouting = std::function<QString(const QString& interfaceName)>;
    static Opened open(const EngineConfig& config, const QString& stateDir, Tunnel* previous = nullptr,
                       const BeforeRouting& beforeRouting = {});
    // close() unless it was called.
    ~Tunnel();

    // Takes the routing out, then the data plane and the adapter. Returns what of the routing is still in
    // place (it stays recorded for the next cleanup), empty when nothing is. A second call does nothing.
    QString close();

    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    const EngineConfig& config() const { return config_; }
    const TunAdapter& adapter() const { return *adapter_; }

    // The name the client knows the tunnel by, as configured.
    const QString& name() const { return config_.tun.name; }
    // True while the adapter exists; someone may delete it from outside at any time.
    bool isUp() const { return adapter_ && adapter_->exists(); }
    // What of the tunnel's routing someone took away (rules, the table's route, the nft table), empty
    // while it is all there. The kernel is asked at most once a second: the client asks every two
    // seconds, and a flood of questions must not become a flood of ip processes.
    QString findMissingRouting() const;

private:
    Tunnel(EngineConfig config, int routingSlot);

    EngineConfig config_;
    int routingSlot_;
    std::unique_ptr<TunAdapter> adapter_;
    std::unique_ptr<forwarding::DataPlane> dataPlane_;
    std::unique_ptr<routing::MachineRouting> routing_;
    mutable QElapsedTimer routingChecked_;
    mutable QString missingRouting_;
};
