// Writer handlers over paragraph text: alignment of one paragraph, TOC
// residue taken out of headings, spaces between Chinese and Latin text.
#include "vornel/engine/writer.hpp"

#include <set>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/tools/ooxml_order.hpp"

namespace vornel::engine::writer {

namespace {

using tools::ooxml_order::PPR_SEQ;

void set_paragraph_alignment(PackageContext& package, OJson& params) {
  // 1. Parameters: the index, then the first non-empty of val and alignment,
  // else whatever align holds (an empty align writes an empty value).
  const std::int64_t index = para_index_param(params);
  const OJson* value = nullptr;
  for (std::string_view key : {"val", "alignment"}) {
    const OJson* v = first_param(params, {key});
    if (v != nullptr && truthy(*v)) {
      value = v;
      break;
    }
  }
  if (value == nullptr) value = first_param(params, {"align"});
  if (value == nullptr) throw ValueError("set_paragraph_alignment 需要 val（left/center/right/both/distribute）");
  const std::string jc_val = to_text(*value);

  // 2. The paragraph; nothing to do past the end.
  auto doc = package.parse("word/document.xml");
  if (!doc.root().child(W, "body")) return;
  const auto target = element_at(body_paragraphs(doc.root()), index);
  if (!target) return;

  // 3. Exactly one w:jc, at its schema place; other children stay as found.
  Element ppr = ensure_ppr(*target);
  if (Element old = ppr.child(W, "jc")) old.remove();
  Element jc = doc.make(W, "jc");
  jc.set(W, "val", jc_val);
  tools::ooxml_order::insert_ordered(ppr, jc, PPR_SEQ);
  package.write_xml("word/document.xml", doc);
}

// ----- heading text cleanup -----

constexpr std::string_view DOCUMENT = "word/document.xml";

std::string paragraph_key(Element p) {
  static const base::regex::Regex spaces(R"(\s+)");
  std::string text;
  for (Element t : p.descendants(W, "t")) text += t.text();
  return base::text::cp_prefix(spaces.sub("", text), 20);
}

bool snip_match(const std::string& key, const std::string& snippet) {
  static const base::regex::Regex spaces(R"(\s+)");
  const std::string s = spaces.sub("", snippet);
  return !s.empty() && key.rfind(s, 0) == 0;
}

bool toc_styled(Element p) {
  const std::string style = p.child(W, "pPr").child(W, "pStyle").get(W, "val").value_or("");
  return !style.empty() && base::text::upper(style).rfind("TOC", 0) == 0;
}

std::string field_type(Element run) {
  Element fc = run.child(W, "fldChar");
  return fc ? fc.get(W, "fldCharType").value_or("") : "";
}

// A TOC residue field of a paragraph: a complex field whose instruction is
// PAGEREF or HYPERLINK to a _Toc bookmark, from its own begin to its own end.
struct TocField {
  std::size_t begin;
  std::optional<std::size_t> separate;
  std::size_t end;
  bool link;  // HYPERLINK: its result is the heading text itself
};

// The TOC residue fields of the runs, nesting followed; empty optional when
// a field is left open (the paragraph is then not touched).
std::optional<std::vector<TocField>> toc_fields(const std::vector<Element>& runs) {
  struct Open {
    std::size_t begin;
    std::optional<std::size_t> separate;
    std::string instruction;
  };
  std::vector<Open> open;
  std::vector<TocField> out;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string type = field_type(runs[i]);
    if (type == "begin") open.push_back({i, std::nullopt, ""});
    for (Element it : runs[i].children(W, "instrText")) {
      if (!open.empty()) open.back().instruction += it.text();
    }
    if (type == "separate" && !open.empty()) open.back().separate = i;
    if (type != "end" || open.empty()) continue;
    const Open field = open.back();
    open.pop_back();
    const auto words = base::text::split_ws(field.instruction);
    const std::string kind = words.empty() ? "" : base::text::upper(words.front());
    if ((kind == "PAGEREF" || kind == "HYPERLINK") && field.instruction.find("_Toc") != std::string::npos) {
      out.push_back({field.begin, field.separate, i, kind == "HYPERLINK"});
    }
  }
  if (!open.empty()) return std::nullopt;
  return out;
}

bool clean_one(Element p) {
  bool changed = false;
  if (!toc_styled(p)) {
    // 1. The TOC entry's link around the heading text.
    for (Element link : p.descendants(W, "hyperlink")) {
      if (link.get(W, "anchor").value_or("").rfind("_Toc", 0) != 0) continue;
      Element parent = link.parent();
      for (Element child : link.children()) parent.insert_before(link, child);
      link.remove();
      changed = true;
    }
    // 2. Its page-number and link fields.
    auto runs = p.descendants(W, "r");
    const auto fields = toc_fields(runs);
    if (!fields) return changed;
    std::set<std::size_t> drop;
    for (const TocField& f : *fields) {
      // A page-number field goes whole; a link field loses its code and
      // keeps its result, the heading text.
      const std::size_t code_end = f.link && f.separate ? *f.separate : f.end;
      for (std::size_t k = f.begin; k <= code_end; ++k) drop.insert(k);
      drop.insert(f.end);
    }
    for (std::size_t k : drop) runs[k].remove();
    changed = changed || !drop.empty();
    // 3. A tab followed by nothing but a page number at the end of the line.
    static const base::regex::Regex page_number(R"(^\s*(?:\d+|[ivxlcdmIVXLCDM]+)?\s*$)");
    const auto tabs = p.descendants(W, "tab");
    for (auto it = tabs.rbegin(); it != tabs.rend(); ++it) {
      Element tab = *it;
      if (!tab.parent().is(W, "r")) continue;  // tab stops of the paragraph stay
      std::string after;
      std::vector<Element> later;
      bool seen = false;
      for (Element t : p.descendants()) {
        if (t == tab) seen = true;
        else if (seen && t.is(W, "t")) {
          after += t.text();
          later.push_back(t);
        }
      }
      if (!page_number.contains(after)) break;
      for (Element t : later) t.set_text("");
      tab.remove();
      changed = true;
      break;
    }
  }
  // 4. Blanks.
  auto ts = p.descendants(W, "t");
  if (ts.empty()) return changed;
  const auto set = [&](Element t, const std::string& text) {
    if (t.text() == text) return;
    t.set_text(text);
    changed = true;
  };
  static const std::string IDEO = "\u3000";
  const auto lstrip_blanks = [](std::string s) {
    while (true) {
      if (s.rfind(" ", 0) == 0) s.erase(0, 1);
      else if (s.rfind(IDEO, 0) == 0) s.erase(0, IDEO.size());
      else return s;
    }
  };
  const auto rstrip_blanks = [](std::string s) {
    while (true) {
      if (!s.empty() && s.back() == ' ') s.pop_back();
      else if (base::text::ends_with(s, IDEO)) s.erase(s.size() - IDEO.size());
      else return s;
    }
  };
  set(ts.front(), lstrip_blanks(ts.front().text()));
  static const base::regex::Regex repeated("[ \u3000]{2,}");
  for (Element t : ts) set(t, repeated.sub(" ", t.text()));
  set(ts.back(), rstrip_blanks(ts.back().text()));
  for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
    std::string a = ts[i].text();
    std::string b = ts[i + 1].text();
    if (!a.empty() && !b.empty() && a.back() == ' ' && b.front() == ' ') {
      b.erase(0, b.find_first_not_of(' ') == std::string::npos ? b.size() : b.find_first_not_of(' '));
      set(ts[i + 1], b);
    }
    if (!a.empty() && !b.empty() && base::text::ends_with(a, IDEO) && b.rfind(IDEO, 0) == 0) {
      while (b.rfind(IDEO, 0) == 0) b.erase(0, IDEO.size());
      set(ts[i + 1], b);
    }
  }
  return changed;
}

// Paragraphs of the TOC itself: styled as TOC entries.
void clean_heading_text(PackageContext& package, OJson& params) {
  const OJson* index = first_param(params, {"para_index"});
  const OJson* snippet_value = first_param(params, {"text_snippet"});
  const std::string snippet = snippet_value ? to_text(*snippet_value) : "";
  auto doc = package.parse(DOCUMENT);
  if (!doc.root().child(W, "body")) return;
  const auto paragraphs = body_paragraphs(doc.root());
  bool changed = false;
  if (index == nullptr) {
    if (snippet.empty()) return;
    std::vector<Element> targets;
    for (Element p : paragraphs) {
      if (snip_match(paragraph_key(p), snippet)) targets.push_back(p);
    }
    for (Element p : targets) changed = clean_one(p) || changed;
  } else {
    auto target = element_at(paragraphs, to_int(*index));
    if (!target) return;
    if (snippet_value && snippet_value->is_string() && !snippet.empty() && !snip_match(paragraph_key(*target), snippet)) {
      // The heading moved: look for it again, never in the TOC, whose
      // entries start with the same words.
      target.reset();
      for (Element p : paragraphs) {
        if (!toc_styled(p) && snip_match(paragraph_key(p), snippet)) {
          target = p;
          break;
        }
      }
      if (!target) return;
    }
    changed = clean_one(*target);
  }
  if (changed) package.write_xml(DOCUMENT, doc);
}

// ----- spaces between Chinese and Latin text -----

enum class CharType { None, Space, Cjk, Digit, Latin, Other };

bool cjk_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

CharType char_type(char32_t c) {
  if (c == U' ') return CharType::Space;
  if (cjk_char(c)) return CharType::Cjk;
  if (base::text::is_digit(c)) return CharType::Digit;
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return CharType::Latin;
  return CharType::Other;
}

CharType edge_type(const std::string& text, bool last) {
  const std::u32string cps = base::text::to_u32(text);
  if (last) {
    for (auto it = cps.rbegin(); it != cps.rend(); ++it) {
      if (*it != U' ') return char_type(*it);
    }
  } else {
    for (char32_t c : cps) {
      if (c != U' ') return char_type(c);
    }
  }
  return CharType::None;
}

// Only a Chinese character facing a Latin letter loses the space between
// them; "Hello, world", "1. Introduction" and "see (Fig. 1)" keep theirs
// when Word splits them over runs.
bool cjk_latin(CharType a, CharType b) {
  return (a == CharType::Cjk && b == CharType::Latin) || (a == CharType::Latin && b == CharType::Cjk);
}

void normalize_cjk_spacing(PackageContext& package, OJson& params) {
  auto doc = package.parse(DOCUMENT);
  if (!doc.root().child(W, "body")) return;
  static const std::string CJK = "[\u4e00-\u9fff\u3000-\u303f\uff00-\uffef]";
  static const base::regex::Regex cjk_cjk("(" + CJK + ")\\s+(" + CJK + ")");
  static const base::regex::Regex cjk_latin_re("(" + CJK + ")\\s+([a-zA-Z])");
  static const base::regex::Regex latin_cjk("([a-zA-Z])\\s+(" + CJK + ")");
  std::int64_t edits = 0;
  // 1. Inside each text element.
  for (Element t : doc.root().descendants(W, "t")) {
    const std::string text = t.text();
    if (text.empty()) continue;
    std::string fixed = cjk_cjk.sub("\\1 \\2", text);
    fixed = cjk_latin_re.sub("\\1\\2", fixed);
    fixed = latin_cjk.sub("\\1\\2", fixed);
    if (fixed != text) {
      t.set_text(fixed);
      ++edits;
    }
  }
  // 2. Across the text elements of each paragraph.
  for (Element p : doc.root().descendants(W, "p")) {
    auto ts = p.descendants(W, "t");
    if (ts.size() < 2) continue;
    for (std::size_t i = 0; i < ts.size(); ++i) {
      std::string text = ts[i].text();
      if (text.empty()) continue;
      if (base::text::is_space(text)) {
        if (i == 0 || i + 1 == ts.size()) continue;
        if (cjk_latin(edge_type(ts[i - 1].text(), true), edge_type(ts[i + 1].text(), false))) {
          ts[i].set_text("");
          ++edits;
        }
        continue;
      }
      if (i == 0) continue;
      std::string prev = ts[i - 1].text();
      if (!prev.empty() && prev.back() == ' ' && cjk_latin(edge_type(prev, true), edge_type(text, false))) {
        while (!prev.empty() && prev.back() == ' ') prev.pop_back();
        ts[i - 1].set_text(prev);
        ++edits;
      }
      if (text.front() == ' ' && cjk_latin(edge_type(prev, true), edge_type(text, false))) {
        ts[i].set_text(text.substr(text.find_first_not_of(' ')));
        ++edits;
      }
    }
  }
  params["_changed"] = edits;
  if (edits > 0) package.write_xml(DOCUMENT, doc);
}

}  // namespace

void register_text_handlers(HandlerTable& table) {
  table.add("set_paragraph_alignment", set_paragraph_alignment);
  table.add("clean_heading_text", clean_heading_text);
  table.add("normalize_cjk_spacing", normalize_cjk_spacing);
}

}  // namespace vornel::engine::writer
