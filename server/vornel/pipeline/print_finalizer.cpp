#include "vornel/pipeline/print_finalizer.hpp"

#include <algorithm>
#include <set>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/validation/pdf_backend.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::pipeline::print_finalizer {

namespace xml = base::xml;
namespace text = base::text;
constexpr std::string_view W = xml::ns::W;

namespace {

const std::vector<std::string_view>& sectpr_order() {
  static const std::vector<std::string_view> order = {
      "headerReference", "footerReference", "footnotePr", "endnotePr", "type",   "pgSz",          "pgMar",
      "paperSrc",        "pgBorders",       "lnNumType",  "pgNumType", "cols",   "formProt",      "vAlign",
      "noEndnote",       "titlePg",         "textDirection", "bidi",   "rtlGutter", "docGrid",   "printerSettings"};
  return order;
}

std::optional<std::size_t> rank_of(std::string_view local) {
  const auto& order = sectpr_order();
  auto it = std::find(order.begin(), order.end(), local);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - order.begin());
}

xml::Document read_document(const fs::path& docx) {
  const auto archive = base::zip::Archive::open(docx);
  return xml::Document::parse(archive.read_required("word/document.xml"), "word/document.xml");
}

void write_document(xml::Document& doc, const fs::path& src, const fs::path& dst) {
  doc.set_standalone(true);
  zip_replace_docx(src, dst, doc.serialize());
}

bool is_section_break(Element child) {
  if (child.local() != "p" || child.ns() != W) return false;
  const Element ppr = child.child(W, "pPr");
  return ppr && ppr.child(W, "sectPr");
}

// The section's type: nextPage when the properties name none.
std::string section_type(const std::vector<Element>& sects, std::size_t index) {
  if (index >= sects.size()) return "nextPage";
  const Element type = sects[index].child(W, "type");
  if (!type) return "nextPage";
  return type.get(W, "val").value_or("nextPage");
}

const base::regex::Regex& chapter_start_re() {
  static const base::regex::Regex re(R"(^第[一二三四五六七八九十百\d]+章)");
  return re;
}


}  // namespace

// ---- sections and blank pages -------------------------------------------------------------

std::string text_of(Element p) {
  std::string out;
  for (Element t : p.descendants(W, "t")) out += t.text();
  return out;
}

Element first_paragraph(Element node) {
  if (node.local() == "p" && node.ns() == W) return node;
  auto ps = node.descendants(W, "p");
  return ps.empty() ? Element() : ps.front();
}

Element meaningful_paragraph(Element node) {
  const Element p = first_paragraph(node);
  if (!p) return {};
  if (!text::strip(text_of(p)).empty()) return p;
  if (!p.descendants(W, "drawing").empty()) return p;
  return {};
}

std::vector<Element> section_start_paragraphs(Element root) {
  std::vector<Element> starts;
  const Element body = root.child(W, "body");
  if (!body) return starts;
  const auto children = body.children();
  for (Element c : children) {
    if (Element p = first_paragraph(c)) {
      starts.push_back(p);
      break;
    }
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!is_section_break(children[i])) continue;
    for (std::size_t j = i + 1; j < children.size(); ++j) {
      if (Element p = meaningful_paragraph(children[j])) {
        starts.push_back(p);
        break;
      }
    }
  }
  return starts;
}

std::vector<Element> section_properties(Element root) {
  try {
    return actions::new_actions::sectpr_by_index(root, -1);
  } catch (const std::exception&) {
    return {};
  }
}

void zip_replace_docx(const fs::path& src, const fs::path& dst, std::string_view document_xml) {
  const auto archive = base::zip::Archive::open(src);
  base::zip::Writer writer;
  for (const auto& entry : archive.entries()) {
    if (writer.contains(entry.name)) continue;
    if (entry.name == "word/document.xml") writer.replace(entry, document_xml);
    else writer.copy(archive, entry);
  }
  writer.write_to(dst);
}

void insert_blank_before_sections(const fs::path& docx, const std::vector<int>& section_indices) {
  if (section_indices.empty()) return;
  xml::Document doc = read_document(docx);
  const Element body = doc.root().child(W, "body");
  const auto starts = section_start_paragraphs(doc.root());
  for (int i : section_indices) {
    if (!body || i < 0 || static_cast<std::size_t>(i) >= starts.size()) {
      throw PrintLayoutError("目标 section 起始段不存在，拒绝猜测分页位置");
    }
  }
  std::set<int, std::greater<>> distinct(section_indices.begin(), section_indices.end());
  for (int i : distinct) {
    // A start inside a table or content control gets its break before the
    // body-level element that holds it: a page break inside a table cell
    // would break the row, not the section.
    Element anchor = starts[static_cast<std::size_t>(i)];
    while (anchor.parent() && anchor.parent() != body) anchor = anchor.parent();
    Element parent = anchor.parent();
    Element pb = parent.insert_new(anchor.index(), W, "p");
    pb.append_new(W, "r").append_new(W, "br").set(W, "type", "page");
    Element spacer = pb.append_new(W, "r").append_new(W, "t");
    spacer.set("http://www.w3.org/XML/1998/namespace", "space", "preserve");
    spacer.set_text(" ");
  }
  write_document(doc, docx, docx);
}

// ---- numbering and title pages -----------------------------------------------------------

void insert_sectpr_child(Element sect, Element child) {
  const auto rank = rank_of(child.local());
  if (!rank) throw std::invalid_argument("not a section property: " + std::string(child.local()));
  for (Element c : sect.children()) {
    const auto r = rank_of(c.local());
    if (r && *r > *rank) {
      sect.insert_before(c, child);
      return;
    }
  }
  sect.append(child);
}

std::optional<int> find_body_start_by_regex(const std::vector<Element>& starts, const std::vector<Element>& sects) {
  std::optional<int> untyped;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    if (!chapter_start_re().search(text::remove_ws(text_of(starts[i])))) continue;
    std::optional<std::string> type;
    if (i < sects.size()) {
      if (Element t = sects[i].child(W, "type")) type = t.get(W, "val");
    }
    if (type == "nextPage" || type == "oddPage") return static_cast<int>(i);
    // A chapter start whose section names no type (Word's default is a new
    // page): the first of them, when no typed one follows.
    if (!type && !untyped) untyped = static_cast<int>(i);
  }
  return untyped;
}

namespace {

int first_header_section(const std::vector<Element>& sects, int body_start) {
  for (std::size_t i = 0; i < sects.size(); ++i) {
    if (sects[i].child(W, "headerReference")) return static_cast<int>(i);
  }
  return body_start;
}

}  // namespace

void normalize_print_page_numbering(const fs::path& docx, std::optional<int> body_start) {
  xml::Document doc = read_document(docx);
  const auto starts = section_start_paragraphs(doc.root());
  const auto sects = section_properties(doc.root());
  if (!body_start) body_start = find_body_start_by_regex(starts, sects);
  if (!body_start) throw PrintLayoutError("未找到正文第一个章节，拒绝猜测打印页码分界");
  const int first_header = first_header_section(sects, *body_start);
  for (std::size_t i = 0; i < sects.size(); ++i) {
    const int index = static_cast<int>(i);
    Element sect = sects[i];
    Element pg = sect.child(W, "pgNumType");
    if (first_header <= index && index < *body_start) {
      if (!pg) {
        pg = sect.append_new(W, "pgNumType");
        pg.remove();
        insert_sectpr_child(sect, pg);
      }
      pg.set(W, "fmt", "upperRoman");
      if (index == first_header) pg.set(W, "start", "1");
      else pg.remove_attr(W, "start");
    } else if (index >= *body_start && pg) {
      pg.remove();
    }
  }
  write_document(doc, docx, docx);
}

void add_front_title_page_flags(const fs::path& docx, std::optional<int> body_start) {
  xml::Document doc = read_document(docx);
  const auto starts = section_start_paragraphs(doc.root());
  const auto sects = section_properties(doc.root());
  if (!body_start) body_start = find_body_start_by_regex(starts, sects);
  if (!body_start) return;
  const int first_header = first_header_section(sects, *body_start);
  for (int i = std::max(0, first_header); i <= *body_start && static_cast<std::size_t>(i) < sects.size(); ++i) {
    Element sect = sects[static_cast<std::size_t>(i)];
    if (sect.child(W, "titlePg")) continue;
    Element flag = sect.append_new(W, "titlePg");
    flag.remove();
    insert_sectpr_child(sect, flag);
  }
  write_document(doc, docx, docx);
}

// ---- markers and rendering ----------------------------------------------------------------

int add_markers(const fs::path& src, const fs::path& marked) {
  xml::Document doc = read_document(src);
  const auto starts = section_start_paragraphs(doc.root());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    Element p = starts[i];
    const Element ppr = p.child(W, "pPr");
    Element run = p.insert_new(ppr ? ppr.index() + 1 : 0, W, "r");
    Element rpr = run.append_new(W, "rPr");
    rpr.append_new(W, "sz").set(W, "val", "2");
    rpr.append_new(W, "color").set(W, "val", "FFFFFF");
    Element t = run.append_new(W, "t");
    t.set("http://www.w3.org/XML/1998/namespace", "space", "preserve");
    std::string number = std::to_string(i);
    if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
    t.set_text(std::string(MARKER_PREFIX) + number);
  }
  write_document(doc, src, marked);
  return static_cast<int>(starts.size());
}

void remove_markers(const fs::path& src, const fs::path& cleaned) {
  xml::Document doc = read_document(src);
  for (Element p : doc.root().descendants(W, "p")) {
    for (Element r : p.children(W, "r")) {
      if (text_of(r).find(MARKER_PREFIX) != std::string::npos) r.remove();
    }
  }
  write_document(doc, src, cleaned);
}

fs::path render_pdf(const fs::path& docx, const std::string& libreoffice_path, const fs::path& workdir) {
  // Word is not on this platform: its attempt fails at once and LibreOffice
  // renders, as the chain's fallback says.
  if (libreoffice_path.empty() || !fs::exists(libreoffice_path)) {
    throw PrintLayoutError(
        "本机未找到 LibreOffice（Word COM 渲染也不可用），无法生成打印版 PDF。请安装 LibreOffice 或修复本机 Word 后重试。");
  }
  const fs::path pdf = workdir / (docx.stem().string() + ".pdf");
  const fs::path written = validation::providers::convert_with_libreoffice(docx, workdir, 180, "pdf");
  if (written != pdf && fs::exists(written)) fs::rename(written, pdf);
  if (!fs::exists(pdf)) throw PrintLayoutError("LibreOffice 未生成 PDF: " + pdf.string());
  return pdf;
}

std::map<int, int> marker_pages(const fs::path& pdf, int marker_count) {
  validation::pdf_backend::ReadOptions options;
  options.text = true;
  const auto pages = validation::pdf_backend::read_pages(pdf, options);
  static const base::regex::Regex marker("VORNELSEC(\\d{4})");
  std::map<int, int> found;
  for (const auto& page : pages) {
    for (const auto& m : marker.finditer(page.text)) {
      int number = 0;
      for (char32_t c : text::to_u32(m.group(1))) number = number * 10 + static_cast<int>(c >= U'0' && c <= U'9' ? c - U'0' : 0);
      found[number] = page.index + 1;
    }
  }
  OJson missing = OJson::array();
  for (int i = 0; i < marker_count; ++i) {
    if (!found.count(i) && missing.size() < 8) missing.push_back(i);
  }
  if (!missing.empty()) throw PrintLayoutError("打印分页标记未找到: " + base::py::repr(missing));
  return found;
}

// ---- the pass loop -------------------------------------------------------------------------

OJson enforce_print_layout(const fs::path& input_docx, const fs::path& output_docx,
                           const std::string& libreoffice_path, int force_odd_from_section,
                           std::optional<int> body_start) {
  if (!output_docx.parent_path().empty()) fs::create_directories(output_docx.parent_path());
  std::error_code ec;
  if (fs::exists(output_docx) && fs::equivalent(input_docx, output_docx, ec)) {
    throw PrintLayoutError("打印版不能覆盖原文档: " + output_docx.string());
  }
  base::files::TempDir tmp("vornel-print-");
  // The print copy is built here and reaches output_docx only when it is
  // finished: a failed run leaves no half-made print version behind.
  const fs::path work = tmp.path() / "print.docx";
  fs::copy_file(input_docx, work);
  normalize_print_page_numbering(work, body_start);
  add_front_title_page_flags(work, body_start);

  std::vector<std::string> logs;
  for (int pass = 1; pass <= MAX_PASSES; ++pass) {
    const fs::path marked = tmp.path() / ("marked-" + std::to_string(pass) + ".docx");
    const int n = add_markers(work, marked);
    const fs::path pdf = render_pdf(marked, libreoffice_path, tmp.path());
    const auto pages = marker_pages(pdf, n);

    // Only sections that begin on a new page of their own can be pushed to
    // an odd one; a continuous section flows on from the page before.
    std::vector<int> targets;
    int shift = 0;
    {
      xml::Document doc = read_document(work);
      const auto sects = section_properties(doc.root());
      for (int i = std::max(0, force_odd_from_section); i < n; ++i) {
        // A section's own properties (the sectPr that ends it) say how it begins.
        const std::string type = section_type(sects, static_cast<std::size_t>(i));
        if (type == "continuous" || type == "nextColumn") continue;
        if ((pages.at(i) + shift) % 2 == 0) {
          targets.push_back(i);
          ++shift;
        }
      }
    }
    std::string starts;
    for (int i = 0; i < n; ++i) starts += (i ? "," : "") + std::to_string(i) + ":" + std::to_string(pages.at(i));
    OJson target_list = OJson::array();
    for (int t : targets) target_list.push_back(t);
    logs.push_back("pass=" + std::to_string(pass) + " sections=" + std::to_string(n) + " starts=" + starts +
                   " needs_blank=" + base::py::repr(target_list));
    if (targets.empty()) {
      const fs::path cleaned = tmp.path() / "cleaned.docx";
      remove_markers(marked, cleaned);
      base::files::atomic_write(output_docx, base::files::read_file(cleaned));
      OJson result = OJson::object();
      result["success"] = true;
      result["output"] = output_docx.string();
      OJson section_pages = OJson::object();
      for (const auto& [k, v] : pages) section_pages[std::to_string(k)] = v;
      result["section_pages"] = std::move(section_pages);
      result["passes"] = pass;
      result["logs"] = logs;
      return result;
    }
    insert_blank_before_sections(work, targets);
  }
  throw PrintLayoutError("打印版奇数页强制超过最大迭代次数");
}

}  // namespace vornel::pipeline::print_finalizer
