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

std::string make_docx_bytes(const Parts& parts, bool defaults) {
  Parts all;
  if (defaults) {
    all = {{"[Content_Types].xml", content_types()},
           {"_rels/.rels", root_rels()},
           {"word/document.xml", document_xml(para("Hello"))},
           {"word/styles.xml", styles_xml()},
           {"word/_rels/document.xml.rels", document_rels()}};
  }
  for (const auto& [name, data] : parts) {
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.first == name; });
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
