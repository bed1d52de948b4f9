#include "vornel/actions/catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.hpp"

namespace vornel::actions::catalog {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VORNEL_SOURCE_ROOT) + "/server/tests/fixtures/catalog/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ActionHandler stub_handler() {
  return [](const std::filesystem::path&, const registry::ActionParams&) {
    return std::optional<registry::ActionResult>(OJson{{"ok", true}});
  };
}
ActionVerifier stub_verifier() {
  return [](const std::filesystem::path&, const registry::ActionParams&) { return true; };
}

// Every action of the catalogue bound to a stub.
Bindings all_stubs(bool writer_verifiers = true) {
  Bindings b;
  for (const auto& row : writer_rows()) {
    b.bind_writer(row.name, stub_handler(), writer_verifiers ? stub_verifier() : ActionVerifier{});
  }
  for (const auto* table : {&new_action_rows(), &style_action_rows(), &list_action_rows(), &header_footer_action_rows()}) {
    for (const auto& row : *table) b.bind(row.name, stub_handler(), stub_verifier());
  }
  return b;
}

TEST(Catalog, tables_hold_the_whole_catalogue) {
  EXPECT_EQ(writer_rows().size(), 41u);
  EXPECT_EQ(new_action_rows().size(), 90u);
  EXPECT_EQ(style_action_rows().size(), 8u);
  EXPECT_EQ(list_action_rows().size(), 2u);
  EXPECT_EQ(header_footer_action_rows().size(), 4u);
  EXPECT_EQ(R1_ACTIONS().size(), 17u);
  EXPECT_EQ(R2_ACTIONS().size(), 18u);
  EXPECT_EQ(R3_ACTIONS().size(), 6u);
  EXPECT_EQ(RISK_MAP().size(), 145u);
  EXPECT_EQ(AGENT_EXPOSED().size(), 48u);
  EXPECT_EQ(ACTION_DESCRIPTIONS().size(), 51u);
  EXPECT_TRUE(CONTENT_CHANGE_ACTIONS().count("apply_continuation_splits"));
  EXPECT_FALSE(RISK_MAP().count("apply_continuation_splits"));
}

TEST(Catalog, fully_bound_registry) {
  const Bindings b = all_stubs();
  const ActionRegistry reg = build_catalog_registry(b);
  EXPECT_EQ(reg.all().size(), 145u);
  EXPECT_EQ(reg.exposed().size(), 48u);
  int r3 = 0, r3_exposed = 0;
  for (const auto& spec : reg.all()) {
    if (spec.risk == RiskLevel::R3) {
      ++r3;
      r3_exposed += spec.exposed_to_agent;
    }
  }
  EXPECT_EQ(r3, 11);
  EXPECT_EQ(r3_exposed, 4);
  const OJson report = catalog_consistency_report(b);
  EXPECT_EQ(report["total"], 145);
  EXPECT_EQ(report["exposed"], 48);
  EXPECT_EQ(report["consistent"], true);
  EXPECT_TRUE(report["missing_handler"].empty() && report["missing_verifier"].empty() && report["unbound"].empty());

  const auto* spf = reg.get("set_paragraph_format");
  ASSERT_TRUE(spf && spf->params_schema);
  EXPECT_EQ((*spf->params_schema)["required"], OJson({"selector"}));
  EXPECT_EQ((*spf->params_schema)["properties"]["selector"], SELECTOR_SCHEMA());
  EXPECT_EQ(reg.get("clear_table_cell_outline")->exposed_to_agent, false);
  EXPECT_FALSE(reg.get("clear_table_cell_outline")->description.empty());
  EXPECT_EQ(reg.get("ensure_toc_tab_stops")->category, "styles");
  EXPECT_EQ(reg.get("repair_bookmarks")->category, "toc");
  EXPECT_TRUE(reg.get("renumber_caption_numbers")->content_change);
  EXPECT_EQ(reg.get("update_fields")->risk, reg.get("ensure_update_fields")->risk);
  EXPECT_EQ(reg.get("split_merged_cells")->risk, RiskLevel::R3);
  EXPECT_TRUE(reg.get("split_merged_cells")->exposed_to_agent);

  // The operation tool's text and schema, as the agent sees them.
  const std::string text = build_apply_operations_description(&reg);
  EXPECT_EQ(text, fixture("apply_operations_description.txt"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
  const OJson schema = build_apply_operations_schema(&reg);
  EXPECT_EQ(schema, base::json::parse(fixture("apply_operations_schema.json")));
  EXPECT_EQ(schema["properties"]["operations"]["items"]["anyOf"].size(), 48u);
  EXPECT_EQ(build_apply_operations_description(&reg), text);
}

TEST(Catalog, build_failures) {
  Bindings unclassified = all_stubs();
  unclassified.bind_writer("zz_new_action", stub_handler());
  unclassified.bind_writer("aa_new_action", stub_handler());
  try {
    (void)build_catalog_registry(unclassified);
    FAIL();
  } catch (const CatalogError& e) {
    EXPECT_STREQ(e.what(), "actions without risk classification (update catalog): ['aa_new_action', 'zz_new_action']");
  }

  Bindings duplicate = all_stubs();
  duplicate.bind_writer("set_paragraph_format", stub_handler());
  try {
    (void)build_catalog_registry(duplicate);
    FAIL();
  } catch (const registry::DuplicateActionError& e) {
    EXPECT_STREQ(e.what(), "duplicate action registration: set_paragraph_format");
  }

  // A module binds its subsystem's actions whole, or none of them.
  Bindings partial;
  partial.bind("apply_drop_cap", stub_handler(), stub_verifier());
  EXPECT_THROW((void)build_catalog_registry(partial), CatalogError);
  EXPECT_THROW(partial.bind("apply_drop_cap", stub_handler(), stub_verifier()), CatalogError);
  EXPECT_THROW(partial.bind("not_an_action", stub_handler(), stub_verifier()), CatalogError);

  // Writer actions without a check are registered without one and reported.
  const OJson report = catalog_consistency_report(all_stubs(false));
  EXPECT_EQ(report["consistent"], false);
  EXPECT_EQ(report["missing_verifier"].size(), 41u);
  EXPECT_FALSE(build_catalog_registry(all_stubs(false)).get("set_style")->verifier.has_value());
}

TEST(Catalog, writer_categories) {
  const std::pair<const char*, const char*> rows[] = {
      {"set_tbl_font", "table"},          {"normalize_tbl_grid", "table"},     {"set_tr_cant_split", "paragraph"},
      {"insert_section_break", "paragraph"}, {"split_merged_cells", "paragraph"}, {"set_page_number_type", "section"},
      {"remove_extra_sectpr", "section"}, {"insert_red_header", "section"},    {"set_toc_entry_styles", "toc"},
      {"convert_ole_to_image", "image"},  {"protect_image_para", "image"},     {"strip_style_numbering", "list"},
      {"normalize_list_numbering", "list"}};
  for (const auto& [name, category] : rows) EXPECT_EQ(detail::category_of(name), category) << name;
  std::map<std::string, int> counts;
  for (const auto& row : writer_rows()) ++counts[detail::category_of(row.name)];
  EXPECT_EQ(counts, (std::map<std::string, int>{{"table", 8}, {"section", 11}, {"toc", 3}, {"image", 4}, {"list", 2}, {"paragraph", 13}}));
}

// The engine's own build: whatever has landed is bound, the rest is listed
// with the subsystem it waits for, and the two add up to the catalogue.
TEST(Catalog, engine_build_binds_what_has_landed) {
  const ActionRegistry reg = build_catalog_registry();
  const auto unbound = unbound_actions();
  EXPECT_EQ(reg.all().size() + unbound.size(), 145u);
  EXPECT_TRUE(reg.get("set_paragraph_format"));
  for (const auto& [name, subsystem] : unbound) {
    EXPECT_FALSE(reg.get(name)) << name;
    EXPECT_GE(subsystem, 7) << name;
    EXPECT_LE(subsystem, 61) << name;
  }
  const OJson report = catalog_consistency_report();
  EXPECT_EQ(report["unbound"].size(), unbound.size());
  EXPECT_EQ(report["consistent"], true);
  // Every writer action and the formatting module are bound; the rest wait
  // for the subsystems named here. Each landing of an action module shortens
  // this list.
  const std::vector<std::pair<std::string, int>> waiting = {
      {"align_data_table_columns", 53},
      {"apply_drop_cap", 57},
      {"apply_paragraph_style", 47},
      {"apply_section_columns", 43},
      {"apply_section_header_text", 38},
      {"apply_table_borders", 53},
      {"apply_template_header_footer", 40},
      {"bold_toc_page_numbers", 45},
      {"build_cover_from_template", 55},
      {"build_section_skeleton", 38},
      {"center_form_table_cells", 53},
      {"clear_direct_formatting", 47},
      {"clear_table_cell_outline", 57},
      {"clone_header_footer_from_spec", 37},
      {"clone_style_from_spec", 47},
      {"configure_header_footer_variants", 37},
      {"configure_page_numbering", 37},
      {"convert_text_equations", 61},
      {"convert_text_table", 54},
      {"create_caption_cross_refs", 48},
      {"create_or_update_style", 47},
      {"ensure_footer_parts", 38},
      {"ensure_heading_outline", 44},
      {"ensure_section_page_breaks", 44},
      {"ensure_title_pg_flag", 41},
      {"ensure_toc_field", 45},
      {"ensure_toc_section_break", 45},
      {"ensure_toc_tab_stops", 45},
      {"ensure_update_fields", 46},
      {"fit_media_to_page", 48},
      {"fit_table_to_page", 53},
      {"fit_tables_to_page", 43},
      {"format_caption_fonts", 48},
      {"format_caption_numbers", 48},
      {"format_footers", 38},
      {"format_footnotes", 46},
      {"format_headers", 38},
      {"format_references", 46},
      {"format_table_cells", 53},
      {"format_toc_entries", 45},
      {"generate_caption_toc", 49},
      {"generate_cross_references", 51},
      {"generate_equation_numbers", 58},
      {"insert_equation_chapter_breaks", 58},
      {"insert_toc_if_missing", 44},
      {"keep_table_together", 53},
      {"link_chapter_references", 52},
      {"link_citation_references", 52},
      {"map_paragraph_to_list", 47},
      {"map_style", 47},
      {"mark_continued_tables", 53},
      {"merge_cells", 53},
      {"normalize_cjk_punctuation", 47},
      {"normalize_equation_paragraphs", 58},
      {"normalize_figure_block", 48},
      {"normalize_footer_parts", 38},
      {"normalize_front_matter", 57},
      {"normalize_ooxml_order", 37},
      {"normalize_table_caption_block", 53},
      {"normalize_table_widths", 43},
      {"polish_toc_entries", 44},
      {"reconcile_numbering_refs", 46},
      {"refresh_page_fields", 46},
      {"remove_blank_lines_before_headings", 57},
      {"remove_example_residuals", 57},
      {"renumber_caption_numbers", 49},
      {"repair_bookmarks", 46},
      {"repair_fields", 46},
      {"repair_package_invariants", 37},
      {"repair_section_references", 39},
      {"restart_list_numbering", 37},
      {"set_alt_text", 48},
      {"set_cell_format", 53},
      {"set_equation_dsmt4", 61},
      {"set_equation_from_latex", 58},
      {"set_equation_leader", 61},
      {"set_even_odd_headers_flag", 41},
      {"set_footer_page_number_font", 47},
      {"set_footer_reference", 41},
      {"set_footnote_numbering", 39},
      {"set_header_reference", 41},
      {"set_list_level_format", 47},
      {"set_page_border", 37},
      {"set_page_margins_all", 38},
      {"set_paragraph_border_shading", 37},
      {"set_paragraph_tabs", 37},
      {"set_row_layout", 53},
      {"set_run_format", 37},
      {"set_table_alignment", 53},
      {"set_table_caption_numbering", 48},
      {"set_title_page_flag", 41},
      {"split_cells", 53},
      {"split_inline_equations", 58},
      {"split_section_parts", 38},
      {"strip_cover_header_text", 38},
      {"strip_instruction_paragraphs", 57},
      {"superscript_front_marks", 57},
      {"suppress_duplicate_heading_numbers", 46},
      {"sync_toc_page_numbers", 44},
      {"toggle_tex_equations", 61},
      {"update_fields", 46},
      {"update_toc_entries", 45},
  };
  EXPECT_EQ(unbound, waiting);
  const std::string text = build_apply_operations_description();
  EXPECT_NE(text.find("\n- set_paragraph_format {selector"), std::string::npos);
}

}  // namespace
}  // namespace vornel::actions::catalog
