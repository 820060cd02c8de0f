#pragma once

#include "platform/icmp_echo.h"
#include "platform/linux/linux_icmp_echo.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/platform_pieces.h"
#include "platform/url_opener.h"

#include <QString>

#include <functional>
#include <optional>

// An ICMP echo whose answers a test decides: `answer` gets the address in dotted-quad form. Without an
// answer set, the system's echo answers.
class FakeIcmpEcho : public IcmpEcho {
public:
    using Answer = std::function<QCoro::Task<std::optional<int>>(QString ip)>;

    QCoro::Task<std::optional<int>> echo(IcmpEchoRequest request) override;

    Answer answer;

private:
    LinuxIcmpEcho system_;
};

// The platform pieces a test builds the client's objects with: an opener that only records (no test
// ever starts a browser), this system's data protection under the test's home, and the echo above.
struct TestPlatform {
    RecordingUrlOpener urlOpener;
    SodiumDataProtection dataProtection;
    FakeIcmpEcho icmpEcho;

    PlatformPieces pieces() { return {urlOpener, dataProtection, icmpEcho}; }
};
