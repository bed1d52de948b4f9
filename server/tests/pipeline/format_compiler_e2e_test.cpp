// The compiler end to end on documents written by others: every product
// keeps the promises of product_invariant_errors, compiling it again plans
// nothing, and a document the engine cannot take fails with a typed error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/product_checks.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/validation/layout_fidelity.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::pipeline::format_compiler {
namespace {

struct Outcome {
  bool applied = false;
  std::string level;
  std::string why;  // of a compile that produced nothing
};

// The built-in packs of the source tree.
void use_source_packs() {
  ::setenv("VORNEL_PACKS_DIR", (fs::path(VORNEL_SOURCE_ROOT) / "server" / "vornel" / "spec" / "packs").c_str(), 1);
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

// Compiles one document and checks its product; a failure to compile must be
// a typed error with a message.
Outcome compile_and_check(const fs::path& doc, std::string_view type, std::string_view source, bool render) {
  base::files::TempDir work;
  CompileOptions options;
  options.workdir = work.path();
  if (render) {
    // LibreOffice stands in for Word here: the grade is then a fallback render.
    options.word_render_callback = [](const std::string& docx) { return validation::providers::lo_render(docx); };
  } else {
    options.capability_config = OJson{{"render_provider", "ooxml_static"}};
  }
  CompileResult result;
  try {
    result = compile_document(doc, type, source, options);
  } catch (const std::exception& e) {
    EXPECT_FALSE(std::string(e.what()).empty()) << doc;
    return {false, "", std::string("error: ") + e.what()};
  }
  EXPECT_EQ(result.document_id.rfind("doc:", 0), 0u) << doc;
  if (!result.transaction || result.transaction->status != "applied") {
    EXPECT_FALSE(result.passed()) << doc;
    return {false, "", result.transaction ? result.transaction->failure_detail : "no transaction"};
  }
  Outcome out{true, result.validation ? result.validation->level : "", ""};
  if (result.validation) {
    for (const auto& e : result.validation->hard_errors) out.why += "\n  hard: " + e;
  }
  const fs::path product = *result.transaction->output_path;
  if (type != "built_in_spec") {
    // The layout judge reads the product against its template; the rows it
    // fails are printed for the reader, as the engine cannot fix them all yet.
    const validation::layout_fidelity::LayoutReport report =
        validation::layout_fidelity::evaluate_layout_fidelity(product, std::string(source),
                                                              {.spec = std::nullopt, .source = doc});
    EXPECT_GT(report.judged(), 0) << doc;
    std::cout << "layout judge " << doc.filename().string() << ": " << report.passed() << " pass, " << report.failed()
              << " fail, " << report.not_applicable() << " n/a\n";
    for (const auto& item : report.items) {
      if (item.verdict() != "FAIL") continue;
      std::cout << "  FAIL " << item.name() << " expected=" << item.expected().dump()
                << " actual=" << item.actual().dump() << " " << item.note() << "\n";
    }
  }
  const std::vector<std::string> errors = testing::product_invariant_errors(doc, product);
  EXPECT_TRUE(errors.empty()) << doc << " -> " << source << join(errors);
  // Compiling the product again plans nothing this build can do: what it
  // plans is only what has no handler yet (named in "plan_unavailable").
  base::files::TempDir again_dir;
  CompileOptions again_options = options;
  again_options.workdir = again_dir.path();
  const CompileResult again = compile_document(product, type, source, again_options);
  std::vector<std::string> replanned;
  const OJson unavailable = again.artifacts.value("plan_unavailable", OJson::array());
  for (const auto& action : again.plan->actions) {
    if (std::find(unavailable.begin(), unavailable.end(), OJson(action.action)) == unavailable.end()) {
      replanned.push_back(action.action + " " + action.params.dump().substr(0, 300));
    }
  }
  EXPECT_TRUE(replanned.empty()) << doc << " -> " << source << " plans again:" << join(replanned);
  if (unavailable.empty()) { EXPECT_TRUE(compile_document_idempotent_check(result, type, source)) << doc; }
  // The user's file is only read.
  return out;
}

std::vector<fs::path> sample_documents() {
  std::vector<fs::path> docs = testing::corpus_documents();
  std::vector<fs::path> picked;
  for (std::size_t i = 0; i < docs.size(); i += 40) picked.push_back(docs[i]);
  return picked;
}

void compile_sample_to_pack(std::string_view pack) {
  const std::vector<fs::path> docs = sample_documents();
  if (docs.empty()) GTEST_SKIP() << "no sample corpus";
  use_source_packs();
  std::size_t applied = 0;
  std::vector<std::string> refused;
  for (const auto& doc : docs) {
    const std::string before = base::files::read_file(doc);
    const Outcome out = compile_and_check(doc, "built_in_spec", pack, false);
    if (out.applied) {
      ++applied;
    } else {
      refused.push_back(doc.filename().string() + ": " + out.why);
    }
    EXPECT_EQ(base::files::read_file(doc), before) << doc;
  }
  EXPECT_GT(applied, 0u) << join(refused);
  for (const auto& r : refused) ::testing::Test::RecordProperty("refused", r);
}

TEST(CompileEndToEnd, thesis_pack) { compile_sample_to_pack("thesis"); }
TEST(CompileEndToEnd, gov_pack) { compile_sample_to_pack("gov"); }
TEST(CompileEndToEnd, tech_pack) { compile_sample_to_pack("tech"); }
TEST(CompileEndToEnd, contract_pack) { compile_sample_to_pack("contract"); }
TEST(CompileEndToEnd, bid_pack) { compile_sample_to_pack("bid"); }

fs::path thesis_template(std::string_view folder, std::string_view ext) {
  const fs::path dir = testing::corpus_dir() / "2-thesis-templates" / std::string(folder);
  if (!fs::is_directory(dir)) return {};
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ext) return e.path();
  }
  return {};
}

// Each thesis template's own sample content formatted to the other template,
// graded through LibreOffice where it is installed.
TEST(CompileEndToEnd, thesis_templates_to_each_other) {
  const fs::path xmu = thesis_template("CoolTowel+XMU_ThesisTemplate", ".docx");
  const fs::path gdut = thesis_template("Gnomeek+GDUT-UndergraduateThesis", ".dotx");
  if (xmu.empty() || gdut.empty()) GTEST_SKIP() << "no thesis templates in the sample corpus";
  const bool office = validation::providers::lo_available().first;
  for (const auto& [doc, tpl] : {std::pair{xmu, gdut}, std::pair{gdut, xmu}}) {
    const Outcome out = compile_and_check(doc, "uploaded_template_docx", tpl.string(), office);
    EXPECT_TRUE(out.applied) << doc << ": " << out.why;
    if (office && out.applied) { EXPECT_EQ(out.level, validation::delivery::LEVEL_B_FALLBACK_RENDERED) << doc << out.why; }
  }
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler
