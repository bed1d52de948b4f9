#include "vornel/pipeline/latex_scripts.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/engine/writer.hpp"
#include "vornel/tools/fonts.hpp"

namespace vornel::pipeline::latex_scripts {

namespace {

namespace writer = engine::writer;
using base::regex::Regex;
constexpr std::string_view W = base::xml::ns::W;

const Regex& re_braced() {
  static const Regex re(R"((\$?)\^\{([^{}]{1,40})\}(\$?)|(\$?)_\{([^{}]{1,40})\}(\$?))");
  return re;
}
const Regex& re_token() {
  static const Regex re(
      R"((?<![A-Za-z0-9_])(?:([A-Za-z0-9])_([A-Za-z0-9]{1,12})\^([A-Za-z0-9]{1,12})(?!_)|([A-Za-z0-9])_([A-Za-z0-9]{1,12})(?!_)|([A-Za-z0-9])\^([A-Za-z0-9]{1,12})(?!_)))");
  return re;
}
const Regex& re_inline_math() {
  static const Regex re(R"(\$(?![\^_])([^$\n]{1,200})\$)");
  return re;
}
const Regex& re_parts() {
  static const Regex re(R"(^word/(?:document|header\d*|footer\d*|footnotes|endnotes)\.xml$)");
  return re;
}

// A match with byte offsets into its UTF-8 text.
struct ByteMatch {
  std::size_t start;
  std::size_t end;
  std::string kind;
  std::string content;
};

bool is_blank_byte(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether the blank-delimited word around [start, end) is a URL or a mail
// address, whose underscores and carets are part of the address.
bool inside_address(const std::string& text, std::size_t start, std::size_t end) {
  std::size_t a = start;
  while (a > 0 && !is_blank_byte(text, a - 1)) --a;
  std::size_t b = end;
  while (b < text.size() && !is_blank_byte(text, b)) ++b;
  const std::string_view word = std::string_view(text).substr(a, b - a);
  return word.find("://") != std::string_view::npos || word.find('@') != std::string_view::npos;
}

std::vector<ByteMatch> byte_matches(const std::string& text) {
  if (text.find_first_of("^_") == std::string::npos) return {};
  // 1. Inline formulas, left whole for the equation converter.
  std::vector<std::pair<std::size_t, std::size_t>> math;
  for (const auto& m : re_inline_math().finditer(text)) math.emplace_back(m.start(), m.end());
  const auto in_math = [&](std::size_t a, std::size_t b) {
    return std::any_of(math.begin(), math.end(), [&](const auto& r) { return r.first <= a && r.second >= b; });
  };

  std::vector<ByteMatch> candidates;
  // 2. Braced forms, with the dollar-sign pairing.
  int pending_dollars = 0;
  for (const auto& m : re_braced().finditer(text)) {
    if (in_math(m.start(), m.end())) continue;
    const bool sup = m.matched(2);
    const std::string lead = m.group(sup ? 1 : 4);
    const std::string content = m.group(sup ? 2 : 5);
    const std::string tail = m.group(sup ? 3 : 6);
    std::size_t end = m.end();
    if (lead == "$") {
      ++pending_dollars;
    } else if (tail == "$" && pending_dollars % 2 == 1) {
      ++pending_dollars;
    } else if (tail == "$") {
      end -= 1;
    }
    candidates.push_back({m.start(), end, sup ? "sup" : "sub", content});
  }
  // 3. Single-letter bases; the base character itself stays plain. Inside
  // an inline formula they are the converter's too ($x^2$).
  for (const auto& m : re_token().finditer(text)) {
    if (in_math(m.start(), m.end())) continue;
    const auto add = [&](std::size_t group, const char* kind) {
      candidates.push_back({m.start(group) - 1, m.end(group), kind, m.group(group)});
    };
    if (m.matched(1)) {
      add(2, "sub");
      add(3, "sup");
    } else if (m.matched(4)) {
      add(5, "sub");
    } else {
      add(7, "sup");
    }
  }
  // 4. URLs and mail addresses keep their notation-like characters.
  std::erase_if(candidates, [&](const ByteMatch& c) { return inside_address(text, c.start, c.end); });
  // 5. Earliest first, the longer at the same start; overlaps dropped.
  std::stable_sort(candidates.begin(), candidates.end(), [](const ByteMatch& a, const ByteMatch& b) {
    if (a.start != b.start) return a.start < b.start;
    return (a.end - a.start) > (b.end - b.start);
  });
  std::vector<ByteMatch> out;
  std::size_t last_end = 0;
  bool any = false;
  for (auto& c : candidates) {
    if (any && c.start < last_end) continue;
    last_end = c.end;
    any = true;
    out.push_back(std::move(c));
  }
  return out;
}

std::string paragraph_text(Element p) {
  std::string out;
  for (Element t : p.descendants(W, "t")) out += t.text();
  return out;
}

bool needs_preserve(const std::string& text) { return base::text::strip(text) != text; }

// A new run: properties copied from the template (or fresh when a script
// kind is asked for), with exactly one w:vertAlign for a script run.
Element make_run(base::xml::Document& doc, Element rpr_template, const std::string& text, std::string_view vert) {
  Element run = doc.make(W, "r");
  if (rpr_template || !vert.empty()) {
    Element rpr = rpr_template ? rpr_template.clone() : doc.make(W, "rPr");
    if (!vert.empty()) {
      for (Element old : rpr.children(W, "vertAlign")) old.remove();
      Element va = doc.make(W, "vertAlign");
      va.set(W, "val", vert == "sup" ? "superscript" : "subscript");
      engine::writer::insert_in_rpr(rpr, va);
    }
    run.append(rpr);
  }
  Element t = run.append_new(W, "t");
  t.set_text(text);
  if (needs_preserve(text)) t.set(base::xml::ns::XML, "space", "preserve");
  return run;
}

// ----- runs never rewritten -----

// Style ids that set code: named like a code or listing style, or setting
// a fixed-pitch font, directly or through the styles they are based on.
std::set<std::string, std::less<>> code_styles(writer::PackageContext& package) {
  std::set<std::string, std::less<>> out;
  if (!package.contains("word/styles.xml")) return out;
  base::xml::Document styles;
  try {
    styles = package.parse("word/styles.xml");
  } catch (const base::xml::ParseError&) {
    return out;
  }
  static const Regex code_name(R"(code|verbatim|preformatted|listing|代码)", base::regex::IGNORECASE);
  std::map<std::string, std::string> based_on;
  for (Element style : styles.root().children(W, "style")) {
    const std::string id = style.get(W, "styleId").value_or("");
    if (id.empty()) continue;
    const std::string name = style.child(W, "name").get(W, "val").value_or("");
    bool code = code_name.contains(id) || code_name.contains(name);
    if (Element fonts = style.child(W, "rPr").child(W, "rFonts")) {
      code = code || tools::fonts::is_monospace_font(fonts.get(W, "ascii").value_or("")) ||
             tools::fonts::is_monospace_font(fonts.get(W, "hAnsi").value_or(""));
    }
    if (code) out.insert(id);
    if (auto parent = style.child(W, "basedOn").get(W, "val")) based_on[id] = *parent;
  }
  for (const auto& [id, parent] : based_on) {
    std::string cur = parent;
    for (int depth = 0; depth < 32 && !cur.empty(); ++depth) {
      if (out.count(cur)) {
        out.insert(id);
        break;
      }
      auto it = based_on.find(cur);
      cur = it == based_on.end() ? "" : it->second;
    }
  }
  return out;
}

bool run_sets_code(Element run, Element paragraph, const std::set<std::string, std::less<>>& code) {
  Element rpr = run.child(W, "rPr");
  if (Element fonts = rpr.child(W, "rFonts")) {
    if (tools::fonts::is_monospace_font(fonts.get(W, "ascii").value_or("")) ||
        tools::fonts::is_monospace_font(fonts.get(W, "hAnsi").value_or(""))) {
      return true;
    }
  }
  if (auto id = rpr.child(W, "rStyle").get(W, "val"); id && code.count(*id)) return true;
  if (auto id = paragraph.child(W, "pPr").child(W, "pStyle").get(W, "val"); id && code.count(*id)) return true;
  return false;
}

// Runs of a part that hold a link, a field or code: inside a hyperlink or
// simple field, between a complex field's begin and end, or in fixed-pitch
// formatting. Their underscores and carets are meant literally.
std::set<_xmlNode*> protected_runs(Element root, const std::set<std::string, std::less<>>& code) {
  std::set<_xmlNode*> out;
  int open_fields = 0;
  for (Element run : root.descendants(W, "r")) {
    Element paragraph;
    bool linked = false;
    for (Element up = run.parent(); up; up = up.parent()) {
      if (up.is(W, "hyperlink") || up.is(W, "fldSimple")) linked = true;
      if (up.is(W, "p")) {
        paragraph = up;
        break;
      }
    }
    if (linked || open_fields > 0 || run_sets_code(run, paragraph, code)) out.insert(run.raw());
    for (Element fc : run.children(W, "fldChar")) {
      const std::string type = fc.get(W, "fldCharType").value_or("");
      if (type == "begin") ++open_fields;
      if (type == "end" && open_fields > 0) --open_fields;
    }
  }
  return out;
}

void bump(OJson& stats, const char* key, std::int64_t by = 1) { stats[key] = stats[key].get<std::int64_t>() + by; }

OJson new_stats() {
  return OJson{{"changed", false},    {"superscript", 0}, {"subscript", 0}, {"changed_parts", 0},
               {"merged_runs", 0},    {"dollar_left", 0}, {"residual", 0}};
}

}  // namespace

std::vector<ScriptMatch> matches(std::string_view text) {
  const std::string s(text);
  std::vector<ScriptMatch> out;
  for (auto& m : byte_matches(s)) {
    out.push_back({static_cast<std::int64_t>(base::text::cp_index(s, m.start)),
                   static_cast<std::int64_t>(base::text::cp_index(s, m.end)), std::move(m.kind),
                   std::move(m.content)});
  }
  return out;
}

bool has_script_notation(std::string_view text) {
  if (text.find_first_of("^_") == std::string_view::npos) return false;
  return re_braced().contains(text) || re_token().contains(text);
}

namespace detail {

bool is_plain_text_run(Element run) {
  if (!run.is(W, "r")) return false;
  int others = 0;
  bool text = false;
  for (Element c : run.children()) {
    if (c.local() == "rPr") continue;
    ++others;
    text = c.is(W, "t");
  }
  return others == 1 && text;
}

bool same_rpr(Element a, Element b) {
  Element ra = a.child(W, "rPr");
  Element rb = b.child(W, "rPr");
  if (!ra && !rb) return true;
  if (!ra || !rb) return false;
  return base::xml::to_string(ra) == base::xml::to_string(rb);
}

bool merge_adjacent_text_runs(Element paragraph) {
  bool merged = false;
  Element cur = paragraph.first_child();
  while (cur) {
    Element next = cur.next();
    if (next && is_plain_text_run(cur) && is_plain_text_run(next) && same_rpr(cur, next)) {
      Element t = cur.child(W, "t");
      const std::string joined = t.text() + next.child(W, "t").text();
      t.set_text(joined);
      if (needs_preserve(joined)) t.set(base::xml::ns::XML, "space", "preserve");
      next.remove();
      merged = true;
      continue;  // the grown run may join its new neighbour too
    }
    cur = next;
  }
  return merged;
}

bool rewrite_run(Element run, OJson& stats, std::vector<Element>* created) {
  // Only a run of properties and one text is rebuilt from its text: any
  // other content (a tab, a break, a picture, a field mark) would be lost.
  if (!is_plain_text_run(run) || !run.parent()) return false;
  const std::string text = run.child(W, "t").text();
  if (text.empty()) return false;
  const auto found = byte_matches(text);
  if (found.empty()) return false;

  base::xml::Document& doc = *run.document();
  Element parent = run.parent();
  Element rpr = run.child(W, "rPr");
  std::vector<Element> pieces;
  std::size_t pos = 0;
  for (const auto& m : found) {
    if (m.start > pos) pieces.push_back(make_run(doc, rpr, text.substr(pos, m.start - pos), ""));
    pieces.push_back(make_run(doc, rpr, m.content, m.kind));
    bump(stats, m.kind == "sup" ? "superscript" : "subscript");
    pos = m.end;
  }
  if (pos < text.size()) pieces.push_back(make_run(doc, rpr, text.substr(pos), ""));
  for (Element piece : pieces) parent.insert_before(run, piece);
  run.remove();
  if (created != nullptr) created->insert(created->end(), pieces.begin(), pieces.end());
  return true;
}

}  // namespace detail

OJson normalize_latex_scripts_in_docx(const fs::path& path) {
  OJson stats = new_stats();
  auto package = writer::PackageContext::direct(path);
  const auto code = code_styles(package);
  for (const std::string& name : package.names()) {
    if (!re_parts().contains(name)) continue;
    base::xml::Document doc;
    try {
      doc = package.parse(name);
    } catch (const base::xml::ParseError&) {
      continue;  // left byte for byte
    }
    const auto protected_set = protected_runs(doc.root(), code);
    std::set<_xmlNode*> created;
    bool part_changed = false;
    for (Element p : doc.root().descendants(W, "p")) {
      if (!has_script_notation(paragraph_text(p))) continue;
      if (detail::merge_adjacent_text_runs(p)) bump(stats, "merged_runs");
      for (Element run : p.descendants(W, "r")) {
        if (created.count(run.raw()) || protected_set.count(run.raw())) continue;
        std::vector<Element> pieces;
        if (detail::rewrite_run(run, stats, &pieces)) {
          part_changed = true;
          for (Element piece : pieces) created.insert(piece.raw());
        }
      }
    }
    // What is left over is counted, never converted.
    for (Element p : doc.root().descendants(W, "p")) {
      const std::string text = paragraph_text(p);
      if (has_script_notation(text)) bump(stats, "residual");
      bump(stats, "dollar_left", static_cast<std::int64_t>(std::count(text.begin(), text.end(), '$')));
    }
    if (part_changed) {
      bump(stats, "changed_parts");
      package.write_xml(name, doc);
    }
  }
  if (package.step_dirty()) {
    stats["changed"] = true;
    package.commit();
  }
  return stats;
}

std::pair<fs::path, OJson> normalize_latex_scripts_in_copy(const fs::path& src, const fs::path& workdir) {
  fs::create_directories(workdir);
  const fs::path copy = workdir / src.filename();
  std::error_code ec;
  if (fs::exists(copy, ec) && fs::equivalent(src, copy, ec)) {
    throw std::invalid_argument("source and work copy are the same file: " + src.string());
  }
  base::files::atomic_copy(src, copy);
  fs::last_write_time(copy, fs::last_write_time(src), ec);
  OJson stats = normalize_latex_scripts_in_docx(copy);
  if (stats["changed"].get<bool>()) return {copy, stats};
  fs::remove(copy, ec);
  return {src, stats};
}

}  // namespace vornel::pipeline::latex_scripts
