#include "vornel/pipeline/latex_scripts.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::pipeline::latex_scripts {
namespace {

using testing::document_xml;
using testing::make_docx;

constexpr std::string_view W = base::xml::ns::W;

std::string show(const std::vector<ScriptMatch>& ms) {
  std::string out;
  for (const auto& m : ms) {
    out += std::to_string(m.start) + "-" + std::to_string(m.end) + " " + m.kind + " " + m.content + ";";
  }
  return out;
}

TEST(LatexScripts, matcher_cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$^{1)}$", "0-7 sup 1);"},
      {"$^{[1]}$", "0-8 sup [1];"},
      {"D_n", "1-3 sub n;"},
      {"T_n^off", "1-3 sub n;3-7 sup off;"},
      {"2^10", "1-4 sup 10;"},
      {"file_name", ""},
      {"a_b_c", ""},
      {"12^3", ""},
      {"x^2_{3}", "3-7 sub 3;"},
      {"x_abc_d", "1-4 sub ab;"},
      {"T_n^off_x", "1-3 sub n;3-6 sup of;"},
      {"x_abcdefghijklmn", "1-14 sub abcdefghijkl;"},
      {"^{" + std::string(41, 'a') + "}", ""},
      {"^{}", ""},
      {"$E=mc^{2}$", ""},
      // Inside an inline formula single tokens are the converter's too.
      {"$x^2$", ""},
      {"x^{2}$", "1-5 sup 2;"},
      {"$^{1}_{2}$", "0-5 sup 1;5-10 sub 2;"},
      {"$^{1)}$\nx^{2}$", "0-7 sup 1);9-14 sup 2;"},
      {"$^{1)}$x^{2}$", "0-7 sup 1);"},
      {"^{x_1}", "0-6 sup x_1;"},
      {"$$^{1}$$", "1-7 sup 1;"},
      {"", ""},
      {"见文献^{[1]}。", "3-9 sup [1];"},  // offsets count characters
      // Addresses keep their underscores.
      {"see https://x.org/a_b and D_n", "27-29 sub n;"},
      {"mail a_b@x.com", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(show(matches(text)), want) << text;
  EXPECT_TRUE(has_script_notation("$E=mc^{2}$"));
  EXPECT_FALSE(has_script_notation("no notation here"));
}

// A run with properties P and a text, in a paragraph.
std::string run(std::string_view text, std::string_view rpr = "") {
  std::string out = "<w:r>";
  if (!rpr.empty()) out += "<w:rPr>" + std::string(rpr) + "</w:rPr>";
  return out + "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}

struct Rewritten {
  std::string body;  // inner XML of the body after the run
  OJson stats;
};

Rewritten normalize_body(const std::string& body, const testing::Parts& extra = {}) {
  base::files::TempDir dir;
  testing::Parts parts = {{"word/document.xml", document_xml(body)}};
  parts.insert(parts.end(), extra.begin(), extra.end());
  const fs::path path = make_docx(dir.path() / "a.docx", parts);
  OJson stats = normalize_latex_scripts_in_docx(path);
  auto doc = base::xml::Document::parse(*base::zip::Archive::open(path).read("word/document.xml"));
  std::string inner;
  for (Element c : doc.root().child(W, "body").children()) inner += base::xml::to_string(c);
  return {inner, stats};
}

// Runs of the body as "text[vertAlign]" pieces, to compare shapes.
std::string runs_of(const std::string& inner) {
  auto doc = base::xml::Document::parse("<x xmlns:w=\"" + std::string(W) + "\">" + inner + "</x>");
  std::string out;
  for (Element r : doc.root().descendants(W, "r")) {
    std::string piece = r.child(W, "t").text();
    if (Element va = r.child(W, "rPr").child(W, "vertAlign")) piece += "[" + va.get(W, "val").value_or("") + "]";
    out += piece + "|";
  }
  return out;
}

TEST(LatexScripts, rewrites_runs_into_script_runs) {
  {
    const auto r = normalize_body("<w:p>" + run("见文献^{[1]}。", "<w:b/>") + "</w:p>");
    EXPECT_EQ(runs_of(r.body), "见文献|[1][superscript]|。|");
    EXPECT_EQ(r.stats["superscript"], 1);
    // Every piece keeps P; the script piece holds exactly one vertAlign.
    EXPECT_NE(r.body.find("<w:rPr><w:b/><w:vertAlign w:val=\"superscript\"/></w:rPr>"), std::string::npos);
    EXPECT_EQ(r.stats["changed"], true);
    EXPECT_EQ(r.stats["changed_parts"], 1);
  }
  {
    const auto r = normalize_body("<w:p>" + run("T_n^off") + "</w:p>");
    EXPECT_EQ(runs_of(r.body), "T|n[subscript]|off[superscript]|");
    EXPECT_NE(r.body.find("<w:r><w:t>T</w:t></w:r>"), std::string::npos);  // no rPr, no xml:space
  }
  {
    // An existing superscript template: plain pieces keep it, script pieces get the new value.
    const auto r = normalize_body("<w:p>" + run("a D_n", "<w:vertAlign w:val=\"superscript\"/><w:lang/>") + "</w:p>");
    EXPECT_EQ(runs_of(r.body), "a D[superscript]|n[subscript]|");
  }
  {
    // Notation typed over two runs of one format is merged, then converted;
    // a bookmark between runs, or a bold run, keeps them apart.
    const auto merged = normalize_body("<w:p>" + run("x") + run("^{2} ") + run("end") + "</w:p>");
    EXPECT_EQ(runs_of(merged.body), "x|2[superscript]| end|");
    EXPECT_EQ(merged.stats["merged_runs"], 1);
    EXPECT_NE(merged.body.find("<w:t xml:space=\"preserve\"> end</w:t>"), std::string::npos);
    const auto apart = normalize_body("<w:p>" + run("D") + "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>" + run("_n") +
                                      "</w:p>");
    EXPECT_EQ(apart.stats["changed"], false);
    EXPECT_EQ(apart.stats["merged_runs"], 0);
  }
}

TEST(LatexScripts, links_fields_code_and_mixed_runs_are_left_alone) {
  const std::string styles = testing::styles_xml(
      "<w:style w:type=\"character\" w:styleId=\"HTMLCode\"><w:name w:val=\"HTML Code\"/></w:style>");
  const std::string body =
      "<w:p><w:hyperlink r:id=\"rId9\">" + run("v_max") + "</w:hyperlink></w:p>" +
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>REF a_b</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + run("D_n") +
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>" +
      "<w:p>" + run("v_max", "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>") + "</w:p>" +
      "<w:p>" + run("v_max", "<w:rStyle w:val=\"HTMLCode\"/>") + "</w:p>" +
      "<w:p><w:r><w:t>D_n</w:t><w:tab/><w:t>x</w:t></w:r></w:p>";
  const auto r = normalize_body(body, {{"word/styles.xml", styles}});
  EXPECT_EQ(r.stats["changed"], false);
  EXPECT_EQ(r.stats["superscript"], 0);
  EXPECT_EQ(r.stats["subscript"], 0);
  EXPECT_EQ(r.stats["residual"], 5);
}

TEST(LatexScripts, package_level_statistics_and_parts) {
  base::files::TempDir dir;
  const std::string bad_header = "<w:hdr xmlns:w=\"" + std::string(W) + "\"><w:p>";
  const std::string footer = "<w:ftr xmlns:w=\"" + std::string(W) + "\"><w:p>" + run("H_2") + "</w:p></w:ftr>";
  const std::string comments = "<w:comments xmlns:w=\"" + std::string(W) + "\"><w:p>" + run("H_2") + "</w:p></w:comments>";
  const fs::path src = make_docx(dir.path() / "thesis.docx",
                                 {{"word/document.xml", document_xml("<w:p>" + run("$E=mc^{2}$ and $5") + "</w:p>")},
                                  {"word/header1.xml", bad_header},
                                  {"word/footer12.xml", footer},
                                  {"word/comments.xml", comments}});
  const std::string before = base::files::read_file(src);
  const auto [out, stats] = normalize_latex_scripts_in_copy(src, dir.path() / "work");
  EXPECT_EQ(out, dir.path() / "work" / "thesis.docx");
  EXPECT_EQ(base::files::read_file(src), before);
  EXPECT_EQ(stats.dump(),
            R"({"changed":true,"superscript":0,"subscript":1,"changed_parts":1,"merged_runs":0,"dollar_left":3,"residual":1})");
  const auto archive = base::zip::Archive::open(out);
  EXPECT_EQ(*archive.read("word/header1.xml"), bad_header);
  EXPECT_EQ(*archive.read("word/comments.xml"), comments);
  EXPECT_NE(archive.read("word/footer12.xml")->find("subscript"), std::string::npos);

  // Nothing to convert: the copy is removed and the source returned.
  const fs::path clean = make_docx(dir.path() / "clean.docx", {{"word/document.xml", document_xml("<w:p>" + run("$5") + "</w:p>")}});
  const auto [same, none] = normalize_latex_scripts_in_copy(clean, dir.path() / "work");
  EXPECT_EQ(same, clean);
  EXPECT_FALSE(fs::exists(dir.path() / "work" / "clean.docx"));
  EXPECT_EQ(none["changed"], false);
  EXPECT_EQ(none["dollar_left"], 1);
  EXPECT_THROW((void)normalize_latex_scripts_in_copy(out, dir.path() / "work"), std::invalid_argument);
}

}  // namespace
}  // namespace vornel::pipeline::latex_scripts
