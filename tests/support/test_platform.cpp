/*
 * Answers an echo from the test's own function when one is set, otherwise through the system's.
 */
#include "test_platform.h"

QCoro::Task<std::optional<int>> FakeIcmpEcho::echo(IcmpEchoRequest request) {
    if (answer) {
        auto answered = answer(request.address.toString());
        co_return co_await std::move(answered);
    }
    auto echoed = system_.echo(std::move(request));
    co_return co_await std::move(echoed);
}
