#include "vornel/ir/models.hpp"

#include <gtest/gtest.h>

namespace vornel::ir::models {
namespace {

FormatProperties fp_of(const OJson& j) { return FormatProperties::from_json(j); }

// --- FormatProperties: matches and diff -----------------------------------

TEST(models_format_properties, matches_and_diff_table) {
  struct Row {
    const char* name;
    OJson expected;
    OJson actual;
    OJson diff;  // expected diff_to_json(expected.diff(actual))
  };
  const std::vector<Row> rows = {
      {"two empty records", OJson::object(), OJson::object(), OJson::object()},
      {"one side only", {{"bold", true}}, OJson::object(), OJson::object()},
      {"flag differs", {{"bold", false}}, {{"bold", true}}, {{"bold", {false, true}}}},
      {"empty text is a value", {{"font_ascii", ""}}, {{"font_ascii", "Arial"}}, {{"font_ascii", {"", "Arial"}}}},
      {"case matters", {{"jc", "center"}}, {{"jc", "Center"}}, {{"jc", {"center", "Center"}}}},
      {"colour not normalised", {{"color", "FF0000"}}, {{"color", "ff0000"}}, {{"color", {"FF0000", "ff0000"}}}},
      {"no font aliases", {{"font_east_asia", "宋体"}}, {{"font_east_asia", "SimSun"}},
       {{"font_east_asia", {"宋体", "SimSun"}}}},
      {"equal reals", {{"font_size_pt", 10.5}, {"line_spacing", 1.5}}, {{"font_size_pt", 10.5}, {"line_spacing", 1.5}},
       OJson::object()},
      {"reals exact", {{"font_size_pt", 10.5}}, {{"font_size_pt", 10.0}}, {{"font_size_pt", {10.5, 10.0}}}},
      {"bundles as whole texts", {{"ppr_extra_xml", "<w:pPr><w:a/></w:pPr>"}, {"jc", "left"}},
       {{"ppr_extra_xml", "<w:pPr><w:b/></w:pPr>"}, {"jc", "left"}},
       {{"ppr_extra_xml", {"<w:pPr><w:a/></w:pPr>", "<w:pPr><w:b/></w:pPr>"}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto e = fp_of(row.expected);
    const auto a = fp_of(row.actual);
    EXPECT_EQ(diff_to_json(e.diff(a)), row.diff);
    EXPECT_EQ(e.matches(a), row.diff.empty());
    EXPECT_EQ(a.matches(e), row.diff.empty());
    // Swapped, the same keys with each pair reversed.
    const auto back = a.diff(e);
    ASSERT_EQ(back.size(), e.diff(a).size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].field, e.diff(a)[i].field);
      EXPECT_EQ(back[i].expected, e.diff(a)[i].actual);
    }
  }
}

TEST(models_format_properties, diff_follows_declared_order) {
  FormatProperties e;
  e.color = "FF0000";
  e.font_east_asia = "黑体";
  FormatProperties a;
  a.color = "000000";
  a.font_east_asia = "宋体";
  const auto d = e.diff(a);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].field, "font_east_asia");
  EXPECT_EQ(d[1].field, "color");
  EXPECT_EQ(d[0].expected, FieldValue("黑体"));
}

TEST(models_format_properties, fields_by_name) {
  const auto fields = FormatProperties::fields();
  ASSERT_EQ(fields.size(), 33u);
  EXPECT_EQ(fields.front().name, "font_east_asia");
  EXPECT_EQ(fields[20].name, "line_spacing");
  EXPECT_EQ(fields.back().name, "rpr_extra_xml");
  EXPECT_TRUE(FormatProperties::field("small_caps")->run_property);
  EXPECT_FALSE(FormatProperties::field("jc")->run_property);
  EXPECT_EQ(FormatProperties::field("size"), nullptr);

  FormatProperties fp;
  EXPECT_TRUE(fp.empty());
  fp.set("font_size_pt", FieldValue(12));  // an integer widens for a real field
  fp.set("ind_first_line", FieldValue(420.0));
  fp.set("bold", FieldValue(false));
  EXPECT_EQ(fp.font_size_pt, 12.0);
  EXPECT_EQ(fp.ind_first_line, 420);
  EXPECT_EQ(fp.get("bold"), FieldValue(false));
  EXPECT_FALSE(fp.get("italic").has_value());
  EXPECT_TRUE(fp.has("bold"));
  fp.set("bold", std::nullopt);
  EXPECT_FALSE(fp.bold.has_value());

  EXPECT_THROW(fp.set("no_such_field", FieldValue(1)), std::invalid_argument);
  EXPECT_THROW((void)fp.get("no_such_field"), std::invalid_argument);
  EXPECT_THROW(fp.set("jc", FieldValue(true)), std::invalid_argument);
  EXPECT_THROW(fp.set("ind_left", FieldValue(1.5)), std::invalid_argument);
  EXPECT_THROW(fp.set("bold", FieldValue(1)), std::invalid_argument);

  const auto round = FormatProperties::from_json(fp.to_json());
  EXPECT_EQ(round, fp);
  EXPECT_EQ(fp.to_json().dump(), R"({"font_size_pt":12.0,"ind_first_line":420})");
}

TEST(models_field_value, python_texts) {
  EXPECT_EQ(FieldValue(10.5).str(), "10.5");
  EXPECT_EQ(FieldValue(12.0).str(), "12.0");
  EXPECT_EQ(FieldValue(true).str(), "True");
  EXPECT_EQ(FieldValue(-240).str(), "-240");
  EXPECT_EQ(FieldValue("宋体").str(), "宋体");
  EXPECT_EQ(FieldValue("it's").repr(), "\"it's\"");
  EXPECT_NE(FieldValue(1), FieldValue(1.0));
  EXPECT_NE(FieldValue(1), FieldValue(true));
  EXPECT_EQ(FieldValue::from_json(OJson(2)), FieldValue(2));
  EXPECT_FALSE(FieldValue::from_json(OJson(nullptr)).has_value());
}

// --- Nodes -------------------------------------------------------------------

TEST(models_nodes, defaults_per_kind) {
  const ParagraphNode p("p1");
  EXPECT_EQ(p.node_type, "paragraph");
  EXPECT_EQ(p.part_name, "word/document.xml");
  EXPECT_TRUE(p.text.empty());
  EXPECT_FALSE(p.is_heading);
  EXPECT_TRUE(p.runs.empty() && p.children_ids.empty() && p.capabilities.empty());
  EXPECT_TRUE(p.direct_format.empty());

  EXPECT_EQ(StyleNode("s").part_name, "word/styles.xml");
  EXPECT_EQ(StyleNode("s").style_type, "paragraph");
  EXPECT_EQ(ListLevelNode("l").part_name, "word/numbering.xml");
  EXPECT_EQ(ListLevelNode("l").level, 0);
  EXPECT_EQ(ListDefinitionNode("d").node_type, "list_definition");
  EXPECT_EQ(SectionNode("s").index, -1);
  EXPECT_EQ(TableNode("t").index, -1);
  EXPECT_EQ(FigureNode("f").index, -1);
  EXPECT_TRUE(FieldNode("f").complete);
  EXPECT_TRUE(FieldNode("f").field_type.empty());
  EXPECT_EQ(CaptionNode("c").node_type, "caption");
  EXPECT_EQ(RunNode("r").node_type, "run");
}

TEST(models_nodes, to_dict_holds_identity_keys_only) {
  EXPECT_EQ(ParagraphNode("p1").to_dict().dump(),
            R"({"node_id":"p1","node_type":"paragraph","part_name":"word/document.xml"})");

  ParagraphNode p("p2");
  p.semantic_role = "body";
  p.text_hash = "";
  p.text = "正文";
  p.content_hash = "0123456789abcdef";
  p.parent_id = "cell";
  EXPECT_EQ(p.to_dict().dump(),
            R"({"node_id":"p2","node_type":"paragraph","part_name":"word/document.xml","semantic_role":"body","text_hash":""})");

  TableNode t("t1");
  t.row_count = 3;
  t.merged_cells.push_back({{"row", 0}});
  EXPECT_EQ(t.to_dict().size(), 3u);
}

TEST(models_nodes, equality_and_fresh_containers) {
  ParagraphNode a("p");
  ParagraphNode b("p");
  EXPECT_EQ(a, b);
  a.runs.push_back(RunNode("r"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(b.runs.empty());
  b.direct_format.bold = true;
  EXPECT_FALSE(ParagraphNode("p").direct_format.bold.has_value());
}

// --- Selector records ----------------------------------------------------------

TEST(models_node_selector, map_form_round_trip) {
  EXPECT_EQ(NodeSelector{}.to_dict().dump(), R"({"occurrence":0})");

  NodeSelector s;
  s.node_type = "paragraph";
  s.semantic_role = "heading_1";
  s.section_id = "section:0";
  s.occurrence = 2;
  s.fallback = OJson::object();
  EXPECT_EQ(s.to_dict().dump(),
            R"({"node_type":"paragraph","semantic_role":"heading_1","section_id":"section:0","occurrence":2,"fallback":{}})");
  EXPECT_EQ(NodeSelector::from_dict(s.to_dict()), s);

  const auto only_id = NodeSelector::from_dict({{"node_id", "paragraph:x:1"}, {"page", 3}});
  NodeSelector want;
  want.node_id = "paragraph:x:1";
  EXPECT_EQ(only_id, want);

  EXPECT_THROW((void)NodeSelector::from_dict({{"occurrence", "1"}}), std::invalid_argument);
  EXPECT_THROW((void)NodeSelector::from_dict({{"fallback", "x"}}), std::invalid_argument);
  EXPECT_THROW((void)NodeSelector::from_dict(OJson::array()), std::invalid_argument);
}

// --- DocumentIR ------------------------------------------------------------------

TEST(models_document_ir, new_record_and_summary) {
  DocumentIR ir;
  EXPECT_EQ(ir.schema_version, "3.2");
  EXPECT_FALSE(ir.package || ir.metadata || ir.font_table || ir.notes || ir.render_map || ir.footers_page);
  EXPECT_EQ(ir.to_dict().dump(),
            R"({"schema_version":"3.2","document_id":"","sections":[],"paragraphs":0,"tables":0,"figures":0,"fields":0,"styles":0,"diagnostics":0})");

  for (int i = 0; i < 3; ++i) {
    SectionNode s("section:" + std::to_string(i));
    s.index = i;
    ir.sections.push_back(s);
  }
  EXPECT_EQ(ir.to_dict()["sections"].dump(), "[0,1,2]");

  DocumentIR other;
  EXPECT_EQ(other, DocumentIR{});
  other.footers_page = HfRecordMap{{"word/footer1.xml", {HfParagraphRecord{}}}};
  EXPECT_EQ(other, DocumentIR{});
  other.document_id = "doc:x";
  EXPECT_NE(other, DocumentIR{});
}

TEST(models_document_ir, lookups_search_body_collections_only) {
  DocumentIR ir;
  ir.add_paragraph(ParagraphNode("p-a"));
  ir.add_table(TableNode("t-1"));
  ir.add_paragraph(ParagraphNode("shared"));
  SectionNode section("shared");
  section.index = 0;
  ir.sections.push_back(section);
  ir.styles.push_back(StyleNode("style:Normal"));
  ListDefinitionNode def("list_definition:1");
  def.levels.push_back(ListLevelNode("list_level:0:0"));
  ir.numbering.push_back(def);
  ir.paragraphs[0].runs.push_back(RunNode("run-1"));
  ir.fields.push_back(FieldNode("field:0:0"));

  ASSERT_NE(ir.node_by_id("p-a"), nullptr);
  EXPECT_EQ(ir.node_by_id("p-a"), &ir.paragraphs[0]);  // the IR's own node
  EXPECT_EQ(ir.node_by_id("P-A"), nullptr);
  EXPECT_EQ(ir.node_by_id("shared")->node_type, "paragraph");
  EXPECT_EQ(ir.node_by_id("field:0:0")->node_type, "field");
  for (const char* id : {"style:Normal", "list_definition:1", "list_level:0:0", "run-1"}) {
    EXPECT_EQ(ir.node_by_id(id), nullptr) << id;
  }

  const auto paras = ir.nodes_by_type("paragraph");
  ASSERT_EQ(paras.size(), 2u);
  EXPECT_EQ(paras[0]->node_id, "p-a");
  EXPECT_EQ(paras[1]->node_id, "shared");
  EXPECT_TRUE(ir.nodes_by_type("style").empty());
  EXPECT_TRUE(ir.nodes_by_type("caption").empty());

  // Role passes rewrite nodes in place through the lookups.
  ir.node_by_id("p-a")->semantic_role = "abstract";
  EXPECT_EQ(ir.paragraphs[0].semantic_role, "abstract");

  const auto blocks = ir.block_nodes();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1]->node_id, "t-1");

  // A copy keeps its blocks pointing at its own nodes.
  DocumentIR copy = ir;
  EXPECT_EQ(copy.block_nodes()[0], &copy.paragraphs[0]);
  EXPECT_EQ(copy, ir);
}

}  // namespace
}  // namespace vornel::ir::models
