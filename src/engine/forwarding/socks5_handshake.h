#pragma once

#include "socks5_address.h"
#include "wire_bytes.h"

#include <string>

namespace forwarding {

// The engine's side of a SOCKS5 CONNECT (RFC 1928) with username and password (RFC 1929), step by
// step, without I/O: what to send first, then what to send or whether it is over for every chunk of
// bytes the server sends. The server's bytes are accumulated here, so they may arrive in any pieces.
class Socks5Handshake {
public:
    struct Step {
        enum class Status {
            Waiting,   // send what is in send (possibly nothing), then wait for more bytes
            Connected, // the line is connected to the destination; early holds bytes that followed
            Refused,   // give up: the connection cannot be carried; reason says why
        };
        Status status = Status::Waiting;
        dataplane::Bytes send;
        dataplane::Bytes early; // data the server sent after its reply, for the application
        const char* reason = "";
    };

    // An empty username means the line takes no login.
    Socks5Handshake(std::string username, std::string password, dataplane::socks5::Address destination);

    dataplane::Bytes greeting() const;
    Step onReceived(dataplane::ByteView bytes);

private:
    enum class Stage { MethodChoice, PasswordReply, ConnectReply, Done };

    Step afterMethodChoice(std::uint8_t method);
    Step connectRequest();

    std::string username_;
    std::string password_;
    dataplane::socks5::Address destination_;
    Stage stage_ = Stage::MethodChoice;
    dataplane::Bytes received_;
};

} // namespace forwarding
