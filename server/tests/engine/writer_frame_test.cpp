#include "vornel/engine/writer.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::engine::writer {
namespace {

namespace zip = base::zip;
using testing::document_xml;
using testing::make_docx;
using testing::para;

std::set<std::string> folder_listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string document_of(const fs::path& path) {
  return *zip::Archive::open(path).read("word/document.xml");
}

// A package whose members carry a real file's dates and methods, so copies
// can be told from rewrites.
fs::path word_like_package(const fs::path& dir, std::string_view body) {
  const zip::DosTime when{0x6000, 0x5a31};
  zip::Writer w;
  w.add("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>",
        zip::Method::Deflated, when);
  w.add("word/document.xml", document_xml(body), zip::Method::Deflated, when);
  w.add("word/media/image1.png", std::string(300, '\x89'), zip::Method::Stored, when);
  w.add("word/_rels/document.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
        zip::Method::Deflated, when);
  const fs::path path = dir / "thesis.docx";
  w.write_to(path);
  return path;
}

// =================================================================
// Repair hints and error kinds
// =================================================================

TEST(WriterFrame, failure_suggestion_rows) {
  struct Row {
    std::string action;
    std::string message;
    std::string starts;
  };
  const std::vector<Row> rows = {
      {"set_style", "No such file or directory: 'word/footer3.xml'", "头/页脚文件不存在"},
      {"set_style", "header part not found", "头/页脚文件不存在"},
      {"set_style", "No such file or directory: '/tmp/a.docx'", "文档内部文件缺失"},
      {"set_style", "corrupt package a.docx: not a ZIP archive", "docx 文件可能已损坏"},
      // A missing member named *.xml is an XML row, header or not.
      {"set_header_font", "There is no item named 'word/header1.xml' in the archive", "文档 XML 结构异常"},
      {"set_style", "list index out of range", "操作索引超出文档范围"},
      {"set_sectpr_type", "'section_index'", "操作索引超出文档范围"},
      {"set_style", "'style_id'", "样式 ID 可能不存在"},
      {"set_sectpr_type", "boom", "分节符类型修改失败"},
      {"set_header_font", "boom", "页眉字体设置失败"},
      {"add_page_number", "", "页码添加失败"},
      {"insert_toc", "boom", "该操作执行失败"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(failure_suggestion(row.action, row.message).rfind(row.starts, 0), 0u) << row.message;
  }
}

TEST(WriterFrame, error_kinds_and_package_errors_hit_their_hints) {
  base::files::TempDir dir;
  const fs::path missing = dir.path() / "none.docx";
  try {
    (void)PackageContext::load(missing);
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(error_kind(e), "FileNotFoundError");
    EXPECT_EQ(failure_suggestion("x", e).rfind("文档内部文件缺失", 0), 0u);
  }
  const fs::path junk = dir.path() / "junk.docx";
  base::files::atomic_write(junk, "not a zip at all");
  try {
    (void)PackageContext::load(junk);
    FAIL();
  } catch (const BadZipFile& e) {
    EXPECT_EQ(error_kind(e), "BadZipFile");
    EXPECT_EQ(failure_suggestion("x", e).rfind("docx 文件可能已损坏", 0), 0u);
  }
  EXPECT_EQ(error_kind(base::xml::ParseError("word/document.xml: malformed XML")), "XMLSyntaxError");
  EXPECT_EQ(error_kind(KeyError("'x'")), "KeyError");
  EXPECT_EQ(error_kind(IndexError("list index out of range")), "IndexError");
  EXPECT_THROW(fix_from_reconciler_output(OJson::object(), missing), NotImplementedError);
}

// =================================================================
// Result record
// =================================================================

TEST(WriterFrame, writer_result_line_and_dict) {
  const WriterResult skipped(3, "insert_toc", std::nullopt, "目标不存在");
  EXPECT_EQ(skipped.line(), "[SKIP #3] insert_toc: 目标不存在");
  EXPECT_EQ(WriterResult(0, "a", false, "m", "hint").line(), "[FAIL #0] a: m");
  EXPECT_EQ(WriterResult(1, "a", true).line(), "[OK #1] a: ");
  const OJson dict = WriterResult(2, "a", std::nullopt, "", "", OJson{{"k", 1}}).to_dict();
  EXPECT_EQ(dict.dump(), R"({"index":2,"action":"a","ok":null,"message":"","suggestion":""})");
  EXPECT_TRUE(WriterResult(0, "a", true, "", "", OJson()).params.is_object());
}

// =================================================================
// Handler table
// =================================================================

TEST(WriterFrame, handler_table_keeps_its_order_and_replaces_in_place) {
  const std::array<std::string_view, 3> order = {"a", "b", "c"};
  HandlerTable t(order);
  int calls = 0;
  t.add("z", [&](PackageContext&, OJson&) { calls += 100; });
  t.add("c", [&](PackageContext&, OJson&) { calls += 1; });
  t.add("a", [&](PackageContext&, OJson&) { calls += 2; });
  t.add("a", [&](PackageContext&, OJson&) { calls += 4; });
  EXPECT_EQ(t.names(), (std::vector<std::string>{"a", "c", "z"}));
  EXPECT_EQ(t.find("b"), nullptr);
  EXPECT_EQ(t.find(""), nullptr);
  auto pkg = PackageContext::direct("unused.docx");
  OJson params = OJson::object();
  (*t.find("a"))(pkg, params);
  EXPECT_EQ(calls, 4);

  // The writer's own table lists only names of the action list, in its order.
  const auto names = handlers().names();
  EXPECT_TRUE(handlers().contains("set_paragraph_alignment"));
  std::size_t last = 0;
  for (const auto& name : names) {
    auto it = std::find(ACTION_NAMES.begin(), ACTION_NAMES.end(), name);
    ASSERT_NE(it, ACTION_NAMES.end()) << name;
    const auto pos = static_cast<std::size_t>(it - ACTION_NAMES.begin());
    EXPECT_GE(pos, last);
    last = pos;
  }
}

// =================================================================
// Package context
// =================================================================

TEST(WriterFrame, cache_mode_reads_once_and_writes_back_once) {
  base::files::TempDir dir;
  const fs::path path = word_like_package(dir.path(), para("正文"));
  const auto before = zip::Archive::open(path);
  auto pkg = PackageContext::load(path);
  EXPECT_TRUE(pkg.cached());
  fs::remove(path);  // the run works from memory until write-back

  pkg.replace("word/header1.xml", "<hdr/>");
  pkg.commit();
  auto names = pkg.names();
  EXPECT_EQ(names.back(), "word/header1.xml");
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(pkg.read("word/header1.xml"), "<hdr/>");
  EXPECT_THROW((void)pkg.read("word/missing.xml"), KeyError);
  EXPECT_FALSE(pkg.contains("word/missing.xml"));

  pkg.write_back();
  const auto after = zip::Archive::open(path);
  ASSERT_EQ(after.entries().size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& a = before.entries()[i];
    const auto& b = after.entries()[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.method, b.method);
    EXPECT_EQ(a.mtime.date, b.mtime.date);
    EXPECT_EQ(a.crc32, b.crc32);
  }
  EXPECT_EQ(after.entries()[4].name, "word/header1.xml");
  EXPECT_EQ(after.entries()[4].method, static_cast<std::uint16_t>(zip::Method::Deflated));
  EXPECT_EQ(folder_listing(dir.path()), std::set<std::string>{"thesis.docx"});
}

TEST(WriterFrame, failed_step_leaves_cache_and_file_untouched) {
  base::files::TempDir dir;
  const fs::path path = word_like_package(dir.path(), para("正文"));
  const std::string bytes = base::files::read_file(path);
  const Handler half_done = [](PackageContext& pkg, OJson&) {
    pkg.replace("word/_rels/document.xml.rels", "<Relationships/>");
    pkg.replace("word/header9.xml", "<hdr/>");
    throw ValueError("second part could not be built");
  };
  OJson params = OJson::object();
  // Direct mode: the file is not rewritten at all.
  auto direct = PackageContext::direct(path);
  EXPECT_THROW(run_step(direct, half_done, params), ValueError);
  EXPECT_EQ(base::files::read_file(path), bytes);
  // Cache mode: the cache keeps neither write.
  auto cached = PackageContext::load(path);
  EXPECT_THROW(run_step(cached, half_done, params), ValueError);
  EXPECT_FALSE(cached.contains("word/header9.xml"));
  EXPECT_EQ(cached.read("word/_rels/document.xml.rels").find("<Relationships/>"), std::string::npos);
  EXPECT_FALSE(cached.changed());
}

TEST(WriterFrame, direct_mode_rewrites_once_keeping_every_record) {
  base::files::TempDir dir;
  const fs::path path = word_like_package(dir.path(), para("正文"));
  const auto before = zip::Archive::open(path);
  auto pkg = PackageContext::direct(path);
  // A part without declaration (or in another encoding) gets Word's declaration.
  auto doc = base::xml::Document::parse(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w:document xmlns:w=\"" + std::string(W) +
      "\"><w:body><w:p/></w:body></w:document>");
  pkg.write_xml("word/document.xml", doc);
  pkg.replace("word/footer1.xml", "<ftr/>");
  EXPECT_EQ(pkg.names().back(), "word/footer1.xml");  // seen before commit
  pkg.commit();
  const auto after = zip::Archive::open(path);
  ASSERT_EQ(after.entries().size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(before.entries()[i].name, after.entries()[i].name);
    EXPECT_EQ(before.entries()[i].method, after.entries()[i].method);
    EXPECT_EQ(before.entries()[i].mtime.time, after.entries()[i].mtime.time);
  }
  EXPECT_EQ(after.entries()[2].crc32, before.entries()[2].crc32);
  EXPECT_EQ(after.entries()[4].name, "word/footer1.xml");
  const std::string written = *after.read("word/document.xml");
  EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
  EXPECT_EQ(folder_listing(dir.path()), std::set<std::string>{"thesis.docx"});
  // Direct reads after the commit see the file as rewritten.
  EXPECT_EQ(pkg.read("word/footer1.xml"), "<ftr/>");
  EXPECT_THROW((void)pkg.read("word/nothing.xml"), KeyError);
}

TEST(WriterFrame, text_xml_cannot_carry_fails_the_step_and_writes_nothing) {
  base::files::TempDir dir;
  const fs::path path = make_docx(dir.path() / "a.docx", {{"word/document.xml", document_xml(para("正文"))}});
  const std::string bytes = base::files::read_file(path);
  const Handler writes_control_char = [](PackageContext& pkg, OJson&) {
    auto doc = pkg.parse("word/document.xml");
    doc.root().descendants(W, "t").front().set_text(std::string("bad\x01text"));
    pkg.write_xml("word/document.xml", doc);
  };
  OJson params = OJson::object();
  auto pkg = PackageContext::direct(path);
  try {
    run_step(pkg, writes_control_char, params);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(error_kind(e), "ValueError");
  }
  EXPECT_EQ(base::files::read_file(path), bytes);
}

// =================================================================
// Parameters and paragraphs
// =================================================================

TEST(WriterFrame, first_param_and_int_reading) {
  const OJson p = {{"para_index", 0}, {"paragraph_index", 5}, {"idx", 2}};
  EXPECT_EQ(*first_param(p, {"para_index", "paragraph_index"}), 0);
  const OJson q = {{"para_index", nullptr}, {"idx", 2}};
  EXPECT_EQ(para_index_param(q), 2);
  EXPECT_EQ(first_param(OJson::object(), {"a", "b"}), nullptr);
  try {
    (void)para_index_param(OJson::object());
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), PARA_INDEX_MISSING);
  }
  try {
    (void)required_param(OJson::object(), "section_index");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'section_index'");
  }
  EXPECT_EQ(to_int(OJson(3.9)), 3);
  EXPECT_EQ(to_int(OJson(-3.9)), -3);
  EXPECT_EQ(to_int(OJson(" 12 ")), 12);
  EXPECT_THROW((void)to_int(OJson("1.5")), ValueError);
  EXPECT_THROW((void)to_int(OJson::array()), TypeError);
  EXPECT_THROW((void)to_int(OJson(nullptr)), TypeError);
}

TEST(WriterFrame, canonicalize_ppr_cases) {
  auto doc = base::xml::Document::parse("<w:document xmlns:w=\"" + std::string(W) +
                                        "\"><w:p/><w:p><w:r/><w:pPr><w:jc/><w:spacing/><w:foo/><w:keepNext/>"
                                        "</w:pPr></w:p></w:document>");
  auto ps = doc.root().children(W, "p");
  Element fresh = canonicalize_ppr(ps[0]);
  EXPECT_EQ(ps[0].first_child(), fresh);
  EXPECT_TRUE(fresh.children().empty());
  Element moved = canonicalize_ppr(ps[1]);
  EXPECT_EQ(ps[1].first_child(), moved);
  std::vector<std::string> names;
  for (Element c : moved.children()) names.emplace_back(c.local());
  EXPECT_EQ(names, (std::vector<std::string>{"keepNext", "spacing", "jc", "foo"}));
  const std::string once = base::xml::to_string(doc.root());
  (void)canonicalize_ppr(ps[1]);
  EXPECT_EQ(base::xml::to_string(doc.root()), once);
}

TEST(WriterFrame, element_at_counts_from_the_end) {
  auto doc = base::xml::Document::parse(document_xml(para("a") + "<w:tbl><w:tr><w:tc>" + para("b") +
                                                     "</w:tc></w:tr></w:tbl>" + para("c")));
  const auto ps = body_paragraphs(doc.root());
  ASSERT_EQ(ps.size(), 3u);  // the cell's paragraph counts
  EXPECT_EQ((*element_at(ps, -1)).itertext(), "c");
  EXPECT_EQ((*element_at(ps, 1)).itertext(), "b");
  EXPECT_FALSE(element_at(ps, 3).has_value());
  EXPECT_THROW((void)element_at(ps, -4), IndexError);
}

// =================================================================
// set_paragraph_alignment
// =================================================================

TEST(WriterFrame, set_paragraph_alignment_cases) {
  struct Case {
    OJson params;
    std::string expect;  // XML of the targeted paragraph's pPr, or "" for no write
  };
  const std::string body = para("一", "<w:spacing w:after=\"0\"/><w:jc w:val=\"left\"/><w:rPr><w:b/></w:rPr>") +
                           "<w:tbl><w:tr><w:tc>" + para("二") + "</w:tc></w:tr></w:tbl>" + para("三");
  const std::vector<Case> cases = {
      {{{"para_index", 0}, {"val", "center"}},
       R"(<w:pPr><w:spacing w:after="0"/><w:jc w:val="center"/><w:rPr><w:b/></w:rPr></w:pPr>)"},
      {{{"idx", 1}, {"val", ""}, {"alignment", "right"}}, R"(<w:pPr><w:jc w:val="right"/></w:pPr>)"},
      {{{"index", -1}, {"align", ""}}, R"(<w:pPr><w:jc w:val=""/></w:pPr>)"},
      {{{"para_index", 3}, {"val", "center"}}, ""},
  };
  for (const auto& c : cases) {
    base::files::TempDir dir;
    const fs::path path = make_docx(dir.path() / "a.docx", {{"word/document.xml", document_xml(body)}});
    const std::string before = document_of(path);
    OJson params = c.params;
    run_direct(path, "set_paragraph_alignment", params);
    const std::string after = document_of(path);
    if (c.expect.empty()) {
      EXPECT_EQ(after, before) << c.params.dump();
    } else {
      EXPECT_NE(after.find(c.expect), std::string::npos) << c.params.dump() << "\n" << after;
    }
  }
  base::files::TempDir dir;
  const fs::path path = make_docx(dir.path() / "a.docx", {{"word/document.xml", document_xml(body)}});
  OJson no_value = {{"para_index", 0}};
  EXPECT_THROW(run_direct(path, "set_paragraph_alignment", no_value), ValueError);
  OJson too_low = {{"para_index", -4}, {"val", "center"}};
  try {
    run_direct(path, "set_paragraph_alignment", too_low);
    FAIL();
  } catch (const IndexError& e) {
    EXPECT_EQ(failure_suggestion("set_paragraph_alignment", e).rfind("操作索引超出", 0), 0u);
  }
}

}  // namespace
}  // namespace vornel::engine::writer

namespace vornel::engine::writer {
namespace {

TEST(WriterFrame, every_action_of_the_table_has_its_handler) {
  std::vector<std::string> all(ACTION_NAMES.begin(), ACTION_NAMES.end());
  EXPECT_EQ(handlers().names(), all);
}

// A plan that inserts paragraphs before an index-addressed step still edits
// the paragraph meant when the plan was made.
TEST(WriterFrame, plan_mixing_inserting_and_indexed_steps) {
  base::files::TempDir dir;
  const fs::path path = make_docx(dir.path() / "a.docx",
                                  {{"word/document.xml", document_xml(para("封面") + para("目录") + para("第一章") +
                                                                      "<w:sectPr/>")}});
  OJson plan = OJson::array();
  plan.push_back({{"action", "insert_red_header"}, {"params", {{"org_name", "机关"}, {"doc_number", "1号"}}}});
  plan.push_back({{"action", "insert_toc"}, {"params", {{"after_paragraph_index", 1}}}});
  plan.push_back({{"action", "set_paragraph_alignment"}, {"params", {{"para_index", 2}, {"val", "center"}}}});
  const auto lines = apply_fixes(plan, path);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("[OK", 0), 0u) << line;
  auto doc = base::xml::Document::parse(document_of(path));
  for (Element p : body_paragraphs(doc.root())) {
    const bool centred = base::xml::to_string(p).find("<w:jc w:val=\"center\"/>") != std::string::npos;
    const std::string text = p.itertext();
    if (text == "第一章") { EXPECT_TRUE(centred); }
    if (text == "目录" || text == "封面") { EXPECT_FALSE(centred) << text; }
  }
}

}  // namespace
}  // namespace vornel::engine::writer
