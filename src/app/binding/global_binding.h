#pragma once

// Registers the long-lived services every page may use, lazily, before the first route is built.
namespace GlobalBinding {

void dependencies();

} // namespace GlobalBinding
