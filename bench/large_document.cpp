#include "large_document.hpp"

#include <cstdint>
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

}  // namespace

std::string large_document_bytes() {
  Lcg rng;
  base::zip::Writer w;
  w.add("[Content_Types].xml",
        std::string(kDecl) +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
            "wordprocessingml.document.main+xml\"/>"
            "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
            "wordprocessingml.styles+xml\"/>"
            "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
            "wordprocessingml.numbering+xml\"/></Types>");
  w.add("_rels/.rels", std::string(kDecl) +
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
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
