#pragma once

// The binding of the route "/main": puts the main page's controller into the registry before the
// page is built, and hands it to the connection service as the page that shows the connection.
namespace MainBinding {

void dependencies();

} // namespace MainBinding
