#pragma once

#include <QString>

// The distribution channel a build of the client belongs to. Its name goes into the "channelName"
// header and into the version query.
enum class Channel {
    windows,
};

inline QString channelName(Channel channel) {
    switch (channel) {
    case Channel::windows:
        return QStringLiteral("Windows");
    }
    return {};
}
