#pragma once

#include "s5_plugin/s5_proxy_config.h"

#include <QString>
#include <QStringList>

// What the client passes for one start, with the values its connection service uses; the text comes
// from the client's own writer, so the engine is tested against exactly what the client produces.
struct ClientConfig {
    QString tunName = QStringLiteral("VelmoProxy Manager");
    int mtu = 1400;
    QString ip = QStringLiteral("127.0.0.1");
    int port = 1080;
    QString username = QStringLiteral("velmoline");
    QString password = QStringLiteral("line secret");
    QStringList dnsServers = {QStringLiteral("8.8.8.8")};
    QStringList directRanges;
    QStringList directKeywords = {QStringLiteral("api.velmoproxy.example")};
    bool networkLock = false;
    bool allowLan = false;
};

inline QString clientConfigText(const ClientConfig& c) {
    S5ProxyConfig config;
    config.tunName = c.tunName;
    config.tunMtu = c.mtu;
    config.ip = c.ip;
    config.port = c.port;
    config.username = c.username;
    config.password = c.password;
    config.dnsServers = c.dnsServers;
    config.directIpRanges = c.directRanges;
    config.directDomainKeywords = c.directKeywords;
    config.networkLock = c.networkLock;
    config.allowLan = c.allowLan;
    return s5ConfigText(config);
}
