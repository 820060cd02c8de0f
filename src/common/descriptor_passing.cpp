/*
 * Opens a file and sends its descriptor as control data beside ordinary bytes.
 */
#include "descriptor_passing.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

namespace descriptor_passing {

int openForHandover(const QString& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; O_NOFOLLOW refuses only a
    // link in the last path component.
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
}

qint64 sendWithDescriptor(int socketFd, QByteArrayView bytes, int fileFd) {
    // Control data on a stream socket needs at least one real byte to travel with.
    if (bytes.isEmpty() || fileFd < 0)
        return -1;
    iovec part{const_cast<char*>(bytes.data()), size_t(bytes.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fileFd, sizeof(int));
    for (;;) {
        const ssize_t sent = ::sendmsg(socketFd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // After a partial send the descriptor has already gone, so the remaining bytes must be
        // sent without it.
        return sent < 0 ? -1 : qint64(sent);
    }
}

} // namespace descriptor_passing
