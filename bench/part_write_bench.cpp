// One part write on the large document: read and parse word/document.xml,
// write it back (schema order, serialisation, every other member copied,
// atomic replace). Every document action pays this at least once.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/files.hpp"
#include "large_document.hpp"
#include "vornel/actions/new_actions.hpp"

namespace {

void BM_WriteDocumentPart(benchmark::State& state) {
  base::files::TempDir dir("vornel-bench-");
  const auto path = dir.path() / "large.docx";
  std::filesystem::copy_file(vornel::bench::large_document_path(), path);
  for (auto _ : state) {
    auto doc = vornel::actions::new_actions::read_part(path, "word/document.xml");
    vornel::actions::new_actions::write_part(path, "word/document.xml", doc.root());
  }
}
BENCHMARK(BM_WriteDocumentPart)->Unit(benchmark::kMillisecond);

}  // namespace
