/*
 * Builds a connection record and hashes it over the same four fields that equality compares, so
 * equal units hash alike.
 */
#include "models/line/connection_unit.h"

#include <utility>

ConnectionUnit::ConnectionUnit(QString ip, qint64 port, QString username, QString password)
    : ip(std::move(ip)), port(port), username(std::move(username)), password(std::move(password)) {}

size_t qHash(const ConnectionUnit& unit, size_t seed) noexcept {
    return qHashMulti(seed, unit.ip, unit.port, unit.username, unit.password);
}
