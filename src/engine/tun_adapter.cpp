#include "tun_adapter.h"

#include "adapter_offload.h"
#include "interface_alias.h"
#include "interface_name.h"
#include "interface_setup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Partial checksums and IPv4 TCP segmentation: the data plane rewrites IPv4 TCP in place and finishes
// other checksums itself. IPv6 is only refused, so its TCP is better cut by the kernel.
constexpr unsigned long kOffloads = TUN_F_CSUM | TUN_F_TSO4;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

TunAdapter::Created TunAdapter::create(const TunSettings& tun, const QString& busyName) {
    QString name = linuxInterfaceName(tun.name);
    if (name == busyName)
        name = alternateInterfaceName(tun.name);
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {nullptr, QStringLiteral("cannot open /dev/net/tun: %1").arg(systemError(errno))};

    ifreq request{};
    const QByteArray nativeName = name.toLatin1();
    std::memcpy(request.ifr_name, nativeName.constData(), size_t(nativeName.size()));
    // With a virtio_net_hdr before every packet the kernel can hand TCP over in segments of up to
    // 64 KiB and take them back so, instead of one read and one write per MTU-sized packet.
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL | IFF_VNET_HDR;
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EBUSY || code == EEXIST)
            return {nullptr, QStringLiteral("an interface named %1 already exists").arg(name)};
        return {nullptr, QStringLiteral("cannot create the adapter %1: %2").arg(name, systemError(code))};
    }
    // Without offload (an old kernel) the header stays, empty, and packets are cut to the MTU.
    int headerSize = int(forwarding::kOffloadHeaderSize);
    if (::ioctl(fd, TUNSETVNETHDRSZ, &headerSize) == 0)
        ::ioctl(fd, TUNSETOFFLOAD, kOffloads);
    const int index = int(::if_nametoindex(nativeName.constData()));
    // From here on the destructor closes the descriptor, which removes the interface again.
    std::unique_ptr<TunAdapter> adapter(new TunAdapter(fd, name, index));
    if (index == 0)
        return {nullptr, QStringLiteral("the adapter %1 vanished while it was set up").arg(name)};
    QString error = configureInterface(name, tun);
    if (error.isEmpty())
        error = setInterfaceAlias(index, tun.name);
    if (!error.isEmpty())
        return {nullptr, error};
    return {std::move(adapter), {}};
}

TunAdapter::TunAdapter(int fd, QString interfaceName, int interfaceIndex)
    : fd_(fd), interfaceName_(std::move(interfaceName)), interfaceIndex_(interfaceIndex) {}

TunAdapter::~TunAdapter() {
    ::close(fd_);
}

bool TunAdapter::exists() const {
    return interfaceIndex_ != 0 &&
           int(::if_nametoindex(interfaceName_.toLatin1().constData())) == interfaceIndex_;
}
