#include "vornel/enforce/odd_pages.hpp"

#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/enforce/pdf_reader.hpp"
#include "vornel/pipeline/print_finalizer.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::enforce::odd_pages {

namespace fs = std::filesystem;
namespace xml = base::xml;
namespace text = base::text;
using xml::Element;
constexpr std::string_view W = xml::ns::W;
constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";

namespace {

const base::regex::Regex& h1_pat() {
  static const base::regex::Regex re(
      "^(?:封面|郑\\s*重\\s*声\\s*明|郑重声明|摘\\s*要|ABSTRACT|目\\s*录|目录|\\d+[\\u4e00-\\u9fff]|结\\s*论|结论|参考\\s*文献|参考文献|致\\s*谢|致谢|附\\s*录|附录)");
  return re;
}

std::string para_text(Element p) { return text::strip(pipeline::print_finalizer::text_of(p)); }

void find_headings(Element container, Element sdt_parent, std::map<std::string, Element>& positions) {
  for (Element c : container.children()) {
    if (c.ns() != W) continue;
    if (c.local() == "p") {
      const std::string t = para_text(c);
      const std::string key = pdf_reader::normalize(t);
      if (t.empty() || !h1_pat().search(key)) continue;
      if (positions.count(key) && sdt_parent) continue;
      positions[key] = sdt_parent ? sdt_parent : c;
    } else if (c.local() == "sdt") {
      // A nested content control is placed by the body-level one that holds it.
      if (Element content = c.child(W, "sdtContent")) find_headings(content, sdt_parent ? sdt_parent : c, positions);
    }
  }
}

Element make_pb(Element parent, std::size_t index) {
  Element p = parent.insert_new(index, W, "p");
  p.append_new(W, "r").append_new(W, "br").set(W, "type", "page");
  Element t = p.append_new(W, "r").append_new(W, "t");
  t.set(XML_NS, "space", "preserve");
  t.set_text(" ");
  return p;
}

Element make_ep(Element parent, std::size_t index) {
  Element p = parent.insert_new(index, W, "p");
  Element ppr = p.append_new(W, "pPr");
  ppr.append_new(W, "snapToGrid").set(W, "val", "0");
  Element spacing = ppr.append_new(W, "spacing");
  spacing.set(W, "line", "400");
  spacing.set(W, "lineRule", "exact");
  Element r = p.append_new(W, "r");
  r.append_new(W, "rPr").append_new(W, "sz").set(W, "val", "28");
  for (int i = 0; i < 3; ++i) {
    if (i > 0) r = p.append_new(W, "r");
    Element t = r.append_new(W, "t");
    t.set(XML_NS, "space", "preserve");
    t.set_text(" ");
  }
  return p;
}

bool is_section_break(Element e) {
  if (e.local() != "p" || e.ns() != W) return false;
  const Element ppr = e.child(W, "pPr");
  return ppr && ppr.child(W, "sectPr");
}

bool holds_page_break(Element e) {
  for (Element br : e.descendants(W, "br")) {
    if (br.get(W, "type") == "page") return true;
  }
  return false;
}

std::string padded(const std::string& s, std::size_t width) {
  const std::size_t n = text::cp_len(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::string right(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

}  // namespace

fs::path convert_to_pdf(const fs::path& docx, const fs::path& pdf_path, const fs::path& libreoffice_path, int timeout) {
  if (libreoffice_path.empty() || !fs::exists(libreoffice_path)) {
    throw std::runtime_error("LibreOffice 不可用: " + libreoffice_path.string());
  }
  base::files::TempDir work("vornel-odd-");
  const fs::path written = validation::providers::convert_with_libreoffice(docx, work.path(), timeout, "pdf");
  if (!fs::exists(written)) throw std::runtime_error("LibreOffice 未产出 PDF: " + docx.string());
  fs::create_directories(pdf_path.parent_path().empty() ? fs::path(".") : pdf_path.parent_path());
  base::files::atomic_write(pdf_path, base::files::read_file(written));
  return pdf_path;
}

fs::path enforce_odd_pages(const config::EnforceConfig& config) {
  std::error_code ec;
  if (fs::exists(config.docx_output) && fs::equivalent(config.docx_input, config.docx_output, ec)) {
    throw std::runtime_error("输出不能覆盖输入: " + config.docx_output.string());
  }
  base::files::TempDir work("vornel-odd-pages-");
  std::cout << "=== PASS 1: Convert to PDF ===\n";
  const fs::path pdf = convert_to_pdf(config.docx_input, work.path() / "pass1.pdf", config.libreoffice_path);
  std::cout << "=== PASS 1: Read section start pages ===\n";
  const auto pages = pdf_reader::get_section_start_pages(pdf, config.odd_page_sections);
  std::cout << "\nPDF: " << config.odd_page_sections.size() << " sections, start pages:\n";
  int shift = 0;
  std::vector<std::pair<std::size_t, std::string>> needs_blank;
  for (std::size_t i = 0; i < config.odd_page_sections.size(); ++i) {
    const auto raw = pages[i];
    // The page a section starts on once the blanks before it are added.
    const bool known = raw && *raw != 0;
    const int eff = known ? *raw + shift : 0;
    const bool blank = known && eff % 2 == 0;
    if (blank) {
      needs_blank.emplace_back(i, config.odd_page_sections[i]);
      ++shift;
    }
    std::cout << "  [" << right(std::to_string(i), 2) << "] " << padded(config.odd_page_sections[i], 25)
              << " raw_p=" << right(raw ? std::to_string(*raw) : "?", 3) << " eff_p=" << right(known ? std::to_string(eff) : "?", 3)
              << " " << (known ? (eff % 2 ? "ODD" : "EVEN") : "?") << (blank ? " ← BLANK" : "") << "\n";
  }
  std::cout << "\n  " << needs_blank.size() << " sections need blank pages (shift=" << shift << ")\n";
  if (needs_blank.empty()) {
    base::files::atomic_write(config.docx_output, base::files::read_file(config.docx_input));
    return config.docx_output;
  }

  std::cout << "\n=== PASS 2: Insert blank pages ===\n";
  const auto archive = base::zip::Archive::open(config.docx_input);
  auto doc = xml::Document::parse(archive.read_required("word/document.xml"), "word/document.xml");
  Element body = doc.root().child(W, "body");
  if (!body) throw std::runtime_error("missing w:body in document.xml");
  std::map<std::string, Element> positions;
  find_headings(body, Element(), positions);
  std::set<std::string> inserted;
  std::vector<std::string> unplaced;
  for (auto it = needs_blank.rbegin(); it != needs_blank.rend(); ++it) {
    const std::string norm = pdf_reader::normalize(it->second);
    if (!inserted.insert(norm).second) continue;
    auto pos = positions.find(norm);
    if (pos == positions.end()) {
      unplaced.push_back(it->second);
      continue;
    }
    const auto children = body.children();
    std::size_t h = 0;
    while (h < children.size() && children[h] != pos->second) ++h;
    Element point = pos->second;
    for (std::size_t j = h; j-- > 0;) {
      if (is_section_break(children[j])) {
        point = children[j];
        break;
      }
    }
    if (point != pos->second && is_section_break(point) && !para_text(point).empty()) {
      // The break stays where it was; the block goes between the text and it.
      Element sect = point.child(W, "pPr").child(W, "sectPr");
      Element holder = body.insert_after(point, point.clone());
      holder.clear_children();
      holder.append_new(W, "pPr").append(sect);
      point = holder;
    }
    std::size_t index = point.index();
    const bool reuse = index > 0 && holds_page_break(body.children()[index - 1]);
    if (!reuse) make_pb(body, index++);
    for (int k = 0; k < 3; ++k) make_ep(body, index++);
    std::cout << "  blank before \"" << it->second << "\"" << (reuse ? " (reuse existing br)" : "") << "\n";
  }
  doc.set_standalone(true);
  pipeline::print_finalizer::zip_replace_docx(config.docx_input, config.docx_output, doc.serialize());
  std::cout << "\n  Final: " << config.docx_output.string() << "\n";

  // The result is checked by a second render, not taken on trust.
  const fs::path check = convert_to_pdf(config.docx_output, work.path() / "pass2.pdf", config.libreoffice_path);
  const auto after = pdf_reader::get_section_start_pages(check, config.odd_page_sections);
  std::vector<std::string> still_even;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] && *after[i] % 2 == 0) still_even.push_back(config.odd_page_sections[i]);
  }
  if (!unplaced.empty() || !still_even.empty()) {
    std::string message = "奇数页起始未能全部实现";
    if (!unplaced.empty()) message += "；未找到标题：" + text::join(unplaced, "、");
    if (!still_even.empty()) message += "；仍从偶数页开始：" + text::join(still_even, "、");
    throw OddPagesError(message);
  }
  return config.docx_output;
}

}  // namespace vornel::enforce::odd_pages
