#pragma once

#include "engine_config.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

struct Socks5LoginResult {
    bool accepted = false;
    QString error; // why not, for the client; never holds the credentials
};

// Greets the SOCKS5 server offering only username/password authentication (RFC 1928 method 0x02) and
// logs in (RFC 1929). Accepted only when the server takes the credentials; the whole exchange, the
// connect included, ends within the time-out.
QCoro::Task<Socks5LoginResult> checkSocks5Login(SocksSettings socks, std::chrono::milliseconds timeout);
