/*
 * Hands out the one process-wide echo facility, chosen at compile time.
 */
#include "platform/icmp_echo.h"

#ifdef Q_OS_LINUX
#include "platform/linux/linux_icmp_echo.h"
#else
#error "No ICMP echo facility for this platform yet"
#endif

IcmpEcho& IcmpEcho::platform() {
    static LinuxIcmpEcho instance;
    return instance;
}
