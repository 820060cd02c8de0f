#pragma once

#include "engine_config.h"

#include <QString>

#include <memory>

// A TUN interface (IP packets behind a virtio_net_hdr, IFF_TUN | IFF_NO_PI | IFF_VNET_HDR, with TCP
// segmentation offload for IPv4) that lives as long as this
// object holds its file descriptor: closing it, or the engine dying, removes the interface, so no
// adapter outlives the engine. Deleting the interface from outside (`ip link del`) leaves the
// descriptor detached, which exists() reports.
class TunAdapter {
public:
    struct Created {
        std::unique_ptr<TunAdapter> adapter;
        QString error; // empty when the adapter is up
    };

    // Creates the interface under a Linux-valid name derived from tun.name, sets its address, netmask,
    // peer and MTU, names it tun.name as its alias and brings it up. It never takes over an existing
    // interface of the same name. When that name is busyName (held by the adapter this one replaces),
    // it takes the alternate name instead.
    static Created create(const TunSettings& tun, const QString& busyName = {});

    ~TunAdapter();
    TunAdapter(const TunAdapter&) = delete;
    TunAdapter& operator=(const TunAdapter&) = delete;

    const QString& interfaceName() const { return interfaceName_; }
    int interfaceIndex() const { return interfaceIndex_; }
    // Packets are read from and written to this descriptor (non-blocking), each behind its header.
    int fd() const { return fd_; }

    // Asks the kernel each time: an interface of our name with our index is still there.
    bool exists() const;

private:
    TunAdapter(int fd, QString interfaceName, int interfaceIndex);

    int fd_;
    QString interfaceName_;
    int interfaceIndex_;
};
