#pragma once

#include "engine_config.h"

#include <QString>
#include <QStringView>

#include <optional>

struct ConfigParseResult {
    std::optional<EngineConfig> config;
    // Empty on success. Names the line and the directive, never the line's text: a password written
    // without escaping can spill anywhere in a broken file.
    QString error;
};

// Reads the configuration text the client writes, and nothing else: the sections [Env], [General],
// [Proxy] and [Rule], each once, with exactly the directives the client uses. Empty lines are allowed;
// anything unknown, repeated, missing or out of range is an error.
//
// The Socks line carries the user name and the password without escaping, so both may hold commas.
// The user name runs from "username = " to the first ",password = ", the password from there to the
// last ",udp-over-tcp = ". A password is therefore read exactly whatever it holds; only a user name
// that itself contains ",password = " cannot be told apart, and then the login simply fails.
ConfigParseResult parseEngineConfig(QStringView text);
