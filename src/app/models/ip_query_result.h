#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The data of "/ip/getIpAddressAndRegion": where the API sees the caller's public address.
struct IpQueryResult {
    std::optional<QString> ipAddress;
    std::optional<QString> region;
    // True when the address lies in the region where the service is not offered.
    std::optional<bool> isMainland;

    // A member that is missing, null or of another type than expected reads as absent: absent values
    // make the lookup block the client, which is the safe side when the API says something unexpected.
    static IpQueryResult fromJson(const QJsonObject& json);
};
