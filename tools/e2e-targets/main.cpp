/*
 * Turns the command line into one call of a server or a client and passes its result on as the
 * exit code. Server commands take a list of endpoints; client commands share a fixed positional
 * layout, with an optional SOCKS5 part at the end. Arguments that do not fit lead to the usage
 * text and exit code 2, which keeps them apart from a client's failure, 1.
 */
#include "http_target_server.h"
#include "load_clients.h"
#include "udp_echo_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// velmo-e2e-targets serve-http ENDPOINT...        (ENDPOINT: 1.2.3.4:80 or [2001:db8::1]:80)
// velmo-e2e-targets serve-udp-echo ENDPOINT
// velmo-e2e-targets fetch HOST PORT PATH [SOCKS]
// velmo-e2e-targets connect-many HOST PORT COUNT [SOCKS]
// velmo-e2e-targets hold HOST PORT COUNT [SOCKS]
// SOCKS: --socks ENDPOINT USER PASSWORD, to go through that SOCKS5 server directly.

namespace {

int usage() {
    std::fprintf(stderr, "usage: velmo-e2e-targets serve-http ENDPOINT... | serve-udp-echo ENDPOINT | "
                         "fetch HOST PORT PATH | connect-many HOST PORT COUNT | hold HOST PORT COUNT "
                         "[--socks ENDPOINT USER PASSWORD]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Writing to a connection the peer has closed then returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string& command = args[0];

    if (command == "serve-http" || command == "serve-udp-echo") {
        std::vector<Endpoint> endpoints;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::optional<Endpoint> endpoint = parseEndpoint(args[i]);
            if (!endpoint)
                return usage();
            endpoints.push_back(*endpoint);
        }
        if (endpoints.empty())
            return usage();
        // The echo server takes the first endpoint only; further ones are parsed but not used.
        return command == "serve-http" ? serveHttpTargets(endpoints) : serveUdpEcho(endpoints.front());
    }

    // Command, host, port and path or count make 4; --socks with its three values makes 8.
    if (args.size() != 4 && args.size() != 8)
        return usage();
    Target target{args[1], std::uint16_t(std::atoi(args[2].c_str())), std::nullopt};
    if (args.size() == 8) {
        const std::optional<Endpoint> server = parseEndpoint(args[5]);
        if (args[4] != "--socks" || !server)
            return usage();
        target.socks = SocksServer{*server, args[6], args[7]};
    }
    if (command == "fetch")
        return fetchOnce(target, args[3]);
    if (command == "connect-many")
        return connectMany(target, std::atoi(args[3].c_str()));
    if (command == "hold")
        return holdConnections(target, std::atoi(args[3].c_str()));
    return usage();
}
