// The engine program's HTTP service: start-up (managed-lifecycle check,
// parent watchdog, port probe and bind), the request gates (origin guard,
// body limit, local token), the route tables and their replies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace server {

// Runs the engine as the program's main does: loading, the start-up
// sequence and serving. The exit status (1 when a start-up check refuses or
// a setting cannot be parsed; 0 after an interrupt). A proved shutdown and
// the end of the parent app end the process from their own threads.
int run_engine();

}  // namespace server
