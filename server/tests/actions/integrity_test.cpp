#include "vornel/actions/integrity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::actions::integrity {
namespace {

using testing::document_xml;
using testing::make_docx_bytes;
using testing::para;
using testing::Parts;
using Strings = std::vector<std::string>;

const char* const SECT = R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/><w:footerReference w:type="default" r:id="rIdF1"/><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/></w:sectPr>)";

std::string rels(const std::string& extra = "") {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rIdH1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/><Relationship Id="rIdH2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="/word/header2.xml"/><Relationship Id="rIdF1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" Target="footer1.xml"/>)" +
         extra + "</Relationships>";
}

std::string hf(const char* root, const std::string& inner) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:)") + root + " " +
         testing::WORD_NAMESPACES + ">" + inner + "</w:" + root + ">";
}

// Three sections: two paragraph-level breaks (the second with a tracked
// change of its properties) and the body's own.
Parts three_sections(const std::string& header1 = para("Title") + para("")) {
  const std::string body =
      para("Cover", std::string(SECT).insert(10, "<w:type w:val=\"nextPage\"/>")) +
      para("Body", R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH2"/><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1" w:right="1" w:bottom="1" w:left="1" w:header="1" w:footer="1" w:gutter="0"/><w:titlePg w:val="0"/><w:sectPrChange w:id="1" w:author="a" w:date="2024-01-01T00:00:00Z"><w:sectPr><w:type/></w:sectPr></w:sectPrChange></w:sectPr>)") +
      para("End") + SECT;
  return {{"word/document.xml", document_xml(body)},
          {"word/_rels/document.xml.rels", rels()},
          {"word/header1.xml", hf("hdr", header1)},
          {"word/header2.xml", hf("hdr", para("A") + "<w:p><w:r><w:t/></w:r><w:r><w:t>B</w:t></w:r></w:p>")},
          {"word/footer1.xml", hf("ftr", para("1"))},
          {"word/media/image1.png", "PNGDATA"},
          {"docProps/core.xml", "<x/>"}};
}

class IntegrityTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const Parts& parts, const std::string& name = "doc.docx") {
    return testing::make_docx(dir_.path() / name, parts);
  }
  std::filesystem::path write_bytes(const std::string& bytes, const std::string& name = "raw.docx") {
    const auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  base::files::TempDir dir_;
};

TEST_F(IntegrityTest, snapshot_of_unreadable_packages) {
  for (const std::string& bytes : {std::string(), std::string("plain text, not a package")}) {
    const Snapshot s = snapshot(write_bytes(bytes));
    EXPECT_FALSE(s.xml_ok);
    EXPECT_EQ(s.raw, bytes);
    EXPECT_TRUE(s.parts.empty());
    EXPECT_TRUE(s.sects.empty());
  }
  EXPECT_THROW((void)snapshot(dir_.path() / "missing.docx"), std::exception);

  // Two members of one name: the package cannot be vouched for.
  std::string dup = make_docx_bytes({{"word/documenX.xml", document_xml(para("other"))}});
  for (std::size_t pos; (pos = dup.find("word/documenX.xml")) != std::string::npos;) dup.replace(pos, 17, "word/document.xml");
  EXPECT_FALSE(snapshot(write_bytes(dup, "dup.docx")).xml_ok);

  // A member whose data fails its CRC.
  base::zip::Writer w;
  w.add("[Content_Types].xml", "<Types/>", base::zip::Method::Stored);
  w.add("word/document.xml", document_xml(para("crc")), base::zip::Method::Stored);
  std::string crc = w.finish();
  crc[crc.find("crc</w:t>")] = 'X';
  const Snapshot broken = snapshot(write_bytes(crc, "crc.docx"));
  EXPECT_FALSE(broken.xml_ok);
  EXPECT_EQ(broken.parts.size(), 1u);
}

TEST_F(IntegrityTest, snapshot_sections_texts_and_signatures) {
  Parts parts = three_sections();
  parts.push_back({"word/header3.xml", "<not xml"});
  const auto path = write(parts);
  const Snapshot s = snapshot(path);
  ASSERT_TRUE(s.xml_ok);
  EXPECT_TRUE(s.document_ok);
  // The old properties inside w:sectPrChange are no section.
  ASSERT_EQ(s.sects.size(), 3u);
  EXPECT_EQ(s.sects[0].type, "nextPage");
  EXPECT_EQ(s.sects[1].type, "nextPage");
  EXPECT_TRUE(s.sects[1].titlePg);
  EXPECT_EQ(s.sects[1].headers, (std::vector<Reference>{{"default", "rIdH2"}}));
  EXPECT_TRUE(s.sects[2].has_pgMar && s.sects[2].has_pgSz && !s.sects[2].has_pgNumType);
  EXPECT_EQ(s.header_parts, 2);
  EXPECT_EQ(s.header_texts.at("word/header2.xml"), "A\x01\x01" "B");
  EXPECT_TRUE(s.parts.count("word/header3.xml"));
  EXPECT_FALSE(s.parts.count("word/media/image1.png"));
  EXPECT_FALSE(s.parts.count("docProps/core.xml"));
  EXPECT_FALSE(is_changed(diff_parts(s, snapshot(path))));

  // Rewrite the main part, add a footer with its relationship and content
  // type, replace the picture: only signed parts count.
  Parts after = parts;
  after[0].second = document_xml(para("changed") + SECT);
  after[1].second = rels(R"(<Relationship Id="rIdF2" Type="x" Target="footer2.xml"/>)");
  after.push_back({"word/footer2.xml", hf("ftr", para("2"))});
  after.push_back({"[Content_Types].xml", R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)"});
  for (auto& [name, data] : after) {
    if (name == "word/media/image1.png") data = "OTHER";
  }
  const PartDiff d = diff_parts(s, snapshot(write(after, "after.docx")));
  EXPECT_EQ(d.changed, (Strings{"[Content_Types].xml", "word/_rels/document.xml.rels", "word/document.xml"}));
  EXPECT_EQ(d.added, (Strings{"word/footer2.xml"}));
  EXPECT_TRUE(d.removed.empty());

  Parts fewer = parts;
  fewer.erase(fewer.begin() + 2);
  const PartDiff gone = diff_parts(s, snapshot(write(fewer, "fewer.docx")));
  EXPECT_EQ(gone.changed, (Strings{"word/header1.xml"}));
  EXPECT_EQ(gone.removed, (Strings{"word/header1.xml"}));
}

TEST(IntegrityParams, validation_table) {
  struct Row {
    const char* action;
    const char* params;
    Strings errors;
  };
  const std::string all_props =
      "['alignment', 'bold', 'color', 'font_ascii', 'font_eastAsia', 'font_size_pt', 'indent_first_line_chars', "
      "'italic', 'jc', 'line_rule', 'line_spacing', 'p_bdr_bottom', 'ppr_extra_xml', 'rpr_extra_xml', 'size_pt', "
      "'space_after_pt', 'space_before_pt', 'underline']";
  const Row rows[] = {
      {"set_paragraph_format", R"({"anything":1})", {}},
      {"no_such_action", R"({"x":1})", {}},
      {"clear_section_headers", "{}", {"缺少必填参数 section_index"}},
      {"clear_section_headers", R"({"section_index":0,"border":1})",
       {"未知参数 ['border']，该动作只接受 ['allow_document_wide', 'section_index']"}},
      {"set_header_text", "null", {"缺少必填参数 header_path", "缺少必填参数 text"}},
      {"split_section_parts", "{}", {}},
      {"split_section_parts", R"({"a":1})", {"未知参数 ['a']，该动作只接受 []"}},
      {"ensure_footer_parts", "{}", {}},
      {"set_sectpr_type", R"({"section_index":"x","val":null})", {}},
      {"set_sectpr_type", R"({"section_index":1,"val":"x","zeta":1,"alpha":2})",
       {"未知参数 ['alpha', 'zeta']，该动作只接受 ['section_index', 'val']"}},
      {"format_headers", R"({"properties":{"border":1}})", {"properties 里有不支持的键 ['border']，可用键：" + all_props}},
      {"format_headers", R"({"properties":"bold"})", {}},
      {"format_headers", "{}", {"缺少必填参数 properties"}},
      {"format_footers", R"({"properties":{"x":1},"y":2})",
       {"未知参数 ['y']，该动作只接受 ['parts', 'properties', 'sections']",
        "properties 里有不支持的键 ['x']，可用键：" + all_props}},
      {"add_page_number", R"({"footer_path":"f","font_eastasia":"x"})",
       {"未知参数 ['font_eastasia']，该动作只接受 ['alignment', 'font_ascii', 'font_eastAsia', 'font_size', 'footer_path', 'format']"}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(validate_params(r.action, base::json::parse(r.params)), r.errors) << r.action << " " << r.params;
  }
}

Snapshot with_sections(std::vector<SectionSummary> sects, std::int64_t headers = 2, std::int64_t footers = 1) {
  Snapshot s;
  s.sects = std::move(sects);
  s.header_parts = headers;
  s.footer_parts = footers;
  s.document_ok = true;
  return s;
}

SectionSummary sect(std::vector<Reference> headers, std::vector<Reference> footers = {}, bool complete = true) {
  SectionSummary s;
  s.type = "nextPage";
  s.headers = std::move(headers);
  s.footers = std::move(footers);
  s.has_pgMar = s.has_pgSz = complete;
  return s;
}

TEST(IntegrityGuard, destructive_invariants) {
  const Reference h1{"default", "rId1"}, h2{"default", "rId2"}, f1{"default", "rId9"};
  const Snapshot three = with_sections({sect({h1}, {f1}), sect({h2}), sect({h1})});
  const OJson none = OJson::object();

  EXPECT_TRUE(check_guard("set_sectpr_type", three, with_sections({}), {{"section_index", 0}}).empty());
  EXPECT_TRUE(check_guard("clear_section_headers", three, three, {{"section_index", 1}}).empty());

  Snapshot broken = three;
  broken.xml_ok = false;
  broken.sects.clear();
  EXPECT_EQ(check_guard("format_headers", three, broken, none), Strings{"产物 document.xml 已无法解析"});
  // A main part that no longer parses in a package that still opens.
  Snapshot unparsed = three;
  unparsed.document_ok = false;
  unparsed.sects.clear();
  EXPECT_EQ(check_guard("set_header_text", three, unparsed, none), Strings{"产物 document.xml 已无法解析"});

  Snapshot only1 = with_sections({sect({h1}, {f1}), sect({}), sect({h1})});
  EXPECT_TRUE(check_guard("clear_section_headers", three, only1, {{"section_index", 1}}).empty());
  Snapshot also0 = with_sections({sect({}, {f1}), sect({}), sect({h1})});
  EXPECT_EQ(check_guard("clear_section_headers", three, also0, {{"section_index", 1}}), Strings{"第 0 节页眉引用被一并改动"});
  EXPECT_TRUE(check_guard("clear_section_headers", three, also0, {{"section_index", "1"}}).empty());
  EXPECT_EQ(check_guard("clear_section_headers", three, also0, {{"section_index", -1}}).size(), 2u);

  Snapshot all_gone = with_sections({sect({}, {f1}), sect({}), sect({})}, 2, 0);
  EXPECT_EQ(check_guard("clear_section_headers", three, all_gone, {{"section_index", 7}}),
            (Strings{"页脚部件被删除（1 → 0）",
                     "该动作会移除全文所有页眉引用（文档共 3 节）；只想改样式请用 format_headers(p_bdr_bottom=false)，确需全局移除请显式传 allow_document_wide=true"}));
  EXPECT_EQ(check_guard("clear_section_headers", three, all_gone, {{"section_index", 7}, {"allow_document_wide", true}}).size(), 1u);

  Snapshot retitled = three;
  retitled.header_texts["word/header1.xml"] = "other";
  EXPECT_EQ(check_guard("format_headers", three, retitled, none), Strings{"页眉文字被改动（本动作只允许改格式）"});
  Snapshot rewired_footers = with_sections({sect({h1}, {}), sect({h2}, {f1}), sect({h1})});
  EXPECT_TRUE(check_guard("format_footers", three, rewired_footers, none).empty());

  EXPECT_EQ(check_guard("insert_section_break", three, with_sections({sect({h1}), sect({h1}), sect({h1}), sect({h1}), sect({h1})}), none),
            Strings{"节数应 +1，实际 3 → 5"});
  EXPECT_EQ(check_guard("insert_section_break", three,
                        with_sections({sect({}, {}, false), sect({}, {}, false), sect({}), sect({})}), none),
            (Strings{"新分节缺少 pgSz/pgMar（版式会跳变）", "分节后页眉引用全丢"}));

  EXPECT_EQ(check_guard("create_section_headers", three, with_sections({sect({}), sect({h2}), sect({h1})}), none),
            Strings{"第 0 节原有页眉引用被挤掉"});
  EXPECT_EQ(check_guard("build_section_skeleton", three, with_sections({sect({}), sect({}, {}, false)}), none),
            (Strings{"节数减少（3 → 2）", "第 1 节缺 pgSz/pgMar：新节版式不完整", "分节后页眉引用全丢"}));
  SectionSummary no_size = sect({h1});
  no_size.has_pgSz = false;
  EXPECT_EQ(check_guard("remove_extra_sectpr", three, with_sections({sect({h1}), no_size}), none),
            Strings{"第 1 节缺 pgSz"});
}

TEST_F(IntegrityTest, post_checks_read_the_product) {
  const std::string bordered = R"(<w:pBdr><w:bottom w:val="single" w:sz="4"/></w:pBdr>)";
  Parts parts = three_sections(para("Title", bordered) + para("", R"(<w:pBdr><w:bottom w:val="nil"/></w:pBdr>)") +
                               para("Plain") + para("\u3000\u3000"));
  const auto path = write(parts);
  EXPECT_TRUE(check_post("format_headers", path, {{"properties", {{"font_size_pt", 9}}}}).empty());
  EXPECT_EQ(check_post("format_headers", path, {{"properties", {{"p_bdr_bottom", true}}}, {"parts", {"word/header1.xml"}}}),
            Strings{"word/header1.xml 的段落没有下边框"});
  // Section 1's header is named from the package root ("/word/header2.xml").
  EXPECT_EQ(check_post("format_headers", path, {{"properties", {{"p_bdr_bottom", true}}}, {"sections", {1}}}),
            (Strings{"word/header2.xml 的段落没有下边框", "word/header2.xml 的段落没有下边框"}));
  EXPECT_EQ(check_post("format_headers", path, {{"properties", {{"p_bdr_bottom", nullptr}}}, {"sections", {0, 7}}}),
            (Strings{"word/header1.xml 仍有下边框，删除未生效", "word/header1.xml 仍有下边框，删除未生效"}));
  EXPECT_TRUE(check_post("format_headers", path, {{"properties", {{"p_bdr_bottom", true}}}, {"parts", {1, 2}}}).empty());

  EXPECT_EQ(check_post("create_section_headers", path, OJson::object()), Strings{"section_headers 为空，本动作不应记为成功"});
  EXPECT_EQ(check_post("create_section_headers", path,
                       {{"section_headers", {{{"sectpr_index", 0}}, {{"sectpr_index", 5}}, {{"sectpr_index", "2"}}, {{"other", 1}}}}}),
            (Strings{"节序号 5 不存在（共 3 节）", "节序号 '2' 不存在（共 3 节）", "节序号 None 不存在（共 3 节）"}));
  EXPECT_TRUE(check_post("insert_section_break", path, OJson::object()).empty());

  const auto junk = write_bytes("not a zip");
  EXPECT_TRUE(check_post("set_style", junk, OJson::object()).empty());
  const auto one = [&](const OJson& p, const std::string& action, const std::string& start) {
    const auto problems = check_post(action, junk, p);
    ASSERT_EQ(problems.size(), 1u) << action;
    EXPECT_EQ(problems[0].rfind(start, 0), 0u) << problems[0];
  };
  one({{"properties", {{"p_bdr_bottom", true}}}}, "format_footers", "读取 footer 部件失败：");
  one({{"section_headers", {{{"sectpr_index", 0}}}}}, "create_section_headers", "读取 document.xml 失败：");
  one(OJson::object(), "insert_section_break", "读取 document.xml 失败：");
}

}  // namespace
}  // namespace vornel::actions::integrity
