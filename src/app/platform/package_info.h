#pragma once

#include <QString>

namespace package_info {

// The product version of this build without its build metadata: "1.2.3" for "1.2.3+45"; empty when
// the build carries no product version.
QString runningVersion();

} // namespace package_info
