#include "data_plane.h"

#include "adapter_offload.h"
#include "adapter_packet.h"
#include "event_loop.h"
#include "icmp_echo_relay.h"
#include "ipv6_refusal.h"
#include "packet_writer.h"
#include "tcp_listener.h"
#include "tcp_nat.h"
#include "udp_relay.h"

#include "fake_ip_pool.h"
#include "nat_table.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace forwarding {

using namespace dataplane;

namespace {

// Packets read per readiness event before the loop turns to the sockets; the adapter stays readable
// and is read again in the next round.
constexpr int kPacketsPerEvent = 256;

// Every relayed connection holds two descriptors; the usual soft limit of 1024 would cap the engine
// at a few hundred connections while the hard limit allows far more.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

struct DataPlane::Running {
    Running(EventLoop& loop, int adapterFd, ForwardingSettings settings)
        : loop(loop), adapterFd(adapterFd), settings(std::move(settings)) {}

    ~Running() {
        if (watching)
            loop.unwatch(adapterFd);
    }

    // A full adapter queue drops the packet, as a router would; the loop never waits for it.
    void write(ByteView packet) {
        if (!offload) {
            [[maybe_unused]] const ssize_t written = ::write(adapterFd, packet.data(), packet.size());
            return;
        }
        if (packet.data() == buffer.data() + kOffloadHeaderSize) {
            // The packet just read, rewritten in place: back behind the header it came with, whose
            // segmentation and partial checksum still describe it.
            [[maybe_unused]] const ssize_t written =
                ::write(adapterFd, buffer.data(), kOffloadHeaderSize + packet.size());
            return;
        }
        // A packet of our own, checksums complete: an empty header, no copy.
        static constexpr std::array<std::uint8_t, kOffloadHeaderSize> plain{};
        iovec parts[2] = {{const_cast<std::uint8_t*>(plain.data()), plain.size()},
                          {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
        [[maybe_unused]] const ssize_t written = ::writev(adapterFd, parts, 2);
    }

    void onAdapterReadable() {
        // The packet always starts behind room for the header, whether the adapter sends one or not.
        std::uint8_t* const into = offload ? buffer.data() : buffer.data() + kOffloadHeaderSize;
        const std::size_t room = buffer.size() - std::size_t(into - buffer.data());
        const std::size_t headerSize = offload ? kOffloadHeaderSize : 0;
        for (int i = 0; i < kPacketsPerEvent; ++i) {
            const ssize_t size = ::read(adapterFd, into, room);
            if (size < 0) {
                if (errno == EINTR)
                    continue;
                return; // EAGAIN: drained; anything else: the adapter is going away with the engine
            }
            if (size == 0)
                return;
            if (std::size_t(size) <= headerSize)
                continue;
            const MutableByteView packet(buffer.data() + kOffloadHeaderSize, std::size_t(size) - headerSize);
            TransportChecksum checksum = TransportChecksum::complete;
            if (offload) {
                switch (prepareOffloadedPacket(readOffloadHeader(buffer), packet)) {
                case OffloadedPacket::plain:
                    break;
                case OffloadedPacket::partialTcp:
                    checksum = TransportChecksum::partial;
                    break;
                case OffloadedPacket::drop:
                    continue;
                }
            }
            dispatch(packet, checksum);
        }
    }

    void dispatch(MutableByteView packet, TransportChecksum checksum) {
        AdapterPacket parsed = classifyAdapterPacket(packet);
        if (const TcpPacket* tcp = std::get_if<TcpPacket>(&parsed)) {
            tcpNat->onPacket(packet, *tcp, checksum);
        } else if (const UdpPacket* udp = std::get_if<UdpPacket>(&parsed)) {
            udpRelay->onDatagram(udp->ip, udp->udp);
        } else if (const EchoRequestPacket* echo = std::get_if<EchoRequestPacket>(&parsed)) {
            icmpEchoRelay->onEchoRequest(echo->ip, echo->icmp);
        } else if (std::holds_alternative<Ipv6Packet>(parsed)) {
            if (const std::optional<Bytes> refusal = refuseIpv6Packet(packet))
                write(*refusal);
        }
    }

    EventLoop& loop;
    int adapterFd;
    ForwardingSettings settings;
    // Whether every packet read and written carries an offload header (TunAdapter opens it so).
    bool offload = false;
    // The largest packet the adapter can hand over behind its header, read into one buffer for the
    // thread's lifetime.
    std::array<std::uint8_t, kOffloadHeaderSize + 65535> buffer{};
    FakeIpPool fakeIps;
    NatTable natTable;
    std::unique_ptr<TcpListener> tcpListener;
    std::unique_ptr<TcpNat> tcpNat;
    std::unique_ptr<UdpRelay> udpRelay;
    std::unique_ptr<IcmpEchoRelay> icmpEchoRelay;
    bool watching = false;
};

DataPlane::DataPlane() = default;

DataPlane::Started DataPlane::start(int adapterFd, ForwardingSettings settings) {
    std::unique_ptr<DataPlane> dataPlane(new DataPlane());
    dataPlane->loop_ = std::make_unique<EventLoop>();
    EventLoop& loop = *dataPlane->loop_;
    if (!loop.valid())
        return {nullptr, "cannot create the data plane's event loop"};
    const int flags = fcntl(adapterFd, F_GETFL);
    if (flags < 0 || fcntl(adapterFd, F_SETFL, flags | O_NONBLOCK) != 0)
        return {nullptr, "the adapter's descriptor cannot be used"};
    raiseDescriptorLimit();

    dataPlane->running_ = std::make_unique<Running>(loop, adapterFd, std::move(settings));
    Running& running = *dataPlane->running_;
    running.offload = adapterHasOffloadHeader(adapterFd);
    TcpListener::Opened opened = TcpListener::open(loop, running.settings, running.fakeIps, running.natTable);
    if (!opened.listener)
        return {nullptr, opened.error};
    running.tcpListener = std::move(opened.listener);
    PacketWriter write = [&running](ByteView packet) { running.write(packet); };
    running.tcpNat =
        std::make_unique<TcpNat>(running.natTable, running.fakeIps, running.tcpListener->endpoint(),
                                 running.settings.portalAddress, write);
    running.udpRelay = std::make_unique<UdpRelay>(loop, running.settings, running.fakeIps, write);
    running.icmpEchoRelay = std::make_unique<IcmpEchoRelay>(loop, running.settings, write);
    running.watching =
        loop.watch(adapterFd, EPOLLIN, [&running](std::uint32_t) { running.onAdapterReadable(); });
    if (!running.watching)
        return {nullptr, "cannot watch the adapter"};

    dataPlane->thread_ = std::thread([&loop] { loop.run(); });
    return {std::move(dataPlane), {}};
}

DataPlane::~DataPlane() {
    if (loop_)
        loop_->stop();
    if (thread_.joinable())
        thread_.join();
    // The loop no longer runs: its sockets close here, on the caller's thread.
    running_.reset();
}

} // namespace forwarding
