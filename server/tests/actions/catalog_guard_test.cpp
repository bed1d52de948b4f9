// Every bound writer action, run on copies of real thesis templates through
// the checks the assistant's operation tool applies: parameters, snapshot,
// handler, part difference, guard, post-checks, verifier. Each either keeps a
// product LibreOffice opens or is rolled back to the original bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/files.hpp"
#include "base/json.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/actions/catalog.hpp"
#include "vornel/actions/integrity.hpp"

namespace vornel::actions {
namespace {

namespace fs = std::filesystem;
using integrity::Snapshot;
using OJson = base::json::OJson;

const char* const PARAMS = R"({
  "add_footer_reference": {"section_index": 0},
  "add_page_number": {"footer_path": "word/footer1.xml", "format": "decimal"},
  "clear_section_footers": {"section_index": 0},
  "clear_section_headers": {"section_index": 0},
  "create_section_headers": {"section_headers": [{"sectpr_index": 0, "text": "测试页眉"}]},
  "format_paragraph": {"para_index": 3, "font_size_pt": 12, "bold": true},
  "insert_section_break": {"heading_text": "绪论"},
  "remove_extra_sectpr": {},
  "set_header_font": {"header_path": "word/header1.xml", "font_size_pt": 9},
  "set_header_text": {"header_path": "word/header1.xml", "text": "测试页眉"},
  "set_page_number_type": {"section_index": 0, "fmt": "upperRoman"},
  "set_paragraph_alignment": {"para_index": 2, "val": "center"},
  "set_paragraph_format": {"selector": {"paragraph_index": 2}, "properties": {"jc": "center", "bold": true}},
  "set_paragraph_spacing": {"para_index": 2, "before_twips": 120, "after_twips": 0},
  "set_sectpr_type": {"section_index": 0, "val": "nextPage"},
  "set_doc_defaults": {"font_size_pt": 12},
  "set_style": {"style_id": "Normal", "font_size_pt": 12},
  "set_body_font_ascii": {"style_id": "Normal", "font_ascii": "Times New Roman"},
  "set_images_inline": {},
  "protect_image_para": {"para_index": 2},
  "set_page_margins": {"section_index": 0, "top": 1440, "bottom": 1440},
  "normalize_list_numbering": {},
  "normalize_cjk_spacing": {},
  "extract_textbox_captions": {},
  "set_tbl_borders": {"tbl_index": 0, "style": "three_line"},
  "set_tbl_font": {"tbl_index": 0, "font_size_pt": 10.5},
  "set_tbl_header_repeat": {"tbl_index": 0},
  "set_tr_cant_split": {"tbl_index": 0},
  "set_tbl_cell_valign": {"tbl_index": 0, "valign": "center"},
  "set_tbl_col_widths": {"tbl_index": 0, "widths": "auto"},
  "normalize_tbl_grid": {"tbl_index": 0},
  "split_merged_cells": {"tbl_index": 0},
  "ensure_toc_tabs": {},
  "set_toc_entry_styles": {},
  "set_code_block_style": {},
  "strip_style_numbering": {},
  "clean_heading_text": {},
  "normalize_image_paragraphs": {},
  "insert_red_header": {"text": "测试文件"}
})";

enum class Outcome { refused, kept, rolled_back };

// The operation runner's order of checks for one action on one working copy.
Outcome run_guarded(const registry::ActionRegistry& reg, const std::string& action, const fs::path& path,
                    OJson params, std::string& why) {
  if (!integrity::validate_params(action, params).empty()) return Outcome::refused;
  const Snapshot before = integrity::snapshot(path);
  if (!before.xml_ok) return Outcome::refused;
  std::vector<std::string> problems;
  try {
    const auto result = reg.handler(action)(path, params);
    if (registry::is_failure(result)) problems.push_back("handler refused");
  } catch (const std::exception& e) {
    problems.push_back(std::string("handler failed: ") + e.what());
  }
  if (problems.empty()) {
    const Snapshot after = integrity::snapshot(path);
    problems = integrity::check_guard(action, before, after, params);
    for (auto& p : integrity::check_post(action, path, params)) problems.push_back(std::move(p));
    if (problems.empty()) {
      const auto verifier = reg.verifier(action);
      if (verifier && !verifier(path, params)) problems.push_back("verifier failed");
    }
  }
  if (problems.empty()) return Outcome::kept;
  base::files::atomic_write(path, before.raw);
  why = problems.front();
  return Outcome::rolled_back;
}

TEST(CatalogGuarded, bound_writer_actions_on_thesis_templates) {
  const fs::path corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the sample corpus is not beside the project";
  const std::vector<fs::path> templates = {
      corpus / "2-thesis-templates/CoolTowel+XMU_ThesisTemplate/厦门大学本科生毕业论文模板（2019）.docx",
      corpus / "2-thesis-templates/Gnomeek+GDUT-UndergraduateThesis/UndergraduateThesisWordTemplate.dotx"};
  const OJson params = base::json::parse(PARAMS);
  const auto reg = catalog::build_catalog_registry();
  base::files::TempDir dir;
  std::vector<fs::path> kept;
  int ran = 0;
  for (std::size_t t = 0; t < templates.size(); ++t) {
    const std::string original = base::files::read_file(templates[t]);
    for (const auto& spec : reg.all()) {
      if (!params.contains(spec.name)) continue;
      const fs::path copy = dir.path() / (std::to_string(t) + "_" + spec.name + ".docx");
      base::files::atomic_write(copy, original);
      std::string why;
      const Outcome outcome = run_guarded(reg, spec.name, copy, params[spec.name], why);
      ++ran;
      if (outcome == Outcome::kept) {
        const Snapshot product = integrity::snapshot(copy);
        EXPECT_TRUE(product.xml_ok && product.document_ok) << spec.name;
        kept.push_back(copy);
      } else {
        EXPECT_EQ(base::files::read_file(copy), original) << spec.name << " was not restored (" << why << ")";
      }
    }
  }
  EXPECT_GT(ran, 0);
  if (kept.empty() || std::system("command -v soffice >/dev/null 2>&1") != 0) return;
  // One LibreOffice run over every kept product, with a private profile.
  std::string cmd = "cd '" + dir.path().string() + "' && timeout 600 soffice -env:UserInstallation=file://" +
                    (dir.path() / "profile").string() + " --headless --convert-to pdf --outdir out";
  for (const auto& p : kept) cmd += " '" + p.filename().string() + "'";
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
  for (const auto& p : kept) {
    EXPECT_TRUE(fs::exists(dir.path() / "out" / p.filename().replace_extension(".pdf"))) << p.filename();
  }
}

// Every corpus document snapshots without a crash, and twice alike.
TEST(CatalogGuarded, corpus_snapshots_are_stable) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "the sample corpus is not beside the project";
  for (const auto& doc : docs) {
    const Snapshot a = integrity::snapshot(doc);
    const Snapshot b = integrity::snapshot(doc);
    EXPECT_FALSE(integrity::is_changed(integrity::diff_parts(a, b))) << doc;
    EXPECT_EQ(a.sects, b.sects) << doc;
  }
}

}  // namespace
}  // namespace vornel::actions
