// The delivery gate's cover family: the cover zone snapshot, the cover
// preservation gate and the hints of template example text left behind.
#include <set>

#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/spec/decompiler.hpp"
#include "vornel/validation/delivery.hpp"

namespace vornel::validation::delivery {

namespace {

namespace ns = base::xml::ns;
using base::xml::Element;


// Full-width punctuation and its ASCII counterpart count as the same text.
const std::vector<std::pair<std::string_view, std::string_view>>& punct_width() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"（", "("}, {"）", ")"}, {"，", ","}, {"：", ":"}, {"；", ";"}, {"？", "?"},
      {"！", "!"}, {"【", "["}, {"】", "]"}, {"“", "\""}, {"”", "\""}, {"‘", "'"},
      {"’", "'"},  {"、", ","}, {"．", "."}, {"\u3000", " "},
  };
  return table;
}


std::string remove_space(std::string_view s) {
  std::string out;
  for (char32_t c : base::text::to_u32(s))
    if (!base::text::is_space(c)) out += base::text::to_utf8(c);
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

bool on_off(Element el) {
  if (!el) return false;
  std::string v = el.get(ns::W, "val").value_or("");
  if (v.empty()) return true;
  v = base::text::lower(v);
  return !(v == "false" || v == "0" || v == "off");
}

std::string norm_ws(std::optional<std::string_view> s) { return s ? remove_space(*s) : std::string(); }

std::string norm_punct(std::string_view text) {
  std::string s = remove_space(text);
  for (const auto& [from, to] : punct_width()) s = base::text::replace(s, from, to);
  return s;
}

namespace detail {

std::vector<std::string> field_instruction_heads(Element root) {
  std::vector<std::string> heads;
  auto head_of = [](std::string_view instr) {
    auto words = base::text::split_ws(instr);
    return words.empty() ? std::string() : base::text::upper(words[0]);
  };
  // Complex fields: the instruction of each field, collected between its
  // begin and its separate (or end) marks, nested fields kept apart.
  std::vector<std::string> open;
  std::vector<bool> collecting;
  root.walk([&](Element e) {
    if (e.is(ns::W, "fldChar")) {
      std::string type = e.get(ns::W, "fldCharType").value_or("");
      if (type == "begin") {
        open.emplace_back();
        collecting.push_back(true);
      } else if ((type == "separate" || type == "end") && !open.empty()) {
        if (collecting.back()) heads.push_back(head_of(open.back()));
        collecting.back() = false;
        if (type == "end") {
          open.pop_back();
          collecting.pop_back();
        }
      }
    } else if (e.is(ns::W, "instrText") && !open.empty() && collecting.back()) {
      open.back() += e.text();
    } else if (e.is(ns::W, "fldSimple")) {
      heads.push_back(head_of(e.get(ns::W, "instr").value_or("")));
    }
    return true;
  });
  for (std::size_t i = 0; i < open.size(); ++i)
    if (collecting[i]) heads.push_back(head_of(open[i]));
  return heads;
}

}  // namespace detail

std::string chrome_is_dirty(const std::vector<CoverChromeRef>& refs) {
  for (const auto& ref : refs) {
    if (!ref.xml || ref.xml->empty()) continue;
    std::optional<base::xml::Document> doc;
    try {
      doc = base::xml::Document::parse(*ref.xml, "header/footer");
    } catch (const base::xml::ParseError&) {
      continue;
    }
    std::string kind = ref.kind == "headerReference" ? "页眉" : "页脚";
    std::string visible;
    if (doc->root().is(ns::W, "p")) visible += base::text::strip(detail::w_text(doc->root()));
    for (auto p : doc->root().descendants(ns::W, "p")) visible += base::text::strip(detail::w_text(p));
    // A page-number field is told by its instruction's first word, in
    // complex and simple fields alike; a PAGEREF is a cross-reference.
    bool page_field = false;
    for (const auto& head : detail::field_instruction_heads(doc->root()))
      if (head == "PAGE" || head == "NUMPAGES" || head == "SECTIONPAGES") page_field = true;
    if (page_field || contains(visible, "页码")) return kind + "含页码域";
    if (!visible.empty()) return kind + "有文本「" + base::text::cp_prefix(visible, 12) + "」";
  }
  return {};
}

CoverZoneSnapshot cover_zone_snapshot(const fs::path& path) {
  CoverZoneSnapshot snap;
  // 1-3. Main part, relationship targets and the even/odd setting.
  auto archive = base::zip::Archive::open(path);
  auto part = archive.read("word/document.xml");
  if (!part) throw std::runtime_error("missing word/document.xml: " + path.string());
  auto doc = base::xml::Document::parse(*part, "word/document.xml");
  std::map<std::string, std::string> rel_bytes;
  if (auto rels = archive.read("word/_rels/document.xml.rels")) {
    auto rdoc = base::xml::Document::parse(*rels, "word/_rels/document.xml.rels");
    for (auto rel : rdoc.root().children()) {
      auto id = rel.get("Id");
      auto target = rel.get("Target");
      if (!id || id->empty() || !target || target->empty()) continue;
      std::string t = *target;
      while (!t.empty() && t[0] == '/') t.erase(0, 1);
      if (t.rfind("word/", 0) != 0) t = "word/" + t;
      if (auto bytes = archive.read(t)) rel_bytes[*id] = *bytes;
    }
  }
  bool even_odd = false;
  if (auto settings = archive.read("word/settings.xml")) {
    try {
      auto sdoc = base::xml::Document::parse(*settings, "word/settings.xml");
      even_odd = on_off(sdoc.root().child(ns::W, "evenAndOddHeaders"));
    } catch (const base::xml::ParseError&) {
      even_odd = false;
    }
  }
  // 4-6. The shared cover boundary over the same paragraph sequence.
  Element body = doc.root().child(ns::W, "body");
  if (!body) return snap;
  snap.count = actions::new_actions::compute_cover_boundary(body);
  auto paragraphs = actions::new_actions::cover_paragraphs(doc.root());
  auto styles = read_style_names(path);
  ir::analyzer::FrontRoleAssigner assigner;
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> inherited;
  for (std::size_t i = 0; i < paragraphs.size() && i < snap.count; ++i) {
    Element p = paragraphs[i];
    Element ppr = p.child(ns::W, "pPr");
    Element sect = ppr ? ppr.child(ns::W, "sectPr") : Element();
    if (sect) {
      for (const char* kind : {"headerReference", "footerReference"}) {
        for (auto ref : sect.children(ns::W, kind)) {
          std::string rid = ref.get(ns::R, "id").value_or("");
          if (rid.empty()) continue;
          std::string type = ref.get(ns::W, "type").value_or("");
          if (type.empty()) type = "default";
          auto key = std::make_pair(std::string(kind), type);
          bool found = false;
          for (auto& entry : inherited)
            if (entry.first == key) {
              entry.second = rid;
              found = true;
            }
          if (!found) inherited.emplace_back(key, rid);
        }
      }
      bool title_pg = on_off(sect.child(ns::W, "titlePg"));
      std::vector<CoverChromeRef> group;
      for (const auto& [key, rid] : inherited) {
        if (key.second == "first" && !title_pg) continue;
        if (key.second == "even" && !even_odd) continue;
        CoverChromeRef ref{key.first, key.second, std::nullopt};
        if (auto it = rel_bytes.find(rid); it != rel_bytes.end()) ref.xml = it->second;
        group.push_back(ref);
      }
      if (!group.empty()) snap.chrome.push_back(group);
    }
    std::string text = base::text::strip(detail::w_text(p));
    if (text.empty()) continue;
    CoverRow row;
    row.text = text;
    if (ppr) {
      if (auto jc = ppr.child(ns::W, "jc")) row.jc = jc.get(ns::W, "val");
      if (auto ind = ppr.child(ns::W, "ind")) {
        auto pick = [&](const char* main, const char* chars) -> std::optional<long long> {
          auto v = ind.get(ns::W, main);
          if (!v || v->empty()) v = ind.get(ns::W, chars);
          if (!v) return std::nullopt;
          return int_or_none(*v);
        };
        row.first_line = pick("firstLine", "firstLineChars");
        row.hanging = pick("hanging", "hangingChars");
      }
    }
    std::string style_id;
    if (ppr)
      if (auto ps = ppr.child(ns::W, "pStyle")) style_id = ps.get(ns::W, "val").value_or("");
    std::string style_name = style_id;
    if (auto it = styles.find(style_id); it != styles.end() && !it->second.empty()) style_name = it->second;
    bool numbered = ppr && ppr.child(ns::W, "numPr");
    std::string role = ir::analyzer::classify_paragraph_role(ppr, style_name, false, false, numbered, text);
    row.role = assigner.feed(text, style_name, role);
    snap.rows.push_back(std::move(row));
  }
  return snap;
}

std::vector<std::string> cover_preservation_errors(const fs::path& source_path, const fs::path& product_path,
                                                   bool check_text) {
  auto src = cover_zone_snapshot(source_path);
  auto prod = cover_zone_snapshot(product_path);
  if (src.count == 0 || prod.count == 0) return {};
  std::vector<std::optional<std::string>> roles;
  for (const auto& r : src.rows) roles.push_back(r.role);
  if (ir::analyzer::zone_is_article_head(roles)) return {};
  std::vector<std::string> errors;
  bool aligned = src.rows.size() == prod.rows.size();
  for (std::size_t i = 0; aligned && i < src.rows.size(); ++i) {
    const auto& s = src.rows[i];
    const auto& p = prod.rows[i];
    std::string n = std::to_string(i + 1);
    std::string p12 = base::text::cp_prefix(p.text, 12);
    if (p.first_line.value_or(0) > 0 && s.first_line.value_or(0) <= 0)
      errors.push_back("cover polluted: 封面第 " + n + " 个非空段「" + p12 + "」被套上正文首行缩进 " +
                       std::to_string(*p.first_line) + "（原稿无）");
    if (p.jc == "both" && s.jc != "both")
      errors.push_back("cover polluted: 封面第 " + n + " 个非空段「" + p12 + "」被套上正文两端对齐（原稿 " +
                       s.jc.value_or("None") + "）");
    if (p.hanging.value_or(0) > 0 && s.hanging.value_or(0) <= 0)
      errors.push_back("cover polluted: 封面第 " + n + " 个非空段「" + p12 + "」被套上悬挂缩进 " +
                       std::to_string(*p.hanging) + "（原稿无）");
    if (check_text && norm_punct(s.text) != norm_punct(p.text))
      errors.push_back("cover polluted: 封面第 " + n + " 个非空段文本被改「" + base::text::cp_prefix(s.text, 16) +
                       "」→「" + base::text::cp_prefix(p.text, 16) + "」");
  }
  for (const auto& group : prod.chrome) {
    std::string reason = chrome_is_dirty(group);
    if (!reason.empty()) errors.push_back("cover polluted: 封面节页眉/页脚未清干净——" + reason);
  }
  return errors;
}

std::string norm_residual(std::string_view text) {
  std::string s;
  for (char32_t c : base::text::to_u32(text))
    if (!base::text::is_space(c) && c != U'□') s += base::text::to_utf8(c);
  static const std::pair<std::string_view, std::string_view> map[] = {
      {"：", ":"}, {"；", ";"}, {"（", "("}, {"）", ")"}, {"，", ","}, {"。", "."}, {"、", ","}};
  for (const auto& [from, to] : map) s = base::text::replace(s, from, to);
  return base::text::strip(s);
}

std::vector<std::string> cover_residual_hints(const ir::models::DocumentIR& ir, const spec::models::FormatSpec* spec) {
  std::vector<std::string> hints;
  if (spec && !spec->example_residuals.empty()) {
    std::set<std::string, std::less<>> residues(spec->example_residuals.begin(), spec->example_residuals.end());
    for (const auto& p : ir.paragraphs) {
      std::string t = base::text::strip(p.text);
      if (t.empty()) continue;
      if (residues.count(norm_residual(t))) hints.push_back(base::text::cp_prefix(t, 40));
    }
    return hints;
  }
  namespace dc = spec::decompiler;
  std::size_t end = dc::find_cover_end(ir);
  static constexpr std::string_view prefixes[] = {"关键词",   "关键字",     "摘要",       "abstract", "indexterms",
                                                  "index terms", "中图分类号", "文献标识码", "文章编号", "作者简介"};
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < end && i < ir.paragraphs.size(); ++i) {
    std::string t = base::text::strip(ir.paragraphs[i].text);
    if (t.empty()) continue;
    std::string n = dc::norm_text(t);
    bool excluded = false;
    for (auto pre : prefixes)
      if (n.rfind(pre, 0) == 0) excluded = true;
    if (excluded) continue;
    std::size_t len = base::text::cp_len(n);
    if (dc::cjk_ratio(t) >= 0.5 && len >= 8 && len <= 30 && dc::field_name(t).empty() && !dc::CHAPTER_RE().match(n) &&
        !dc::DATE_RE().match(t))
      titles.push_back(t);
  }
  if (titles.size() < 2) return hints;
  for (std::size_t a = 0; a + 1 < titles.size(); ++a) {
    std::string na = dc::norm_text(titles[a]);
    for (std::size_t b = 1; b < titles.size(); ++b) {
      std::string nb = dc::norm_text(titles[b]);
      if (na == nb || contains(nb, na) || contains(na, nb)) continue;
      hints.push_back("「" + base::text::cp_prefix(titles[a], 24) + "」与「" + base::text::cp_prefix(titles[b], 24) + "」");
      break;
    }
  }
  if (hints.size() > 3) hints.resize(3);
  return hints;
}

}  // namespace vornel::validation::delivery
