#include "vornel/engine/writer_fixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/engine/fixer.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using testing::document_xml;
using testing::make_docx;
using testing::para;
namespace na = actions::new_actions;

class WriterFixer : public ::testing::Test {
 protected:
  fs::path docx(const std::string& body) {
    return make_docx(dir_.path() / ("d" + std::to_string(++n_) + ".docx"), {{"word/document.xml", document_xml(body)}});
  }
  static base::xml::Document doc_of(const fs::path& path) { return na::read_part(path, "word/document.xml"); }
  static std::string bytes_of(const fs::path& path) { return *base::zip::Archive::open(path).read("word/document.xml"); }
  static Element para_at(const base::xml::Document& d, std::size_t i) { return body_paragraphs(d.root()).at(i); }
  static std::vector<std::string> run_texts(Element p) {
    std::vector<std::string> out;
    for (Element r : p.children(W, "r")) out.push_back(na::text_of(r));
    return out;
  }
  base::files::TempDir dir_{"vornel-wfix-"};
  int n_ = 0;
};

// =================================================================
// format_paragraph
// =================================================================

TEST_F(WriterFixer, format_paragraph_replaces_ind_and_spacing_whole) {
  const fs::path path = docx(
      "<w:p><w:pPr><w:spacing w:before=\"240\" w:after=\"120\" w:beforeAutospacing=\"1\"/><w:ind w:left=\"420\" "
      "w:hanging=\"420\"/></w:pPr><w:r><w:t>正文</w:t></w:r></w:p>");
  OJson params{{"idx", 0}, {"ind_first_line", 480}, {"line", 360}, {"lineRule", "auto"}, {"before_lines", 50.7},
               {"jc", "both"}, {"outline_lvl", "1"}};
  run_direct(path, "format_paragraph", params);
  const auto d = doc_of(path);
  Element ppr = para_at(d, 0).child(W, "pPr");
  EXPECT_EQ(base::xml::to_string(ppr.child(W, "ind")).find("left"), std::string::npos);
  EXPECT_EQ(ppr.child(W, "ind").get(W, "firstLine"), "480");
  Element spacing = ppr.child(W, "spacing");
  EXPECT_EQ(spacing.attributes().size(), 3u);
  EXPECT_EQ(spacing.get(W, "line"), "360");
  EXPECT_EQ(spacing.get(W, "beforeLines"), "50");
  EXPECT_EQ(ppr.child(W, "jc").get(W, "val"), "both");
  EXPECT_EQ(ppr.child(W, "outlineLvl").get(W, "val"), "1");
  // Schema order: spacing, ind, jc, outlineLvl.
  std::vector<std::string> order;
  for (Element c : ppr.children()) order.emplace_back(c.local());
  EXPECT_EQ(order, (std::vector<std::string>{"spacing", "ind", "jc", "outlineLvl"}));
}

TEST_F(WriterFixer, format_paragraph_index_snippet_and_missing_cases) {
  std::string body;
  for (int i = 0; i < 14; ++i) body += para("段落" + std::to_string(i));
  body += "<w:tbl><w:tr><w:tc>" + para("单元格") + "</w:tc></w:tr></w:tbl>";
  const fs::path path = docx(body);
  // A paragraph in a table cell by its document-order index.
  OJson cell{{"index", 14}, {"jc", "center"}};
  run_direct(path, "format_paragraph", cell);
  EXPECT_EQ(para_at(doc_of(path), 14).child(W, "pPr").child(W, "jc").get(W, "val"), "center");
  // The snippet moves the target: the lowest matching index in the window wins.
  OJson moved{{"para_index", 5}, {"text_snippet", "段落7"}, {"jc", "right"}};
  run_direct(path, "format_paragraph", moved);
  EXPECT_EQ(para_at(doc_of(path), 7).child(W, "pPr").child(W, "jc").get(W, "val"), "right");
  const std::string before = bytes_of(path);
  for (OJson p : {OJson{{"para_index", 0}, {"text_snippet", "段落12"}, {"jc", "left"}},  // 12 away
                  OJson{{"para_index", 15}, {"jc", "left"}}}) {                         // past the end
    run_direct(path, "format_paragraph", p);
    EXPECT_EQ(bytes_of(path), before) << p.dump();
  }
  OJson none{{"jc", "left"}};
  try {
    run_direct(path, "format_paragraph", none);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), std::string(PARA_INDEX_MISSING));
  }
  OJson bad{{"para_index", 0}, {"jc", "left"}, {"line", "1.5x"}};
  EXPECT_THROW(run_direct(path, "format_paragraph", bad), ValueError);
  EXPECT_EQ(bytes_of(path), before);
}

TEST_F(WriterFixer, format_paragraph_label_prefix_and_rest) {
  const OJson formats = OJson::array({{{"match", "关键词："}, {"font_eastAsia", "黑体"}, {"bold", true}},
                                      {{"font_eastAsia", "宋体"}, {"bold", "false"}}});
  struct Row {
    std::string runs;
    std::vector<std::string> texts;
    std::vector<bool> bold;
  };
  const std::vector<Row> rows = {
      {"<w:r><w:rPr><w:i/></w:rPr><w:t>关键词：人工智能</w:t></w:r>", {"关键词：", "人工智能"}, {true, false}},
      {"<w:r><w:t>关键词</w:t></w:r><w:r><w:t>：人工智能</w:t></w:r>", {"关键词", "：", "人工智能"}, {true, true, false}},
      {"<w:r><w:t>关键词：</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:t>人工智能</w:t></w:r>",
       {"关键词：", " ", "人工智能"},
       {true, false, false}},
      {"<w:r><w:t>关键</w:t></w:r>", {"关键"}, {false}},
      // The prefix ends in the blank that starts a run: the blank head stays
      // unformatted and the rest is formatted as rest.
      {"<w:r><w:t>关键词：</w:t></w:r><w:r><w:t xml:space=\"preserve\"> 人工智能</w:t></w:r>",
       {"关键词：", " 人工智能"},
       {true, false}},
  };
  for (const auto& row : rows) {
    OJson f = formats;
    if (row.texts.back() == " 人工智能") f[0]["match"] = "关键词： ";
    const fs::path path = docx("<w:p>" + row.runs + "</w:p>");
    OJson params{{"para_index", 0}, {"run_formats", f}};
    run_direct(path, "format_paragraph", params);
    const auto d = doc_of(path);
    Element p = para_at(d, 0);
    std::vector<std::string> texts = run_texts(p);
    if (row.texts.back() == " 人工智能") {
      EXPECT_EQ(na::text_of(p), "关键词： 人工智能");
      EXPECT_FALSE(p.children(W, "r").back().child(W, "rPr").child(W, "b"));
      continue;
    }
    EXPECT_EQ(texts, row.texts) << row.runs;
    const auto runs = p.children(W, "r");
    for (std::size_t i = 0; i < runs.size() && i < row.bold.size(); ++i) {
      Element rpr = runs[i].child(W, "rPr");
      const bool blank = base::text::strip(na::text_of(runs[i])).empty();
      if (blank) {
        EXPECT_FALSE(rpr) << row.runs;  // blank runs are left alone
        continue;
      }
      EXPECT_EQ(bool(rpr.child(W, "b")), row.bold[i]) << row.runs << " run " << i;
      EXPECT_EQ(bool(rpr.child(W, "bCs")), row.bold[i]) << row.runs << " run " << i;
    }
    if (row.runs.find("<w:i/>") != std::string::npos) {
      for (Element r : runs) EXPECT_TRUE(r.child(W, "rPr").child(W, "i"));  // both keep the run's properties
    }
  }
}

TEST_F(WriterFixer, format_paragraph_run_fields_without_run_formats) {
  const fs::path path = docx(
      "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"30\"/></w:rPr><w:t>甲</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t>"
      "</w:r></w:p>");
  OJson params{{"para_index", 0}, {"run_formats", OJson::array()}, {"font_ascii", "Times New Roman"},
               {"font_size_pt", 10.25}, {"bold", true}};
  run_direct(path, "format_paragraph", params);
  const auto d = doc_of(path);
  for (Element r : para_at(d, 0).children(W, "r")) {
    Element rpr = r.child(W, "rPr");
    EXPECT_EQ(rpr.child(W, "rFonts").get(W, "hAnsi"), "Times New Roman");
    EXPECT_EQ(rpr.child(W, "sz").get(W, "val"), "20");
    EXPECT_EQ(rpr.child(W, "szCs").get(W, "val"), "20");
    EXPECT_TRUE(rpr.child(W, "bCs"));
  }
  OJson yes{{"para_index", 0}, {"bold", "yes please"}};
  EXPECT_THROW(run_direct(path, "format_paragraph", yes), ValueError);
}

TEST(WriterFixerRuns, split_run_at_keeps_order_and_spaces) {
  auto d = base::xml::Document::parse(
      "<w:r xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:rPr><w:b/></w:rPr>"
      "<w:t>ab cd</w:t><w:tab/><w:t>ef</w:t></w:r>");
  Element holder = d.root();
  // The root cannot have siblings: work on a run inside a paragraph.
  auto p = base::xml::Document::parse("<w:p xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>");
  Element r = p.root().append(p.import(holder));
  Element rest = split_run_at(r, 3);
  ASSERT_TRUE(rest);
  EXPECT_EQ(na::text_of(r), "ab ");
  EXPECT_EQ(r.child(W, "t").get(XML, "space"), "preserve");
  EXPECT_EQ(na::text_of(rest), "cdef");
  EXPECT_TRUE(rest.child(W, "tab"));
  EXPECT_TRUE(rest.child(W, "rPr").child(W, "b"));
  EXPECT_FALSE(split_run_at(r, 3));
}

// =================================================================
// set_paragraph_spacing
// =================================================================

TEST_F(WriterFixer, paragraph_spacing_keeps_managed_values_it_is_not_given) {
  const fs::path path = docx(
      "<w:p><w:pPr><w:spacing w:before=\"240\" w:after=\"120\"/></w:pPr><w:r><w:t>a</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:spacing w:beforeAutospacing=\"1\" w:afterAutospacing=\"1\"/></w:pPr></w:p><w:p/>"
      "<w:p><w:pPr><w:spacing w:afterAutospacing=\"1\"/></w:pPr></w:p>");
  OJson one{{"para_index", 0}, {"line", 360}, {"lineRule", "auto"}};
  run_direct(path, "set_paragraph_spacing", one);
  OJson two{{"para_index", 1}, {"after_twips", 312.9}};
  run_direct(path, "set_paragraph_spacing", two);
  OJson three{{"para_index", 2}};
  run_direct(path, "set_paragraph_spacing", three);
  const auto d = doc_of(path);
  Element s0 = para_at(d, 0).child(W, "pPr").child(W, "spacing");
  EXPECT_EQ(s0.get(W, "before"), "240");
  EXPECT_EQ(s0.get(W, "after"), "120");
  EXPECT_EQ(s0.get(W, "line"), "360");
  EXPECT_EQ(s0.get(W, "lineRule"), "auto");
  Element s1 = para_at(d, 1).child(W, "pPr").child(W, "spacing");
  EXPECT_EQ(s1.attributes().size(), 1u);
  EXPECT_EQ(s1.get(W, "after"), "312");
  Element p2 = para_at(d, 2);
  EXPECT_TRUE(p2.child(W, "pPr"));
  EXPECT_FALSE(p2.child(W, "pPr").child(W, "spacing"));
  // A step with only the index removes the spacing.
  OJson strip{{"para_index", 3}};
  run_direct(path, "set_paragraph_spacing", strip);
  EXPECT_FALSE(para_at(doc_of(path), 3).child(W, "pPr").child(W, "spacing"));
}


// =================================================================
// extract_textbox_captions
// =================================================================

// A floating DrawingML text box holding `text`, in a run.
std::string floating_box(std::string_view text) {
  return "<w:r><w:drawing><wp:anchor><wp:docPr id=\"7\" name=\"t\"/><a:graphic><a:graphicData "
         "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp><wps:txbx><w:txbxContent>"
         "<w:p><w:r><w:t xml:space=\"preserve\">  " + std::string(text) + "  </w:t></w:r></w:p></w:txbxContent></wps:txbx>"
         "</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";
}

TEST_F(WriterFixer, textbox_captions_on_the_rich_document) {
  const fs::path path = docx(testing::rich_body_xml());
  OJson params = OJson::object();
  run_direct(path, "extract_textbox_captions", params);
  EXPECT_EQ(params["_extracted"], 2);
  const auto d = doc_of(path);
  const auto body = d.root().child(W, "body");
  std::vector<std::string> texts;
  for (Element p : body.children(W, "p")) texts.push_back(na::text_of(p));
  // The alternate-content box gives one paragraph after its host, which keeps
  // its own text; the group keeps its picture and loses only the caption box.
  const auto at = std::find(texts.begin(), texts.end(), "文本框之前");
  ASSERT_NE(at, texts.end());
  EXPECT_EQ(*(at + 1), "文本框里的文字");
  EXPECT_EQ(*(at + 2), "");  // the group's host: its picture stays
  EXPECT_EQ(*(at + 3), "图1 组合中的图题");
  EXPECT_TRUE(d.root().descendants(W, "txbxContent").empty());
  EXPECT_EQ(d.root().descendants(base::xml::ns::PIC, "pic").size(), 1u);
  EXPECT_EQ(d.root().descendants(W, "pict").size(), 1u);
  EXPECT_TRUE(d.root().descendants(W, "pict").front().children().empty());
  // Equations, the OLE object, bookmarks, the page break and the sections all stay.
  EXPECT_EQ(d.root().descendants(base::xml::ns::M, "oMath").size(), 2u);
  EXPECT_EQ(d.root().descendants(W, "object").size(), 1u);
  EXPECT_EQ(d.root().descendants(W, "bookmarkStart").size(), 1u);
  EXPECT_EQ(d.root().descendants(W, "br").size(), 1u);
  EXPECT_EQ(d.root().descendants(W, "sectPr").size(), 3u);
  const OJson caption = OJson::array({"宋体", "Times New Roman", "21"});
  Element inserted = body.children(W, "p")[static_cast<std::size_t>(at - texts.begin()) + 1];
  Element rpr = inserted.child(W, "r").child(W, "rPr");
  EXPECT_EQ(OJson::array({*rpr.child(W, "rFonts").get(W, "eastAsia"), *rpr.child(W, "rFonts").get(W, "hAnsi"),
                          *rpr.child(W, "szCs").get(W, "val")}),
            caption);
  EXPECT_EQ(inserted.child(W, "pPr").child(W, "jc").get(W, "val"), "center");
}

TEST_F(WriterFixer, textbox_captions_emptied_host_and_neighbours) {
  const std::string keep_math = "<w:p><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>";
  const std::string keep_mark = "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"b\"/><w:bookmarkEnd w:id=\"1\"/></w:p>";
  const std::string keep_break = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  const fs::path path = docx(para("前文") + keep_math + keep_mark + keep_break + "<w:p/><w:p/>" + "<w:p>" +
                             floating_box("图2 说明") + "</w:p><w:p/>" + "<w:p>" + floating_box("后文") + "</w:p>" +
                             para("后文") + "<w:p>" + floating_box("图2 说明") + "</w:p>");
  OJson params = OJson::object();
  run_direct(path, "extract_textbox_captions", params);
  EXPECT_EQ(params["_extracted"], 1);
  const auto d = doc_of(path);
  std::vector<std::string> texts;
  for (Element p : d.root().child(W, "body").children(W, "p")) texts.push_back(na::text_of(p));
  // Every emptied host goes with its empty neighbours; the equation, bookmark
  // and page-break paragraphs stay. The first two boxes insert nothing: their
  // texts stand in paragraphs below their hosts (the last box's text counts),
  // so the caption comes from the last box.
  EXPECT_EQ(texts, (std::vector<std::string>{"前文", "", "", "", "后文", "图2 说明"}));
  EXPECT_EQ(d.root().descendants(base::xml::ns::M, "oMath").size(), 1u);
  EXPECT_EQ(d.root().descendants(W, "bookmarkStart").size(), 1u);
  EXPECT_EQ(d.root().descendants(W, "br").size(), 1u);
  EXPECT_TRUE(d.root().descendants(W, "txbxContent").empty());

  // A bookmark inside a removed box (a cross-reference target) stays in the
  // document, on the host, which therefore stays too.
  std::string marked = floating_box("图3");
  marked.replace(marked.find("<w:r><w:t"), 0, "<w:bookmarkStart w:id=\"9\" w:name=\"_Ref9\"/>");
  const fs::path with_mark = docx(para("正文") + "<w:p>" + marked + "</w:p>");
  OJson one = OJson::object();
  run_direct(with_mark, "extract_textbox_captions", one);
  const auto dm = doc_of(with_mark);
  ASSERT_EQ(dm.root().descendants(W, "bookmarkStart").size(), 1u);
  EXPECT_EQ(dm.root().descendants(W, "bookmarkStart").front().parent().parent(), dm.root().child(W, "body"));

  const fs::path plain = docx(para("无文本框"));
  const std::string before = bytes_of(plain);
  OJson none = OJson::object();
  run_direct(plain, "extract_textbox_captions", none);
  EXPECT_EQ(none["_extracted"], 0);
  EXPECT_EQ(bytes_of(plain), before);
}

// =================================================================
// Real documents
// =================================================================

std::size_t count_of(Element root, std::string_view ns, std::string_view local) {
  return root.descendants(ns, local).size();
}

std::vector<std::string> visible_texts(Element root) {
  std::vector<std::string> out;
  for (Element t : root.descendants(W, "t")) out.push_back(t.text());
  return out;
}

// The paragraph roads on a spread of the corpus: the body rule formats and
// verifies without losing a word, captions come out of text boxes without
// losing a picture, equation, bookmark or section, and the fixer reads every
// result. Each road either works or fails with a typed error.
TEST(WriterFixerCorpus, paragraph_roads_on_real_documents) {
  const auto documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "no sample corpus";
  const char* every = std::getenv("VORNEL_CORPUS_EVERY");
  const std::size_t step = every != nullptr ? std::max(1, std::atoi(every)) : 12;
  base::files::TempDir dir("vornel-wfix-corpus-");
  std::size_t formatted = 0;
  for (std::size_t i = 0; i < documents.size(); i += step) {
    const fs::path path = dir.path() / "doc.docx";
    fs::copy_file(documents[i], path, fs::copy_options::overwrite_existing);
    base::xml::Document before;
    try {
      before = na::read_part(path, "word/document.xml");
    } catch (const std::exception&) {
      continue;  // no readable main part: every road refuses it alike
    }
    OJson params{{"selector", {{"semantic_role", "body"}}},
                 {"properties",
                  {{"font_east_asia", "宋体"}, {"font_ascii", "Times New Roman"}, {"font_size_pt", 12},
                   {"line_spacing", 1.5}, {"ind_first_line_chars", 200}, {"ppr_extra_xml", nullptr},
                   {"rpr_extra_xml", nullptr}}}};
    try {
      const OJson result = na::set_paragraph_format(path, params);
      if (result.value("changed", false)) {
        ++formatted;
        const auto after = na::read_part(path, "word/document.xml");
        EXPECT_EQ(visible_texts(after.root()), visible_texts(before.root())) << documents[i];
        EXPECT_TRUE(na::verify_paragraph_format(path, params)) << documents[i];
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << documents[i] << ": " << e.what();
    }
    const auto mid = na::read_part(path, "word/document.xml");
    OJson captions = OJson::object();
    try {
      run_direct(path, "extract_textbox_captions", captions);
    } catch (const std::exception& e) {
      ADD_FAILURE() << documents[i] << ": " << e.what();
      continue;
    }
    const auto after = na::read_part(path, "word/document.xml");
    for (auto [ns, local] : {std::pair{base::xml::ns::PIC, std::string_view("pic")},
                             std::pair{base::xml::ns::M, std::string_view("oMath")},
                             std::pair{W, std::string_view("object")},
                             std::pair{W, std::string_view("sectPr")}}) {
      EXPECT_EQ(count_of(after.root(), ns, local), count_of(mid.root(), ns, local)) << documents[i] << " " << local;
    }
    auto names = [](Element root) {
      std::set<std::string> out;
      for (Element b : root.descendants(W, "bookmarkStart")) out.insert(b.get(W, "name").value_or(""));
      return out;
    };
    EXPECT_EQ(names(after.root()), names(mid.root())) << documents[i];
    const OJson plan = OJson::array({{{"action", "extract_textbox_captions"}, {"params", captions}},
                                     {{"action", "set_paragraph_spacing"}, {"params", {{"para_index", 0}}}},
                                     {{"action", "normalize_list_numbering"}},
                                     {{"action", "set_tbl_col_widths"}, {"params", {{"tbl_index", 0}}}}});
    EXPECT_NO_THROW((void)fixer::diagnose(plan, path)) << documents[i];
  }
  EXPECT_GT(formatted, 0u);
}

TEST(WriterFixerTable, handlers_registered) {
  EXPECT_TRUE(handlers().contains("extract_textbox_captions"));
  EXPECT_TRUE(handlers().contains("format_paragraph"));
  EXPECT_TRUE(handlers().contains("set_paragraph_spacing"));
}

}  // namespace
}  // namespace vornel::engine::writer
