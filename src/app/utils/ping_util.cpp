#include "utils/ping_util.h"

namespace PingUtil {
namespace {
Probe& installedProbe() {
    static Probe probe;
    return probe;
}
} // namespace

QCoro::Task<std::optional<int>> tcpPing(QString ip) {
    if (installedProbe())
        co_return co_await installedProbe()(std::move(ip));
    co_return std::nullopt;
}

void setProbe(Probe probe) {
    installedProbe() = std::move(probe);
}

} // namespace PingUtil
