// The package gate on arbitrary bytes: the ZIP reader, the package health
// check and every member read under the caps. Only the ZIP layer's typed
// errors may come out; anything else (a crash, a sanitizer report, another
// exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/zip.hpp"
#include "vornel/ir/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto archive = base::zip::Archive::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
    (void)vornel::ir::package::inspect_package(archive);
    for (const base::zip::Entry& entry : archive.entries()) {
      try {
        (void)archive.read(entry);
      } catch (const base::zip::ZipError&) {
        // A damaged member is refused on its own; the others still read.
      }
    }
  } catch (const base::zip::ZipError&) {
  }
  return 0;
}
