/*
 * Sets an interface's alias with one rtnetlink request and waits for the kernel's acknowledgement.
 * The request is built in a fixed buffer, sent over a socket opened for this call alone, and the
 * answer is turned into an error text or an empty string.
 */
#include "interface_alias.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString failure(int code) {
    return QStringLiteral("cannot set the adapter's alias: %1")
        .arg(QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

QString setInterfaceAlias(int interfaceIndex, const QString& alias) {
    const QByteArray text = alias.toUtf8();
    // The limit counts UTF-8 bytes, not characters, and also keeps the copy below within the
    // attribute buffer.
    if (text.size() >= IFALIASZ)
        return QStringLiteral("cannot set the adapter's alias: longer than %1 bytes").arg(IFALIASZ - 1);

    struct {
        nlmsghdr header;
        ifinfomsg link;
        char attributes[RTA_SPACE(IFALIASZ)];
    } message{};
    message.header.nlmsg_type = RTM_NEWLINK;
    // NLM_F_ACK makes the kernel answer on success too; without it the recv below would have
    // nothing to wait for.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    message.header.nlmsg_seq = 1;
    message.link.ifi_family = AF_UNSPEC;
    message.link.ifi_index = interfaceIndex;
    auto* attribute = reinterpret_cast<rtattr*>(message.attributes);
    attribute->rta_type = IFLA_IFALIAS;
    attribute->rta_len = RTA_LENGTH(text.size());
    std::memcpy(RTA_DATA(attribute), text.constData(), size_t(text.size()));
    // Only the used part of the buffer is sent. A 5-byte alias gives rta_len 9 (4 bytes of header
    // and the text), padded to 12, so the message is 16 + 16 + 12 = 44 bytes.
    message.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_ALIGN(attribute->rta_len);

    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return failure(errno);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) < 0) {
        // Saved first, since close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return failure(code);
    }
    // The acknowledgement is an NLMSG_ERROR whose code is 0 on success.
    alignas(nlmsghdr) char reply[512];
    ssize_t received;
    do {
        received = ::recv(fd, reply, sizeof(reply), 0);
    } while (received < 0 && errno == EINTR);
    const int code = errno;
    ::close(fd);
    if (received < 0)
        return failure(code);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (!NLMSG_OK(header, size_t(received)) || header->nlmsg_type != NLMSG_ERROR)
        return QStringLiteral("cannot set the adapter's alias: unexpected answer from the kernel");
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    // The kernel reports a negative errno value, so -1 becomes 1 (EPERM) for strerror.
    return error->error == 0 ? QString() : failure(-error->error);
}
