#pragma once

// Whether this process may configure network interfaces now: CAP_NET_ADMIN in its effective set.
bool hasNetAdminCapability();
