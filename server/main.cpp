// The document engine's entry point.
#include <cstdio>

int main() {
  // The local HTTP service is not built yet; say so plainly instead of
  // pretending to serve.
  std::fprintf(stderr,
               "vornel server: the local HTTP service (127.0.0.1:8765) is not built yet; "
               "the document engine's libraries are built and tested with scripts/test.\n");
  return 2;
}
