#include "docx_builder.hpp"

#include <algorithm>
#include <map>

#include "base/zip.hpp"

namespace vornel::testing {

const char* const WORD_NAMESPACES =
    "xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "mc:Ignorable=\"w14 wp14\"";

namespace {

const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string content_types() {
  return std::string(kDecl) +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"png\" ContentType=\"image/png\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/word/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
         "</Types>";
}

std::string root_rels() {
  return std::string(kDecl) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/>"
         "</Relationships>";
}

std::string document_rels() {
  return std::string(kDecl) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
         "Target=\"styles.xml\"/>"
         "</Relationships>";
}

}  // namespace

std::string document_xml(std::string_view body_xml) {
  return std::string(kDecl) + "<w:document " + WORD_NAMESPACES + "><w:body>" + std::string(body_xml) +
         "</w:body></w:document>";
}

std::string styles_xml(std::string_view inner_xml) {
  return std::string(kDecl) + "<w:styles " + WORD_NAMESPACES + ">" + std::string(inner_xml) + "</w:styles>";
}

std::string para(std::string_view text, std::string_view ppr) {
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + std::string(ppr) + "</w:pPr>";
  out += "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
  return out;
}

std::string rich_body_xml() {
  const std::string sect = "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:bottom=\"1440\" "
                           "w:left=\"1800\" w:right=\"1800\" w:header=\"851\" w:footer=\"992\"/>";
  std::string b;
  b += para("第一章 绪论", "<w:pStyle w:val=\"Heading1\"/>");
  b += "<w:p><w:r><w:t xml:space=\"preserve\">见 </w:t></w:r><w:hyperlink w:anchor=\"_Ref1\"><w:r>"
       "<w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>图1</w:t></w:r></w:hyperlink>"
       "<w:r><w:t>所示。</w:t></w:r></w:p>";
  b += "<w:sdt><w:sdtPr><w:alias w:val=\"作者\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>控件中的文字</w:t></w:r>"
       "</w:p></w:sdtContent></w:sdt>";
  b += "<w:p><w:r><w:t xml:space=\"preserve\">修订前 </w:t></w:r><w:ins w:id=\"1\" w:author=\"a\" "
       "w:date=\"2024-01-01T00:00:00Z\"><w:r><w:t>插入</w:t></w:r></w:ins><w:del w:id=\"2\" w:author=\"a\" "
       "w:date=\"2024-01-01T00:00:00Z\"><w:r><w:delText>删除</w:delText></w:r></w:del></w:p>";
  b += "<w:p><m:oMathPara><m:oMath><m:r><m:t>E=mc</m:t></m:r><m:sSup><m:e><m:r><m:t>c</m:t></m:r></m:e><m:sup>"
       "<m:r><m:t>2</m:t></m:r></m:sup></m:sSup></m:oMath></m:oMathPara></w:p>";
  b += "<w:p><w:r><w:t xml:space=\"preserve\">质量 </w:t></w:r><m:oMath><m:r><m:t>m</m:t></m:r></m:oMath>"
       "<w:r><w:t>与能量</w:t></w:r><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>[1]</w:t></w:r>"
       "</w:p>";
  b += "<w:p><w:r><w:object w:dxaOrig=\"1000\" w:dyaOrig=\"400\"><v:shape id=\"_x0000_i1025\" "
       "style=\"width:50pt;height:20pt\"><v:imagedata r:id=\"rIdOle\" o:title=\"\"/></v:shape>"
       "<o:OLEObject Type=\"Embed\" ProgID=\"Equation.DSMT4\" ShapeID=\"_x0000_i1025\" DrawAspect=\"Content\" "
       "ObjectID=\"_1\" r:id=\"rIdOleBin\"/></w:object></w:r><w:r><w:tab/><w:t>(1-1)</w:t></w:r></w:p>";
  b += "<w:p><w:r><w:t>文本框之前</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>"
       "<wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" relativeHeight=\"1\" "
       "behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/>"
       "<wp:positionH relativeFrom=\"column\"><wp:posOffset>0</wp:posOffset></wp:positionH>"
       "<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
       "<wp:extent cx=\"914400\" cy=\"457200\"/><wp:wrapNone/><wp:docPr id=\"1\" name=\"Text Box 1\"/>"
       "<a:graphic><a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">"
       "<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>文本框里的文字</w:t></w:r></w:p></w:txbxContent></wps:txbx>"
       "<wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict>"
       "<v:shape id=\"tb1\" style=\"width:72pt;height:36pt\"><v:textbox><w:txbxContent><w:p><w:r>"
       "<w:t>文本框里的文字</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>"
       "</mc:AlternateContent></w:r></w:p>";
  b += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"2\" "
       "name=\"Group 2\"/><a:graphic><a:graphicData "
       "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"><wpg:wgp><wpg:grpSpPr/>"
       "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"3\" name=\"Picture 3\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"
       "<a:blip r:embed=\"rIdImg\"/></pic:blipFill><pic:spPr/></pic:pic><wps:wsp><wps:txbx><w:txbxContent><w:p>"
       "<w:r><w:t>图1 组合中的图题</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></wpg:wgp>"
       "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  b += "<w:p><w:pPr><w:sectPr>" + sect + "</w:sectPr></w:pPr><w:bookmarkStart w:id=\"0\" w:name=\"_Ref1\"/>"
       "<w:r><w:t>第一节末</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>";
  b += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"4000\"/>"
       "<w:gridCol w:w=\"4000\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>外表格</w:t></w:r></w:p></w:tc><w:tc>"
       "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>内表格</w:t>"
       "</w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl>";
  b += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  b += "<w:p><w:pPr><w:sectPr><w:type w:val=\"oddPage\"/>" + sect + "</w:sectPr></w:pPr><w:r><w:t>第二节末</w:t>"
       "</w:r></w:p>";
  b += para("正文最后一段。");
  b += "<w:sectPr>" + sect + "</w:sectPr>";
  return b;
}

std::string make_docx_bytes(const Parts& parts, bool defaults) {
  Parts all;
  if (defaults) {
    all = {{"[Content_Types].xml", content_types()},
           {"_rels/.rels", root_rels()},
           {"word/document.xml", document_xml(para("Hello"))},
           {"word/styles.xml", styles_xml()},
           {"word/_rels/document.xml.rels", document_rels()}};
  }
  for (const auto& part : parts) {
    const auto& [name, data] = part;
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.first == part.first; });
    if (it != all.end()) {
      it->second = data;
    } else {
      all.emplace_back(name, data);
    }
  }
  base::zip::Writer writer;
  for (const auto& [name, data] : all) writer.add(name, data);
  return writer.finish();
}

std::filesystem::path make_docx(const std::filesystem::path& path, const Parts& parts, bool defaults) {
  base::zip::Writer writer;
  const std::string bytes = make_docx_bytes(parts, defaults);
  auto archive = base::zip::Archive::from_bytes(bytes);
  for (const auto& entry : archive.entries()) writer.copy(archive, entry);
  writer.write_to(path);
  return path;
}

std::filesystem::path corpus_dir() {
  const std::filesystem::path dir = std::filesystem::path(VORNEL_SOURCE_ROOT) / ".." / "shared" / "corpus";
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return {};
}

std::vector<std::filesystem::path> corpus_documents() {
  std::vector<std::filesystem::path> out;
  const auto dir = corpus_dir();
  if (dir.empty()) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension().string();
    if (ext == ".docx" || ext == ".docm" || ext == ".dotx" || ext == ".dotm") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vornel::testing
