// The floor every document benchmark is compared with: open the large
// package, read every member and parse every XML part.
#include <benchmark/benchmark.h>

#include "base/xml.hpp"
#include "base/zip.hpp"
#include "large_document.hpp"

namespace {

bool is_xml_part(const std::string& name) {
  return name.ends_with(".xml") || name.ends_with(".rels");
}

void BM_ReadAndParsePackage(benchmark::State& state) {
  const auto& path = vornel::bench::large_document_path();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto archive = base::zip::Archive::open(path);
    bytes = 0;
    for (const auto& entry : archive.entries()) {
      const std::string data = archive.read(entry);
      bytes += data.size();
      if (!is_xml_part(entry.name)) continue;
      auto doc = base::xml::Document::parse(data, entry.name);
      benchmark::DoNotOptimize(doc.root());
    }
  }
  state.counters["uncompressed_MB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ReadAndParsePackage)->Unit(benchmark::kMillisecond);

}  // namespace
