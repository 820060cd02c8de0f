#pragma once

// The start-up of the client process; main() only calls run().
namespace Startup {
int run(int argc, char* argv[]);
}
