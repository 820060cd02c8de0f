#pragma once

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

#include <functional>

// One resource link as read from pasted text: where the SOCKS5 proxy is and how to log in to it.
struct ConnectionUnit {
    // The host part of the link; in practice a dotted IPv4 address, but not checked when read.
    QString ip;
    // As written in the link: not range-checked, so a port above 65535 is kept.
    qint64 port = 0;
    QString username;
    QString password;

    ConnectionUnit() = default;
    ConnectionUnit(QString ip, qint64 port, QString username, QString password);

    friend bool operator==(const ConnectionUnit&, const ConnectionUnit&) = default;
};

size_t qHash(const ConnectionUnit& unit, size_t seed = 0) noexcept;

template <> struct std::hash<ConnectionUnit> {
    size_t operator()(const ConnectionUnit& unit) const noexcept { return qHash(unit); }
};
