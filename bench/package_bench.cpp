// The floor every document benchmark is compared with: open a package, read
// every member and parse every XML part. Measured on the large generated
// thesis and on the thesis template.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/xml.hpp"
#include "base/zip.hpp"
#include "large_document.hpp"

namespace {

bool is_xml_part(const std::string& name) {
  return name.ends_with(".xml") || name.ends_with(".rels");
}

void read_and_parse(benchmark::State& state, const std::filesystem::path& path) {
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

void BM_ReadAndParsePackage(benchmark::State& state) { read_and_parse(state, vornel::bench::large_document_path()); }
BENCHMARK(BM_ReadAndParsePackage)->Unit(benchmark::kMillisecond);

void BM_ReadAndParseTemplate(benchmark::State& state) {
  read_and_parse(state, vornel::bench::template_document_path());
}
BENCHMARK(BM_ReadAndParseTemplate)->Unit(benchmark::kMillisecond);

}  // namespace
