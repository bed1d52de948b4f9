#include "vornel/pipeline/print_validator.hpp"

#include <algorithm>
#include <set>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/pipeline/print_finalizer.hpp"
#include "vornel/validation/pdf_backend.hpp"

namespace vornel::pipeline::print_validator {

namespace fs = std::filesystem;
namespace xml = base::xml;
namespace text = base::text;
using base::json::OJson;
using xml::Element;
constexpr std::string_view W = xml::ns::W;
constexpr std::string_view WP = xml::ns::WP;

namespace {

FixerDiagnostic diag(std::string code, std::string detail) {
  FixerDiagnostic d;
  d.code = std::move(code);
  d.action_index = -1;
  d.severity = "error";
  d.detail = std::move(detail);
  return d;
}

xml::Document xml_from_zip(const base::zip::Archive& archive, std::string_view name) {
  return xml::Document::parse(archive.read_required(name), name);
}

bool inside_sdt(Element e) {
  for (Element p = e.parent(); p; p = p.parent()) {
    if (p.local() == "sdt" && p.ns() == W) return true;
  }
  return false;
}


std::string coord(double v) {
  std::string s = base::py::repr_float(base::py::round(v, 1));
  return s;
}

// The section start pages of a fresh render of a marked temporary copy.
std::map<int, int> measured_pages(const fs::path& docx, const std::string& lo, const fs::path& workdir) {
  const fs::path marked = workdir / "measured.docx";
  const int n = print_finalizer::add_markers(docx, marked);
  const fs::path pdf = print_finalizer::render_pdf(marked, lo, workdir);
  return print_finalizer::marker_pages(pdf, n);
}

}  // namespace

std::vector<FixerDiagnostic> validate_print_output(const fs::path& output_docx,
                                                   const std::optional<fs::path>& source_docx,
                                                   const std::string& libreoffice_path,
                                                   const std::optional<std::map<int, int>>& section_pages) {
  std::vector<FixerDiagnostic> out;
  if (!fs::exists(output_docx)) return {diag("MISSING_PRINT_OUTPUT", "打印版不存在: " + output_docx.string())};

  std::optional<base::zip::Archive> archive;
  std::optional<xml::Document> doc;
  try {
    archive.emplace(base::zip::Archive::open(output_docx));
    for (const auto& entry : archive->entries()) (void)archive->read(entry);
  } catch (const base::zip::CorruptMemberError& e) {
    if (std::string(e.what()).find("CRC") != std::string::npos) return {diag("CORRUPT_PRINT_OUTPUT", "打印版 ZIP 校验失败")};
    return {diag("UNREADABLE_PRINT_OUTPUT", std::string("打印版无法读取: ") + e.what())};
  } catch (const std::exception& e) {
    return {diag("UNREADABLE_PRINT_OUTPUT", std::string("打印版无法读取: ") + e.what())};
  }
  try {
    doc.emplace(xml_from_zip(*archive, "word/document.xml"));
    (void)xml_from_zip(*archive, "word/styles.xml");
  } catch (const std::exception& e) {
    return {diag("UNREADABLE_PRINT_OUTPUT", std::string("打印版无法读取: ") + e.what())};
  }
  const Element root = doc->root();
  const Element body = root.child(W, "body");
  if (!body) return {diag("MISSING_DOCUMENT_BODY", "document.xml 缺少 w:body")};

  const auto objects = root.descendants(W, "object").size();
  const auto drawings = root.descendants(W, "drawing").size();
  const auto inlines = root.descendants(WP, "inline").size();
  const auto anchors = root.descendants(WP, "anchor").size();
  if (objects > 0) out.push_back(diag("OLE_OBJECT_REMAINS", "仍有 " + std::to_string(objects) + " 个 OLE object"));
  if (drawings != inlines || anchors > 0) {
    out.push_back(diag("IMAGE_NOT_INLINE", "图片结构异常: drawing=" + std::to_string(drawings) + ", inline=" +
                                               std::to_string(inlines) + ", anchor=" + std::to_string(anchors)));
  }
  {
    std::set<std::string> seen, dup_set;
    OJson dups = OJson::array();
    for (Element d : root.descendants(WP, "docPr")) {
      const auto id = d.get("id");
      if (!id) continue;
      if (!seen.insert(*id).second && dup_set.insert(*id).second) dups.push_back(*id);
    }
    if (!dups.empty()) out.push_back(diag("DUPLICATE_DOCPR_ID", "docPr id 重复: " + base::py::repr(dups)));
  }
  for (Element p : root.descendants(W, "p")) {
    if (p.descendants(W, "drawing").empty()) continue;
    const Element first = p.first_child();
    if (!first || !(first.local() == "pPr" && first.ns() == W)) {
      out.push_back(diag("IMAGE_PPR_NOT_FIRST", "图片段 w:pPr 不是段落第一个子元素"));
      break;
    }
    if (!first.child(W, "keepLines")) {
      out.push_back(diag("IMAGE_KEEP_LINES_MISSING", "图片段缺少 keepLines"));
      break;
    }
  }
  if (source_docx && fs::exists(*source_docx)) {
    try {
      const auto src = base::zip::Archive::open(*source_docx);
      const auto src_doc = xml_from_zip(src, "word/document.xml");
      const auto visuals = src_doc.root().descendants(W, "drawing").size() + src_doc.root().descendants(W, "object").size();
      if (visuals != drawings) {
        out.push_back(diag("IMAGE_COUNT_CHANGED", "图片数量变化: source_visuals=" + std::to_string(visuals) +
                                                      ", output_drawings=" + std::to_string(drawings)));
      }
    } catch (const std::exception& e) {
      out.push_back(diag("SOURCE_AUDIT_FAILED", std::string("源文档图片审计失败: ") + e.what()));
    }
  }
  static const base::regex::Regex chapter(R"(^第[一二三四五六七八九十百\d]+章)");
  static const base::regex::Regex numbered(R"(^\s*[（(]\d+[）)])");
  for (Element p : body.descendants(W, "p")) {
    if (inside_sdt(p)) continue;
    const std::string t = print_finalizer::text_of(p);
    const auto cps = text::to_u32(t);
    if (chapter.search(text::remove_ws(t)) &&
        ((!cps.empty() && text::is_space(cps.front())) || !p.descendants(W, "instrText").empty())) {
      out.push_back(diag("HEADING_NOT_CLEAN", "章节标题仍含前导空白或域: " + base::py::repr_str(text::cp_prefix(t, 40))));
    }
    if (numbered.search(t) && !p.descendants(W, "b").empty()) {
      out.push_back(diag("NUMERIC_ITEM_BOLD", "数字序号段仍含粗体: " + base::py::repr_str(text::cp_prefix(t, 40))));
    }
  }

  // Odd starts are measured on a fresh render of the finished copy when
  // LibreOffice is at hand; the finalizer's own map is only the fallback.
  std::optional<std::map<int, int>> pages = section_pages;
  std::optional<std::string> render_error;
  std::vector<validation::pdf_backend::PageInfo> rendered;
  if (!libreoffice_path.empty()) {
    base::files::TempDir work("vornel-print-check-");
    try {
      pages = measured_pages(output_docx, libreoffice_path, work.path());
      const fs::path pdf = print_finalizer::render_pdf(output_docx, libreoffice_path, work.path());
      validation::pdf_backend::ReadOptions options;
      options.text = true;
      options.images = true;
      rendered = validation::pdf_backend::read_pages(pdf, options);
    } catch (const std::exception& e) {
      render_error = e.what();
    }
  }
  if (pages && !pages->empty()) {
    OJson bad = OJson::object();
    std::string listed;
    for (const auto& [index, page] : *pages) {
      if (index > 0 && page % 2 == 0) listed += (listed.empty() ? "" : ", ") + std::to_string(index) + ": " + std::to_string(page);
    }
    if (!listed.empty()) out.push_back(diag("SECTION_NOT_ODD_PAGE", "section 起始页仍为偶数: {" + listed + "}"));
  }
  if (!libreoffice_path.empty()) {
    for (const auto& page : rendered) {
      for (const auto& box : page.images) {
        if (box.x0 < -0.5 || box.y0 < -0.5 || box.x1 > page.width + 0.5 || box.y1 > page.height + 0.5) {
          out.push_back(diag("IMAGE_BBOX_OUTSIDE_PAGE", "Word/PDF 第" + std::to_string(page.index + 1) + "页图片越界: (" +
                                                            coord(box.x0) + ", " + coord(box.y0) + ", " + coord(box.x1) +
                                                            ", " + coord(box.y1) + ")"));
          break;
        }
      }
    }
    static const base::regex::Regex blank_front(R"(^(致谢|摘要|ABSTRACT|目录|绪论) 第[IVXLCDM\d]+页$)");
    for (const auto& page : rendered) {
      const std::string collapsed = text::collapse_ws(page.text);
      if (blank_front.fullmatch(collapsed)) {
        out.push_back(diag("FRONT_BLANK_PAGE_HAS_HEADER",
                           "前置空白页第" + std::to_string(page.index + 1) + "页仍有页眉/页码: " + collapsed));
      }
    }
    if (render_error) out.push_back(diag("WORD_RENDER_FAILED", "最终 Word/PDF 验证失败: " + *render_error));
  }
  return out;
}

}  // namespace vornel::pipeline::print_validator
