#include "vornel/actions/new_actions_front_marks.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/actions/new_actions_locate.hpp"

namespace vornel::actions::new_actions {

namespace {

using base::json::OJson;
using base::xml::Element;
namespace W = base::xml::ns;

constexpr std::size_t FRONT_MARK_MAX_LEN = 10;
constexpr std::size_t FRONT_MARK_MAX_COUNT = 4;

const base::regex::Regex& front_mark_re() {
  static const base::regex::Regex re("[（(]?\\d{1,2}\\s*[)）](?:\\s*[,，]\\s*[（(]?\\d{1,2}\\s*[)）])*");
  return re;
}

// A run inside an equation or an embedded object is no text of the line.
bool inside_equation_or_object(Element p) {
  for (Element a = p; a; a = a.parent()) {
    const std::string_view local = a.local();
    if (a.is(W::M, "oMath") || a.is(W::M, "oMathPara")) return true;
    if (local.ends_with("object") || local.ends_with("OLEObject")) return true;
  }
  return false;
}

bool text_only(Element run) {
  for (Element c : run.children()) {
    if (c.local() != "rPr" && c.local() != "t") return false;
  }
  return true;
}

std::vector<std::string> roles_of(const OJson& params) {
  std::vector<std::string> roles;
  if (params.is_object()) {
    if (const auto it = params.find("roles"); it != params.end() && it->is_array()) {
      for (const auto& r : *it) roles.push_back(r.get<std::string>());
    }
  }
  if (roles.empty()) roles.assign(FRONT_MARK_ROLES.begin(), FRONT_MARK_ROLES.end());
  return roles;
}

std::vector<Element> paragraphs_of_role(Element root, const std::string& role, const StylesMap& styles) {
  return locate_paragraphs(root, OJson{{"semantic_role", role}}, &styles);
}

bool directly_superscript(Element run) {
  const Element rpr = run.child(W::W, "rPr");
  if (!rpr) return false;
  const Element va = rpr.child(W::W, "vertAlign");
  return va && va.get(W::W, "val") == std::optional<std::string>("superscript");
}

}  // namespace

std::string run_text_of(Element run) {
  std::string out;
  for (const Element& t : run.descendants(W::W, "t")) out += t.text();
  return out;
}

std::vector<Element> dict_runs(Element p) {
  if (inside_equation_or_object(p)) return {};
  return p.children(W::W, "r");
}

TextMap paragraph_text_map(Element p) {
  TextMap map;
  std::size_t pos = 0;
  for (Element r : dict_runs(p)) {
    if (!text_only(r)) continue;
    const std::string t = run_text_of(r);
    const std::size_t len = base::text::cp_len(t);
    map.text += t;
    map.mapping.push_back({r, pos, pos + len});
    pos += len;
  }
  return map;
}

bool split_run_at(Element p, std::size_t pos) {
  const TextMap map = paragraph_text_map(p);
  for (const auto& e : map.mapping) {
    if (!(e.start < pos && pos < e.end)) continue;
    const std::string text = run_text_of(e.run);
    const auto cut = static_cast<long long>(pos - e.start);
    Element copy = e.run.clone();
    const auto fill = [](Element run, const std::string& value) {
      bool first = true;
      for (Element t : run.descendants(W::W, "t")) {
        t.set_text(first ? value : std::string());
        first = false;
      }
    };
    fill(e.run, base::text::cp_slice(text, 0, cut));
    fill(copy, base::text::cp_slice(text, cut));
    p.insert_after(e.run, copy);
    return true;
  }
  return false;
}

long long paren_depth(std::string_view s) {
  long long depth = 0;
  for (const char32_t c : base::text::to_u32(s)) {
    if (c == U'(' || c == U'（') ++depth;
    if (c == U')' || c == U'）') --depth;
  }
  return depth;
}

std::vector<std::pair<std::size_t, std::size_t>> accepted_mark_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  long long depth = 0;
  std::size_t pos = 0;  // byte offset of the end of the last examined match
  const std::u32string cps = base::text::to_u32(text);
  for (const auto& m : front_mark_re().finditer(text)) {
    if (out.size() >= FRONT_MARK_MAX_COUNT) break;
    depth += paren_depth(text.substr(pos, m.start() - pos));
    const std::size_t s = base::text::cp_index(text, m.start());
    const std::size_t e = base::text::cp_index(text, m.end());
    // A mark after a digit is the tail of a number (a postcode, a year); one
    // inside brackets is part of an address.
    const bool after_digit = s > 0 && base::text::is_digit(cps[s - 1]);
    if (depth == 0 && !after_digit && e - s <= FRONT_MARK_MAX_LEN) {
      out.emplace_back(s, e);
    } else {
      depth += paren_depth(text.substr(m.start(), m.end() - m.start()));
    }
    pos = m.end();
  }
  return out;
}

std::vector<std::pair<std::vector<Element>, std::string>> front_mark_groups(Element p) {
  std::vector<std::pair<std::vector<Element>, std::string>> out;
  const TextMap map = paragraph_text_map(p);
  for (const auto& [s, e] : accepted_mark_spans(map.text)) {
    std::vector<Element> runs;
    for (const auto& entry : map.mapping) {
      if (entry.start < e && entry.end > s) runs.push_back(entry.run);
    }
    out.emplace_back(std::move(runs), base::text::cp_slice(map.text, static_cast<long long>(s), static_cast<long long>(e)));
  }
  return out;
}

bool set_vert_align(Element run, std::string_view value) {
  Element rpr = run.child(W::W, "rPr");
  if (!rpr) rpr = run.insert_new(0, W::W, "rPr");
  Element va = rpr.child(W::W, "vertAlign");
  if (!va) {
    va = run.document()->make(W::W, "vertAlign");
    rpr_insert_ordered(rpr, va);
  }
  if (va.get(W::W, "val") == std::optional<std::string>(std::string(value))) return false;
  va.set(W::W, "val", value);
  return true;
}

namespace {

struct MarkCounts {
  std::int64_t seen = 0;
  std::int64_t marked = 0;
  std::int64_t runs_split = 0;
  std::int64_t touched = 0;
};

// Raises the paragraph's accepted marks, splitting runs at their edges.
void superscript_paragraph_marks(Element p, MarkCounts& counts) {
  const auto spans = accepted_mark_spans(paragraph_text_map(p).text);
  if (spans.empty()) return;
  counts.seen += static_cast<std::int64_t>(spans.size());
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (split_run_at(p, it->first)) ++counts.runs_split;
    if (split_run_at(p, it->second)) ++counts.runs_split;
  }
  const TextMap fresh = paragraph_text_map(p);
  bool marked = false;
  for (const auto& [s, e] : spans) {
    for (const auto& entry : fresh.mapping) {
      if (entry.start >= s && entry.end <= e && set_vert_align(entry.run, "superscript")) {
        ++counts.marked;
        marked = true;
      }
    }
  }
  if (marked) ++counts.touched;
}

}  // namespace

OJson superscript_front_marks(const fs::path& path, const OJson& params) {
  const std::vector<std::string> roles = roles_of(params);
  base::xml::Document doc = read_part(path, "word/document.xml");
  const StylesMap styles = read_styles_map(path);
  MarkCounts counts;
  for (const auto& role : roles) {
    for (Element p : paragraphs_of_role(doc.root(), role, styles)) superscript_paragraph_marks(p, counts);
  }
  if (counts.marked > 0) write_part(path, "word/document.xml", doc.root());
  OJson out = OJson::object();
  out["changed"] = counts.marked > 0;
  out["roles"] = roles;
  out["marks_seen"] = counts.seen;
  out["marks_marked"] = counts.marked;
  out["runs_split"] = counts.runs_split;
  out["paragraphs_touched"] = counts.touched;
  return out;
}

bool verify_superscript_front_marks(const fs::path& path, const OJson& params) {
  try {
    const std::vector<std::string> roles = roles_of(params);
    const base::xml::Document doc = read_part(path, "word/document.xml");
    const StylesMap styles = read_styles_map(path);
    for (const auto& role : roles) {
      for (Element p : paragraphs_of_role(doc.root(), role, styles)) {
        for (const auto& [runs, text] : front_mark_groups(p)) {
          if (!std::all_of(runs.begin(), runs.end(), directly_superscript)) return false;
        }
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<std::string> front_mark_roles_in_document(const fs::path& path, const std::vector<std::string>& roles) {
  try {
    if (!fs::exists(path)) return {};
    const base::xml::Document doc = read_part(path, "word/document.xml");
    const StylesMap styles = read_styles_map(path);
    std::set<std::string> collected;
    for (const auto& role : roles) {
      bool evidence = false;
      for (Element p : paragraphs_of_role(doc.root(), role, styles)) {
        for (const auto& [runs, text] : front_mark_groups(p)) {
          if (!runs.empty() && std::all_of(runs.begin(), runs.end(), directly_superscript)) evidence = true;
        }
        if (evidence) break;
      }
      if (evidence) collected.insert(role);
    }
    // Role classification can give a template's English line the Chinese
    // role; the two lines of a pair follow one rule, so either enables both.
    for (const auto& [zh, en] : {std::pair<std::string, std::string>{"authors", "authors_en"},
                                 std::pair<std::string, std::string>{"affiliation", "affiliation_en"}}) {
      if (collected.contains(zh) && !collected.contains(en)) {
        collected.insert(en);
      } else if (collected.contains(en) && !collected.contains(zh)) {
        collected.insert(zh);
      }
    }
    std::vector<std::string> out;
    for (const auto& role : roles) {
      if (collected.contains(role)) out.push_back(role);
    }
    return out;
  } catch (...) {
    return {};
  }
}

}  // namespace vornel::actions::new_actions
