// The document engine's entry point.
#include "server.hpp"

int main() { return server::run_engine(); }
