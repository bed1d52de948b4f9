#include "vornel/pipeline/print_layout.hpp"

#include <algorithm>
#include <set>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/ir/analyzer_roles.hpp"
#include "vornel/ir/selectors.hpp"
#include "vornel/pipeline/print_finalizer.hpp"

namespace vornel::pipeline::print_layout {

namespace xml = base::xml;
namespace text = base::text;
using engine::writer::PackageContext;
constexpr std::string_view W = xml::ns::W;
constexpr std::string_view R = xml::ns::R;

namespace {

const std::set<std::string>& page_field_words() {
  static const std::set<std::string> words = {"PAGE", "NUMPAGES", "SECTIONPAGES"};
  return words;
}

std::string first_word(std::string_view instr) {
  const auto words = text::split_ws(instr);
  return words.empty() ? std::string() : text::ascii_upper(words.front());
}

bool is_cjk_char(char32_t c) { return text::is_cjk(c); }

// The title as a header shows it: trimmed, with the spaces between two CJK
// characters removed ("摘 要" -> "摘要") and every other space kept
// ("1 Introduction").
std::string title_text(std::string_view s) {
  const std::u32string cps = text::to_u32(text::strip(s));
  std::u32string out;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (text::is_space(cps[i])) {
      std::size_t j = i;
      while (j < cps.size() && text::is_space(cps[j])) ++j;
      const bool between_cjk = !out.empty() && is_cjk_char(out.back()) && j < cps.size() && is_cjk_char(cps[j]);
      if (!between_cjk) out += U' ';
      i = j - 1;
      continue;
    }
    out += cps[i];
  }
  return text::to_utf8(out);
}


// The runs of a paragraph, each marked when it belongs to a page-number
// field (its begin, instruction, result and end runs).
std::vector<std::pair<Element, bool>> runs_with_page_fields(Element p) {
  std::vector<std::pair<Element, bool>> decided;
  std::vector<std::vector<std::size_t>> open;  // the runs of each open field
  std::vector<std::string> instr;              // and its instruction so far
  for (Element r : p.descendants(W, "r")) {
    bool begins = false, ends = false;
    std::string here;
    for (Element c : r.children()) {
      if (c.local() == "fldChar") {
        const std::string type = c.get(W, "fldCharType").value_or("");
        begins = begins || type == "begin";
        ends = ends || type == "end";
      } else if (c.local() == "instrText") {
        here += c.text();
      }
    }
    if (begins) {
      open.emplace_back();
      instr.emplace_back();
    }
    if (!instr.empty()) instr.back() += here;
    if (!open.empty()) open.back().push_back(decided.size());
    decided.emplace_back(r, false);
    if (ends && !open.empty()) {
      const bool page = page_field_words().count(first_word(instr.back())) > 0;
      auto members = std::move(open.back());
      open.pop_back();
      instr.pop_back();
      for (std::size_t k : members) decided[k].second = decided[k].second || page;
      // A field nested in another belongs to the outer one's runs too.
      if (!open.empty()) open.back().insert(open.back().end(), members.begin(), members.end());
    }
  }
  return decided;
}

bool is_page_simple_field(Element f) { return page_field_words().count(first_word(f.get(W, "instr").value_or(""))) > 0; }

std::string cjk_title(std::string_view s) { return title_text(s); }

}  // namespace

// ---- the part operations ---------------------------------------------------------------

namespace detail {

PartEditContext::PartEditContext(PackageContext& package) : package_(package) {
  auto rels = package_.parse("word/_rels/document.xml.rels");
  for (Element rel : rels.root().children()) {
    if (auto id = rel.get("Id")) rel_map_[*id] = rel.get("Target").value_or("");
  }
}

std::string PartEditContext::part_path(const std::string& rel_id) const {
  auto it = rel_map_.find(rel_id);
  if (it == rel_map_.end() || it->second.empty()) return {};
  const std::string& target = it->second;
  if (target.rfind("word/", 0) == 0) return target;
  // A target beginning with "/" names the part from the package root.
  if (target.front() == '/') return target.substr(target.find_first_not_of('/'));
  return "word/" + target;
}

std::string PartEditContext::header_text(const std::string& rel_id) {
  const std::string path = part_path(rel_id);
  if (path.empty()) return {};
  try {
    auto doc = package_.parse(path);
    return print_finalizer::text_of(doc.root());
  } catch (const std::exception&) {
    return {};
  }
}

bool PartEditContext::set_part_text(const std::string& rel_id, const std::string& new_text, bool keep_border) {
  const std::string path = part_path(rel_id);
  if (path.empty()) return false;
  auto doc = package_.parse(path);
  Element p = doc.root().child(W, "p");
  if (!p) p = doc.root().append_new(W, "p");
  if (!keep_border) {
    if (Element ppr = p.child(W, "pPr")) {
      if (Element b = ppr.child(W, "pBdr")) b.remove();
      if (Element s = ppr.child(W, "pStyle")) s.remove();
    }
  }
  // The old text goes wherever it sits (hyperlinks, content controls, simple
  // fields); page-number fields stay.
  std::optional<Element> kept_rpr;
  for (auto& [r, page] : runs_with_page_fields(p)) {
    if (page) continue;
    if (!kept_rpr) {
      if (Element rpr = r.child(W, "rPr")) kept_rpr = rpr.clone();
    }
    r.remove();
  }
  for (Element f : p.descendants(W, "fldSimple")) {
    if (!is_page_simple_field(f)) f.remove();
  }
  for (std::string_view container : {"hyperlink", "sdt", "smartTag"}) {
    for (Element c : p.descendants(W, container)) {
      if (c.descendants(W, "r").empty()) c.remove();
    }
  }
  if (!new_text.empty()) {
    Element r = p.append_new(W, "r");
    if (kept_rpr) r.append(*kept_rpr);
    r.append_new(W, "t").set_text(new_text);
  }
  package_.write_xml(path, doc);
  return true;
}

std::string PartEditContext::create_part(std::string_view kind, const std::string& content) {
  // The next free number of that kind.
  int top = 0;
  const std::string prefix = "word/" + std::string(kind);
  for (const auto& name : package_.names()) {
    if (name.rfind(prefix, 0) != 0 || name.size() <= prefix.size() + 4 || name.substr(name.size() - 4) != ".xml") continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit) && digits.size() < 9) {
      top = std::max(top, std::stoi(digits));
    }
  }
  const std::string file = std::string(kind) + std::to_string(top + 1) + ".xml";
  package_.replace("word/" + file, content);

  auto types = package_.parse("[Content_Types].xml");
  Element override_el = types.root().append_new(xml::ns::CT, "Override");
  override_el.set("PartName", "/word/" + file);
  override_el.set("ContentType", kind == "header" ? "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"
                                                  : "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml");
  package_.write_xml("[Content_Types].xml", types);

  // One allocator for relationship ids: "rId" + the highest numeric suffix + 1.
  auto rels = package_.parse("word/_rels/document.xml.rels");
  long top_id = 0;
  for (Element rel : rels.root().children()) {
    const std::string id = rel.get("Id").value_or("");
    if (id.rfind("rId", 0) != 0 || id.size() == 3 || id.size() > 12) continue;
    const std::string digits = id.substr(3);
    if (std::all_of(digits.begin(), digits.end(), ::isdigit)) top_id = std::max(top_id, std::stol(digits));
  }
  const std::string rid = "rId" + std::to_string(top_id + 1);
  Element rel = rels.root().append_new(xml::ns::PKG_REL, "Relationship");
  rel.set("Id", rid);
  rel.set("Type", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + std::string(kind));
  rel.set("Target", file);
  package_.write_xml("word/_rels/document.xml.rels", rels);
  rel_map_[rid] = file;
  return rid;
}

std::optional<std::string> PartEditContext::clone_part(const std::string& rel_id) {
  const std::string path = part_path(rel_id);
  if (path.empty()) return std::nullopt;
  std::string bytes;
  try {
    bytes = package_.read(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string content = bytes;
  try {
    auto doc = xml::Document::parse(bytes, path);
    auto props = doc.root().descendants(xml::ns::WP, "docPr");
    if (!props.empty()) {
      long top = 0;
      for (const auto& name : package_.names()) {
        if (name.rfind("word/", 0) != 0 || name.find("_rels") != std::string::npos || name.size() < 4 ||
            name.substr(name.size() - 4) != ".xml") {
          continue;
        }
        auto other = package_.parse(name);
        for (Element d : other.root().descendants(xml::ns::WP, "docPr")) {
          const std::string id = d.get("id").value_or("0");
          if (!id.empty() && id.size() < 10 && std::all_of(id.begin(), id.end(), ::isdigit)) top = std::max(top, std::stol(id));
        }
      }
      for (Element d : props) {
        const std::string n = std::to_string(++top);
        d.set("id", n);
        const std::string name = d.get("name").value_or("");
        if (!name.empty()) d.set("name", name + "-" + n);
      }
      doc.set_standalone(true);
      content = doc.serialize();
    }
  } catch (const xml::ParseError&) {
    content = bytes;  // copied as it is
  }
  const std::string file = path.substr(path.rfind('/') + 1);
  const std::string kind = file.rfind("header", 0) == 0 ? "header" : "footer";
  const std::string rid = create_part(kind, content);
  // The clone shows what its source shows: its pictures and links need the
  // source part's relationships under the same ids.
  const std::string src_rels = "word/_rels/" + file + ".rels";
  if (package_.contains(src_rels)) package_.replace("word/_rels/" + rel_map_[rid] + ".rels", package_.read(src_rels));
  return rid;
}

std::string PartEditContext::build_header_part(const std::string& header) {
  std::vector<std::string> names;
  for (const auto& n : package_.names()) {
    if (n.rfind("word/header", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".xml") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  auto doc = xml::Document::create(W, "hdr");
  Element p = doc.root().append_new(W, "p");
  bool templated = false;
  for (const auto& n : names) {
    auto tmpl = package_.parse(n);
    Element tp = tmpl.root().child(W, "p");
    if (!tp) continue;
    templated = true;
    if (Element ppr = tp.child(W, "pPr")) p.append(doc.import(ppr));
    Element r = p.append_new(W, "r");
    if (Element first_run = tp.child(W, "r")) {
      if (Element rpr = first_run.child(W, "rPr")) r.append(doc.import(rpr));
    }
    r.append_new(W, "t").set_text(header);
    break;
  }
  if (!templated) {
    p.append_new(W, "pPr").append_new(W, "jc").set(W, "val", "center");
    p.append_new(W, "r").append_new(W, "t").set_text(header);
  }
  doc.set_standalone(true);
  return doc.serialize();
}

bool PartEditContext::footer_has_page_number(const std::string& rel_id) {
  const std::string path = part_path(rel_id);
  if (path.empty()) return false;
  try {
    auto doc = package_.parse(path);
    for (Element f : doc.root().descendants(W, "fldSimple")) {
      if (is_page_simple_field(f)) return true;
    }
    for (Element p : doc.root().descendants(W, "p")) {
      for (const auto& [r, page] : runs_with_page_fields(p)) {
        if (page) return true;
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

bool PartEditContext::clear_footer_part(const std::string& rel_id) {
  const std::string path = part_path(rel_id);
  if (path.empty()) return false;
  auto doc = package_.parse(path);
  for (Element f : doc.root().descendants(W, "fldSimple")) {
    if (is_page_simple_field(f)) f.remove();
  }
  for (Element p : doc.root().descendants(W, "p")) {
    for (auto& [r, page] : runs_with_page_fields(p)) {
      if (page) r.remove();
    }
  }
  package_.write_xml(path, doc);
  return true;
}

}  // namespace detail

// ---- body start ----------------------------------------------------------------------------

bool looks_like_chapter(std::string_view s) {
  static const base::regex::Regex chapter(R"(^第[一二三四五六七八九十百\d]+章)");
  static const base::regex::Regex numbered(R"(^\d+(\.\d+)*[\s、.．]+[^\d\s])");
  if (chapter.search(text::remove_ws(s))) return true;
  return numbered.search(text::strip(s)).has_value();
}

namespace {

bool chapter_like_heading(std::string_view s) {
  if (looks_like_chapter(s)) return true;
  const std::string key = text::remove_ws(s);
  return key.rfind("绪论", 0) == 0 || key.rfind("引言", 0) == 0;
}

std::optional<int> nearest_section_before(Element root, const std::vector<Element>& starts, const std::string& heading) {
  const Element body = root.child(W, "body");
  if (!body) return std::nullopt;
  const std::string norm = ir::selectors::normalize_text(heading);
  int last = 0;
  for (Element c : body.children()) {
    if (c.local() != "p" || c.ns() != W) continue;
    for (std::size_t i = starts.size(); i-- > 0;) {
      if (starts[i] == c) {
        last = static_cast<int>(i);
        break;
      }
    }
    if (ir::selectors::normalize_text(print_finalizer::text_of(c)) == norm) return last;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> find_body_start_section(const fs::path& docx_path, const ir::models::DocumentIR* ir) {
  std::optional<ir::models::DocumentIR> own;
  if (!ir) {
    own.emplace(ir::analyzer::analyze_document(docx_path));
    ir = &*own;
  }
  // The body begins at its first chapter, not at the first level-1 title:
  // 摘要, ABSTRACT and 目录 are front matter.
  // The level the analyzer trusts, else the one its final role names.
  auto level_of = [](const ir::models::ParagraphNode& p) -> std::optional<std::int64_t> {
    if (p.heading_level) return p.heading_level;
    const std::string role = p.semantic_role.value_or("");
    if (role.size() == 8 && role.rfind("heading", 0) == 0 && role[7] >= '1' && role[7] <= '9') return role[7] - '0';
    return std::nullopt;
  };
  std::optional<std::string> h1;
  for (const auto& p : ir->paragraphs) {
    if (level_of(p) == 1 && chapter_like_heading(p.text)) {
      h1 = p.text;
      break;
    }
  }
  if (!h1) {
    for (const auto& p : ir->paragraphs) {
      if (level_of(p) && looks_like_chapter(p.text)) {
        h1 = p.text;
        break;
      }
    }
  }
  const auto archive = base::zip::Archive::open(docx_path);
  const auto doc = xml::Document::parse(archive.read_required("word/document.xml"), "word/document.xml");
  const auto starts = print_finalizer::section_start_paragraphs(doc.root());
  if (starts.empty()) return std::nullopt;
  if (h1) {
    const std::string norm = ir::selectors::normalize_text(*h1);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (ir::selectors::normalize_text(print_finalizer::text_of(starts[i])) == norm) return static_cast<int>(i);
    }
    return nearest_section_before(doc.root(), starts, *h1);
  }
  for (std::size_t i = 1; i < starts.size(); ++i) {
    if (chapter_like_heading(print_finalizer::text_of(starts[i]))) return static_cast<int>(i);
  }
  return std::nullopt;
}

// ---- header alignment -------------------------------------------------------------------------

namespace {

const std::set<std::string>& front_cover_words() {
  static const std::set<std::string> words = {"封面",     "学校代码", "密级",     "中图分类号", "任务书", "开题报告",
                                              "评阅意见", "答辩委员会", "答辩记录", "学位论文原创性声明", "学位论文版权使用授权书"};
  return words;
}
const std::vector<std::string>& cover_feature_words() {
  static const std::vector<std::string> words = {"专业名称", "学生姓名", "学生学号", "导师姓名",
                                                 "申请学位", "论文提交日期", "毕业设计（论文）", "分类号"};
  return words;
}

// The reference of that type among the section's direct children.
Element reference(Element sp, std::string_view tag, std::string_view type) {
  Element found;
  for (Element r : sp.children(W, tag)) {
    if (r.get(W, "type") == type) found = r;
  }
  return found;
}

void bind_reference(Element sp, std::string_view tag, std::string_view type, const std::string& rid) {
  if (Element existing = reference(sp, tag, type)) {
    existing.set(R, "id", rid);
    return;
  }
  Element ref = sp.append_new(W, tag);
  ref.remove();
  ref.set(W, "type", type);
  ref.set(R, "id", rid);
  print_finalizer::insert_sectpr_child(sp, ref);
}

}  // namespace

OJson align_abstract_headers(const fs::path& docx_path, std::optional<int> body_start) {
  OJson result = {{"changed", false}, {"sections", 0}};
  PackageContext package = PackageContext::direct(docx_path);
  auto doc = package.parse("word/document.xml");
  const Element root = doc.root();
  const Element body = root.child(W, "body");
  if (!body) return result;
  detail::PartEditContext ctx(package);

  // Each section's first text and its texts, from the body's own paragraphs.
  std::map<int, std::string> section_first;
  std::map<int, std::vector<std::string>> section_texts;
  {
    int sec = 0, cur = 0;
    std::optional<int> pending = 0;
    std::optional<std::string> last;
    auto section_end = [&] {
      if (!section_first.count(sec) && last) section_first[sec] = *last;
      ++sec;
      cur = sec;
      pending = sec;
    };
    for (Element c : body.children()) {
      if (c.local() == "p" && c.ns() == W) {
        const std::string t = text::strip(print_finalizer::text_of(c));
        if (!t.empty()) {
          if (pending) {
            section_first.emplace(*pending, t);
            pending.reset();
          }
          section_texts[cur].push_back(t);
          last = t;
        }
        const Element ppr = c.child(W, "pPr");
        if (ppr && ppr.child(W, "sectPr")) section_end();
      } else if (c.local() == "sectPr" && c.ns() == W) {
        section_end();
      }
    }
  }
  bool even_odd = false;
  try {
    even_odd = static_cast<bool>(package.parse("word/settings.xml").root().child(W, "evenAndOddHeaders"));
  } catch (const std::exception&) {
  }

  const auto sects = print_finalizer::section_properties(root);
  // A part that another reference shows too is cloned before it is edited,
  // so a cover's cleared footer never takes the body's page numbers with it
  // and two title sections never show one title.
  auto owned = [&](Element sp, std::string_view tag, std::string_view type, const std::string& rid) {
    int uses = 0;
    for (Element s : sects) {
      for (std::string_view t : {"headerReference", "footerReference"}) {
        for (Element r : s.children(W, t)) {
          if (ctx.part_path(r.get(R, "id").value_or("")) == ctx.part_path(rid)) ++uses;
        }
      }
    }
    if (uses <= 1) return rid;
    auto clone = ctx.clone_part(rid);
    if (!clone) return rid;
    bind_reference(sp, tag, type, *clone);
    return *clone;
  };

  int repairs = 0;
  for (std::size_t si = 0; si < sects.size(); ++si) {
    const int i = static_cast<int>(si);
    Element sp = sects[si];
    auto rid_of = [&](std::string_view tag, std::string_view type) -> std::optional<std::string> {
      Element r = reference(sp, tag, type);
      if (!r) return std::nullopt;
      return r.get(R, "id").value_or("");
    };
    const auto default_h = rid_of("headerReference", "default");
    const auto even_h = rid_of("headerReference", "even");
    const std::string first = section_first.count(i) ? section_first[i] : std::string();
    const std::string first_norm = text::remove_ws(first);
    const auto& texts = section_texts[i];
    const bool before_body = !body_start || i < *body_start;
    bool is_cover = front_cover_words().count(first_norm) > 0;
    if (!is_cover && before_body) {
      for (const auto& t : texts) {
        for (const auto& w : cover_feature_words()) is_cover = is_cover || t.find(w) != std::string::npos;
      }
    }
    static const base::regex::Regex numbered_title(R"(^\d+(\.\d+)*\s)");
    const bool is_title = !is_cover && (ir::analyzer::is_chapter_title_text(first) ||
                                        (body_start && i < *body_start && numbered_title.search(first)));
    if (is_cover) {
      for (const auto& rid : {even_h, default_h}) {
        if (!rid || ctx.header_text(*rid).empty()) continue;
        const std::string type = rid == even_h ? "even" : "default";
        if (ctx.set_part_text(owned(sp, "headerReference", type, *rid), "", false)) ++repairs;
      }
      for (Element ref : sp.children(W, "footerReference")) {
        const std::string rid = ref.get(R, "id").value_or("");
        if (!ctx.footer_has_page_number(rid)) continue;
        const std::string own = owned(sp, "footerReference", ref.get(W, "type").value_or("default"), rid);
        if (ctx.clear_footer_part(own)) ++repairs;
      }
      continue;
    }
    if (is_title) {
      const std::string title = cjk_title(first);
      std::optional<std::string> even_title;
      if (first_norm == "摘要" || first_norm == "ABSTRACT") {
        for (const auto& t : texts) {
          const std::string n = text::remove_ws(t);
          if ((n == "摘要" || n == "ABSTRACT") && n != first_norm) {
            even_title = cjk_title(t);
            break;
          }
        }
      }
      if (!default_h) {
        if (even_h && ctx.header_text(*even_h) == title) {
          if (auto clone = ctx.clone_part(*even_h)) {
            bind_reference(sp, "headerReference", "default", *clone);
            ++repairs;
          }
        } else {
          bind_reference(sp, "headerReference", "default", ctx.create_part("header", ctx.build_header_part(title)));
          ++repairs;
        }
      } else if (ctx.header_text(*default_h) != title) {
        if (ctx.set_part_text(owned(sp, "headerReference", "default", *default_h), title, true)) ++repairs;
      }
      const std::string expect_even = even_title.value_or(title);
      if (even_odd) {
        if (!even_h) {
          if (even_title) {
            bind_reference(sp, "headerReference", "even", ctx.create_part("header", ctx.build_header_part(*even_title)));
            ++repairs;
          } else if (default_h) {
            // The default part as it now reads, under its (possibly owned) id.
            const auto now = rid_of("headerReference", "default");
            if (auto clone = ctx.clone_part(now.value_or(*default_h))) {
              bind_reference(sp, "headerReference", "even", *clone);
              ++repairs;
            }
          }
        } else if (ctx.header_text(*even_h) != expect_even) {
          if (ctx.set_part_text(owned(sp, "headerReference", "even", *even_h), expect_even, true)) ++repairs;
        }
      }
    } else if (even_odd && default_h && !even_h) {
      if (auto clone = ctx.clone_part(*default_h)) {
        bind_reference(sp, "headerReference", "even", *clone);
        ++repairs;
      }
    }
    if (even_odd) {
      Element default_f = reference(sp, "footerReference", "default");
      if (default_f && !reference(sp, "footerReference", "even")) {
        if (auto clone = ctx.clone_part(default_f.get(R, "id").value_or(""))) {
          bind_reference(sp, "footerReference", "even", *clone);
          ++repairs;
        }
      }
    }
  }
  if (repairs > 0) {
    package.write_xml("word/document.xml", doc);
    package.commit();
  }
  result["changed"] = repairs > 0;
  result["sections"] = repairs;
  return result;
}

// ---- entry point ---------------------------------------------------------------------------------

OJson apply_print_layout(const fs::path& input_docx, const fs::path& output_docx, const std::string& libreoffice_path,
                         int force_odd_from_section, const ir::models::DocumentIR* ir) {
  const auto body_start = find_body_start_section(input_docx, ir);
  OJson result = print_finalizer::enforce_print_layout(input_docx, output_docx, libreoffice_path,
                                                       force_odd_from_section, body_start);
  result["header_align"] = align_abstract_headers(output_docx, body_start);
  return result;
}

}  // namespace vornel::pipeline::print_layout
