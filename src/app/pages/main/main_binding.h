#pragma once

// The binding of the route "/main": puts the main page's controller into the registry before the
// page is built.
namespace MainBinding {

void dependencies();

} // namespace MainBinding
