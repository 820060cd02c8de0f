#pragma once

#include <QString>

// The distribution channel a build of the client belongs to. Its name goes into the "channelName"
// header and into the version query, so the API offers each system its own build.
enum class Channel {
    windows,
    // Not `linux`: GNU mode defines that name as a macro.
    linuxDesktop,
};

inline QString channelName(Channel channel) {
    switch (channel) {
    case Channel::windows:
        return QStringLiteral("Windows");
    case Channel::linuxDesktop:
        return QStringLiteral("Linux");
    }
    return {};
}
