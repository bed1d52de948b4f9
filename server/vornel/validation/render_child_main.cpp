// vornel-render-child: the process the render watchdog starts and, on a
// time-out, kills with everything it started. Argument: the document path.
#include <iostream>

#include "vornel/validation/render_timeout.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << "__ERROR__ValueError: usage: vornel-render-child <docx>" << std::endl;
    return 2;
  }
  return vornel::validation::render_timeout::render_child_main(argv[argc - 1]);
}
