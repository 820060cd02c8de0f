#pragma once

struct PlatformPieces;

// Registers the long-lived services every page may use, lazily, before the first route is built. Each
// service that uses a platform piece is built with the one in platform, which must outlive the registry's
// objects: the start-up hands in this system's, a test its fakes.
namespace GlobalBinding {

void dependencies(const PlatformPieces& platform);

} // namespace GlobalBinding
