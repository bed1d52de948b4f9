#include "large_document.hpp"

#include <cstdint>
#include <map>
#include <string>

#include "base/files.hpp"
#include "base/zip.hpp"

namespace vornel::bench {
namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" mc:Ignorable=\"w14\"";

// A small linear congruential generator: the document must not depend on
// the platform's random engines.
struct Lcg {
  std::uint32_t state = 20261217;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

const char* const kWords[] = {"研究", "文档", "格式", "规范", "论文", "模型", "实验", "结果", "分析", "方法",
                              "数据", "系统", "设计", "实现", "测试", "性能", "Word", "OOXML", "layout", "thesis"};

std::string sentence(Lcg& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) s += kWords[rng.next() % 20];
  return s + "。";
}

std::string run(const std::string& text, bool bold = false) {
  std::string r = "<w:r><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"宋体\" w:hAnsi=\"Times New Roman\"/>";
  if (bold) r += "<w:b/>";
  r += "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  return r;
}

std::string paragraph(const std::string& style, const std::string& text) {
  return "<w:p><w:pPr><w:pStyle w:val=\"" + style +
         "\"/><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"360\" w:lineRule=\"auto\"/>"
         "<w:ind w:firstLineChars=\"200\" w:firstLine=\"480\"/><w:jc w:val=\"both\"/></w:pPr>" +
         run(text) + "</w:p>";
}

std::string table(Lcg& rng, int rows, int cols) {
  std::string t = "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/><w:jc w:val=\"center\"/>"
                  "<w:tblBorders><w:top w:val=\"single\" w:sz=\"12\" w:space=\"0\" w:color=\"000000\"/>"
                  "<w:bottom w:val=\"single\" w:sz=\"12\" w:space=\"0\" w:color=\"000000\"/></w:tblBorders>"
                  "<w:tblLook w:val=\"04A0\"/></w:tblPr><w:tblGrid>";
  for (int c = 0; c < cols; ++c) t += "<w:gridCol w:w=\"1700\"/>";
  t += "</w:tblGrid>";
  for (int r = 0; r < rows; ++r) {
    t += "<w:tr>";
    if (r == 0) t += "<w:trPr><w:tblHeader/></w:trPr>";
    for (int c = 0; c < cols; ++c) {
      t += "<w:tc><w:tcPr><w:tcW w:w=\"1700\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" +
           run(sentence(rng, 2), r == 0) + "</w:p></w:tc>";
    }
    t += "</w:tr>";
  }
  return t + "</w:tbl>";
}

std::string document(Lcg& rng) {
  std::string body;
  body.reserve(12u << 20);
  const char* const kChapters[] = {"一", "二", "三", "四", "五", "六", "七", "八"};
  for (int chapter = 0; chapter < 8; ++chapter) {
    body += paragraph("1", std::string("第") + kChapters[chapter] + "章 " + sentence(rng, 3));
    for (int section = 1; section <= 6; ++section) {
      body += paragraph("2", std::to_string(chapter + 1) + "." + std::to_string(section) + " " + sentence(rng, 3));
      for (int p = 0; p < 60; ++p) body += paragraph("a", sentence(rng, 40));
      body += "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/>"
              "</w:numPr></w:pPr>" + run(sentence(rng, 6)) + "</w:p>";
      body += paragraph("Caption", "表" + std::to_string(chapter + 1) + "-" + std::to_string(section) + " " +
                                       sentence(rng, 2));
      body += table(rng, 6, 5);
    }
  }
  body += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
          "<w:pgMar w:top=\"1440\" w:right=\"1800\" w:bottom=\"1440\" w:left=\"1800\" w:header=\"851\" "
          "w:footer=\"992\" w:gutter=\"0\"/><w:cols w:space=\"425\"/><w:docGrid w:type=\"lines\" "
          "w:linePitch=\"312\"/></w:sectPr>";
  return std::string(kDecl) + "<w:document " + kNs + "><w:body>" + body + "</w:body></w:document>";
}

std::string styles() {
  std::string s = std::string(kDecl) + "<w:styles " + kNs + ">" +
                  "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"宋体\"/>"
                  "<w:sz w:val=\"24\"/></w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>";
  const char* const kStyles[][3] = {{"a", "Normal", ""},       {"1", "heading 1", "a"}, {"2", "heading 2", "a"},
                                    {"3", "heading 3", "a"},   {"Caption", "caption", "a"},
                                    {"ListParagraph", "List Paragraph", "a"}};
  for (const auto& st : kStyles) {
    s += std::string("<w:style w:type=\"paragraph\" w:styleId=\"") + st[0] + "\"><w:name w:val=\"" + st[1] + "\"/>";
    if (*st[2]) s += std::string("<w:basedOn w:val=\"") + st[2] + "\"/>";
    s += "<w:pPr><w:spacing w:line=\"360\" w:lineRule=\"auto\"/></w:pPr><w:rPr><w:rFonts w:eastAsia=\"黑体\"/></w:rPr></w:style>";
  }
  s += "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/></w:style>";
  return s + "</w:styles>";
}

std::string numbering() {
  std::string s = std::string(kDecl) + "<w:numbering " + kNs + "><w:abstractNum w:abstractNumId=\"0\">";
  for (int lvl = 0; lvl < 9; ++lvl) {
    s += "<w:lvl w:ilvl=\"" + std::to_string(lvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
         "<w:lvlText w:val=\"%" + std::to_string(lvl + 1) + ".\"/><w:lvlJc w:val=\"left\"/>"
         "<w:pPr><w:ind w:left=\"" + std::to_string(420 * (lvl + 1)) + "\" w:hanging=\"420\"/></w:pPr></w:lvl>";
  }
  return s + "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
}

// --- A thesis template: a few hundred paragraphs over a 40 KB styles part ---

// Styles as Word writes them into a university template: the built-in ones
// with their fonts, sizes, spacing and outline levels, and the template's
// own (cover fields, abstract, captions, references), about 40 KB.
std::string template_styles() {
  std::string s = std::string(kDecl) + "<w:styles " + kNs + ">" +
                  "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"宋体\" "
                  "w:hAnsi=\"Times New Roman\" w:cs=\"Times New Roman\"/><w:kern w:val=\"2\"/><w:sz w:val=\"21\"/>"
                  "<w:szCs w:val=\"22\"/><w:lang w:val=\"en-US\" w:eastAsia=\"zh-CN\" w:bidi=\"ar-SA\"/></w:rPr>"
                  "</w:rPrDefault><w:pPrDefault/></w:docDefaults><w:latentStyles w:defLockedState=\"0\" "
                  "w:defUIPriority=\"99\" w:defSemiHidden=\"0\" w:defUnhideWhenUsed=\"0\" w:defQFormat=\"0\" "
                  "w:count=\"376\">";
  for (int i = 0; i < 120; ++i) {
    s += "<w:lsdException w:name=\"Latent " + std::to_string(i) + "\" w:semiHidden=\"1\" w:uiPriority=\"" +
         std::to_string(i % 40) + "\" w:unhideWhenUsed=\"1\"/>";
  }
  s += "</w:latentStyles>";
  const auto style = [&](const std::string& id, const std::string& name, const std::string& based, int size,
                         int outline, const char* east_asia, const char* jc) {
    s += "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>";
    if (!based.empty()) s += "<w:basedOn w:val=\"" + based + "\"/><w:next w:val=\"a\"/>";
    s += "<w:uiPriority w:val=\"9\"/><w:qFormat/><w:rsid w:val=\"00A1B2C3\"/><w:pPr><w:keepNext/><w:keepLines/>"
         "<w:spacing w:before=\"240\" w:after=\"120\" w:line=\"400\" w:lineRule=\"exact\"/>";
    if (*jc) s += std::string("<w:jc w:val=\"") + jc + "\"/>";
    if (outline >= 0) s += "<w:outlineLvl w:val=\"" + std::to_string(outline) + "\"/>";
    s += std::string("</w:pPr><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"") + east_asia +
         "\" w:hAnsi=\"Times New Roman\"/><w:b/><w:bCs/><w:kern w:val=\"44\"/><w:sz w:val=\"" +
         std::to_string(size) + "\"/><w:szCs w:val=\"" + std::to_string(size) + "\"/></w:rPr></w:style>";
  };
  style("a", "Normal", "", 24, -1, "宋体", "both");
  style("1", "heading 1", "a", 32, 0, "黑体", "center");
  style("2", "heading 2", "a", 28, 1, "黑体", "");
  style("3", "heading 3", "a", 24, 2, "黑体", "");
  style("Caption", "caption", "a", 21, -1, "宋体", "center");
  style("TOC1", "toc 1", "a", 24, -1, "宋体", "");
  style("TOC2", "toc 2", "a", 24, -1, "宋体", "");
  for (int i = 0; i < 50; ++i) {
    style("Tpl" + std::to_string(i), "模板样式" + std::to_string(i), "a", 20 + (i % 6) * 2, -1,
          i % 2 ? "楷体" : "仿宋", i % 3 ? "left" : "center");
  }
  s += "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"a0\"><w:name w:val=\"Default Paragraph Font\"/>"
       "</w:style><w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/></w:style>";
  return s + "</w:styles>";
}

std::string template_header(int n) {
  return std::string(kDecl) + "<w:hdr " + kNs + "><w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" "
         "w:space=\"1\" w:color=\"auto\"/></w:pBdr><w:jc w:val=\"center\"/></w:pPr>" +
         run("厦门大学本科毕业论文 " + std::to_string(n)) + "</w:p></w:hdr>";
}

std::string template_footer() {
  return std::string(kDecl) + "<w:ftr " + kNs + "><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
         "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE "
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + run("1") +
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:ftr>";
}

std::string toc_entry(const std::string& text, int page) {
  return "<w:p><w:pPr><w:pStyle w:val=\"TOC1\"/><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"8296\"/>"
         "</w:tabs></w:pPr><w:hyperlink w:anchor=\"_Toc" + std::to_string(1000 + page) + "\" w:history=\"1\">" +
         run(text) + "<w:r><w:tab/></w:r>" + run(std::to_string(page)) + "</w:hyperlink></w:p>";
}

std::string template_document(Lcg& rng) {
  std::string body;
  // Cover and declarations.
  for (const char* line : {"厦门大学", "本科毕业论文（设计）", "（主修专业）", "论文题目", "姓    名：", "学    号：",
                           "学    院：", "专    业：", "年    级：", "指导教师：", "二〇一九年五月"}) {
    body += paragraph("a", line);
  }
  body += paragraph("1", "厦门大学本科学位论文诚信承诺书");
  for (int i = 0; i < 6; ++i) body += paragraph("a", sentence(rng, 12));
  // Abstracts and the table of contents.
  body += paragraph("1", "摘  要");
  for (int i = 0; i < 4; ++i) body += paragraph("a", sentence(rng, 30));
  body += paragraph("a", "关键词：论文；格式；模板");
  body += paragraph("1", "Abstract");
  for (int i = 0; i < 4; ++i) body += paragraph("a", sentence(rng, 30));
  body += paragraph("a", "Key Words: thesis; format; template");
  body += paragraph("1", "目  录");
  body += "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> TOC \\o "
          "\"1-3\" \\h \\z \\u </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r></w:p>";
  for (int i = 0; i < 30; ++i) body += toc_entry(std::to_string(i / 5 + 1) + "." + std::to_string(i % 5) + " 标题", i + 1);
  body += "<w:p><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  // Chapters with format instructions, captions and a table each.
  const char* const kChapters[] = {"一", "二", "三", "四", "五"};
  for (int chapter = 0; chapter < 5; ++chapter) {
    body += paragraph("1", std::string("第") + kChapters[chapter] + "章 " + sentence(rng, 3));
    body += paragraph("a", "（字体：黑体；字号：三号；段前段后：0.5行；居中）");
    for (int section = 1; section <= 3; ++section) {
      body += paragraph("2", std::to_string(chapter + 1) + "." + std::to_string(section) + " " + sentence(rng, 3));
      for (int p = 0; p < 12; ++p) body += paragraph("a", sentence(rng, 25));
      body += paragraph("Caption", "表" + std::to_string(chapter + 1) + "-" + std::to_string(section) + " " +
                                       sentence(rng, 2));
      body += table(rng, 4, 4);
    }
  }
  // Back matter.
  body += paragraph("1", "参考文献");
  for (int i = 1; i <= 25; ++i) body += paragraph("a", "[" + std::to_string(i) + "] " + sentence(rng, 10));
  body += paragraph("1", "致  谢");
  for (int i = 0; i < 3; ++i) body += paragraph("a", sentence(rng, 30));
  body += "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId10\"/>"
          "<w:footerReference w:type=\"default\" r:id=\"rId20\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
          "<w:pgMar w:top=\"1440\" w:right=\"1800\" w:bottom=\"1440\" w:left=\"1800\" w:header=\"851\" "
          "w:footer=\"992\" w:gutter=\"0\"/><w:cols w:space=\"425\"/><w:docGrid w:type=\"lines\" "
          "w:linePitch=\"312\"/></w:sectPr>";
  return std::string(kDecl) + "<w:document " + kNs + "><w:body>" + body + "</w:body></w:document>";
}

std::string content_types() {
  return std::string(kDecl) +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
         "wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
         "wordprocessingml.styles+xml\"/>"
         "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
         "wordprocessingml.numbering+xml\"/></Types>";
}

std::string root_rels() {
  return std::string(kDecl) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>";
}

const std::filesystem::path& written_once(const char* name, std::string (*bytes)()) {
  // One file per process and name; benchmarks of one run share it.
  static std::map<std::string, std::filesystem::path> paths;
  auto it = paths.find(name);
  if (it == paths.end()) {
    auto p = std::filesystem::temp_directory_path() / name;
    base::files::atomic_write(p, bytes());
    it = paths.emplace(name, p).first;
  }
  return it->second;
}

}  // namespace

std::string template_document_bytes() {
  Lcg rng;
  base::zip::Writer w;
  w.add("[Content_Types].xml", content_types());
  w.add("_rels/.rels", root_rels());
  w.add("word/document.xml", template_document(rng));
  w.add("word/styles.xml", template_styles());
  w.add("word/numbering.xml", numbering());
  std::string rels = std::string(kDecl) +
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/styles\" Target=\"styles.xml\"/>";
  for (int i = 1; i <= 5; ++i) {
    w.add("word/header" + std::to_string(i) + ".xml", template_header(i));
    w.add("word/footer" + std::to_string(i) + ".xml", template_footer());
    rels += "<Relationship Id=\"rId" + std::to_string(9 + i) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" Target=\"header" +
            std::to_string(i) + ".xml\"/><Relationship Id=\"rId" + std::to_string(19 + i) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" Target=\"footer" +
            std::to_string(i) + ".xml\"/>";
  }
  w.add("word/_rels/document.xml.rels", rels + "</Relationships>");
  return w.finish();
}

const std::filesystem::path& template_document_path() {
  return written_once("vornel-bench-template.docx", &template_document_bytes);
}

std::string large_document_bytes() {
  Lcg rng;
  base::zip::Writer w;
  w.add("[Content_Types].xml", content_types());
  w.add("_rels/.rels", root_rels());
  w.add("word/document.xml", document(rng));
  w.add("word/styles.xml", styles());
  w.add("word/numbering.xml", numbering());
  w.add("word/_rels/document.xml.rels",
        std::string(kDecl) +
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
            "officeDocument/2006/relationships/numbering\" Target=\"numbering.xml\"/></Relationships>");
  return w.finish();
}

const std::filesystem::path& large_document_path() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "vornel-bench-large.docx";
    base::files::atomic_write(p, large_document_bytes());
    return p;
  }();
  return path;
}

}  // namespace vornel::bench
