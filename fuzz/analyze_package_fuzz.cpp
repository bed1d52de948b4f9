// analyze_document on arbitrary bytes taken as a whole package.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vornel::fuzz::analyze(vornel::fuzz::scratch_package(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
