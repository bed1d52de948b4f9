// Layout fidelity judge: the body paragraph walk, the text flow and the
// recognition of tables of contents.
#include "vornel/validation/layout_fidelity.hpp"

#include "base/text.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/spec/decompiler.hpp"

namespace vornel::validation::layout_fidelity {

namespace {

namespace xml = base::xml;
using xml::Element;
constexpr std::string_view WNS = xml::ns::W;

bool is_w(Element e, std::string_view local) { return e.ns() == WNS && e.local() == local; }

bool has_ancestor(Element e, std::string_view ns, std::string_view local) {
  for (Element a = e.parent(); a; a = a.parent()) {
    if (a.ns() == ns && a.local() == local) return true;
  }
  return false;
}

const base::regex::Regex& form_label_re() {
  static const base::regex::Regex re(R"([:：]\s*$)");
  return re;
}
constexpr std::size_t FORM_LABEL_MAX = 24;

const base::regex::Regex& manual_toc_entry_re() {
  static const base::regex::Regex re(R"(^.+?\t+(?:.+?\t+)?\s*\d{1,4}\s*$)");
  return re;
}
const base::regex::Regex& manual_toc_num_re() {
  static const base::regex::Regex re(
      R"(^\s*(?:第[0-9一二三四五六七八九十百千]+\s*[章节编]|[0-9]+(?:\s*[.．]\s*[0-9]+)*\s*[.．、]?|[一二三四五六七八九十百]+\s*[、.．]|[（(]\s*[一二三四五六七八九十百0-9]+\s*[）)])\s*)");
  return re;
}

bool in_graphic_scope(std::string_view local) {
  return local == "drawing" || local == "pict" || local == "object" || local == "txbxContent";
}

bool is_flow_wrapper(std::string_view local) {
  return local == "sdt" || local == "sdtContent" || local == "customXml" || local == "smartTag" || local == "ins" ||
         local == "del" || local == "moveFrom" || local == "moveTo";
}

void collect_blocks(Element parent, std::vector<Element>& out) {
  for (Element child : parent.children()) {
    std::string_view local = child.local();
    if (local == "p" || local == "tbl") {
      out.push_back(child);
    } else if (is_flow_wrapper(local)) {
      collect_blocks(child, out);
    }
  }
}

// Word writes on/off properties with w:val "0", "false" or "off" to switch
// them off; only these three (and an absent value, which means on) matter.
bool on_off(const std::optional<std::string>& val) {
  return !val || (*val != "0" && *val != "false" && *val != "off");
}

}  // namespace

// --- the text flow ---

std::string flow_text(Element p) {
  std::string out;
  for (Element t : p.descendants(WNS, "t")) {
    bool hidden = false;
    for (Element a = t.parent(); a && !(a == p); a = a.parent()) {
      if (in_graphic_scope(a.local())) {
        hidden = true;
        break;
      }
    }
    if (!hidden) out += t.text();
  }
  return base::text::strip(out);
}

std::vector<Element> flow_blocks(Element document_root) {
  std::vector<Element> out;
  if (!document_root) return out;
  Element body = document_root.child(WNS, "body");
  if (!body) return out;
  collect_blocks(body, out);
  return out;
}

bool has_graphic(Element element) {
  if (!element || !is_w(element, "p")) return false;
  for (std::string_view tag : {"drawing", "pict", "object"}) {
    if (!element.descendants(WNS, tag).empty()) return true;
  }
  return false;
}

bool has_keep_next(Element element) {
  if (!element) return false;
  Element ppr = element.child(WNS, "pPr");
  if (!ppr) return false;
  Element keep = ppr.child(WNS, "keepNext");
  return keep && on_off(keep.get(WNS, "val"));
}

bool _inside_graphic(Element p) {
  for (Element a = p.parent(); a; a = a.parent()) {
    std::string_view local = a.local();
    if (local == "txbxContent" || local == "drawing" || local == "pict") return true;
  }
  return false;
}

// --- the body paragraph walk ---

bool _inside_table(Element p) { return has_ancestor(p, WNS, "tc"); }

bool _is_form_label(std::string_view text) {
  return base::text::cp_len(text) <= FORM_LABEL_MAX && form_label_re().contains(text);
}

std::size_t cover_end_of(const LoadedPackage& doc) {
  if (doc.cover_end) return *doc.cover_end;
  std::size_t end = 0;
  if (!doc.path.empty()) {
    // A document the analyzer cannot read has no cover zone: the judge goes on
    // without the exclusion rather than fail on it.
    try {
      end = spec::decompiler::find_cover_end(ir::analyzer::analyze_document(doc.path));
    } catch (const std::exception&) {
      end = 0;
    }
  }
  doc.cover_end = end;
  return end;
}

std::vector<ParagraphRow> document_paragraphs(const LoadedPackage& doc) {
  std::vector<ParagraphRow> rows;
  Element root = doc.document();
  Element body = root ? root.child(WNS, "body") : Element();
  if (!body) return rows;
  Styles styles(doc.styles());

  // The cover end counts the body's own paragraphs, as the analyzer lists
  // them; the cover is everything before the first of them past the end.
  const std::size_t cover = cover_end_of(doc);
  Element first_kept;
  bool all_cover = false;
  if (cover > 0) {
    std::size_t seen = 0;
    for (Element child : body.children(WNS, "p")) {
      if (seen++ == cover) {
        first_kept = child;
        break;
      }
    }
    all_cover = !first_kept;
  }
  if (all_cover) return rows;

  bool in_cover = cover > 0;
  for (Element p : body.descendants(WNS, "p")) {
    if (in_cover && p == first_kept) in_cover = false;
    if (_inside_table(p) || has_ancestor(p, WNS, "txbxContent")) continue;
    // A text box's VML copy is the same text again; the DrawingML original
    // (or its own skip above) stands for it.
    if (has_ancestor(p, xml::ns::MC, "Fallback")) continue;
    if (in_cover) continue;
    rows.push_back({p, effective_props(p, styles)});
  }
  return rows;
}

// --- tables of contents ---

TocSpans _toc_field_spans(Element body) {
  TocSpans spans;
  struct Frame {
    std::string instr;
    bool toc = false;
  };
  std::vector<Frame> stack;
  int open_toc = 0;
  Element cur;
  body.walk([&](Element e) {
    if (e.ns() != WNS) return true;
    std::string_view local = e.local();
    if (local == "p") {
      cur = e;
      if (open_toc > 0) spans.insert(e.raw());
    } else if (local == "fldChar") {
      auto type = e.get(WNS, "fldCharType");
      if (type == std::optional<std::string>("begin")) {
        stack.emplace_back();
      } else if (type == std::optional<std::string>("end") && !stack.empty()) {
        if (stack.back().toc) --open_toc;
        stack.pop_back();
      }
    } else if (local == "instrText" && !stack.empty()) {
      Frame& top = stack.back();
      top.instr += e.text();
      if (!top.toc && is_toc_instruction(top.instr)) {
        top.toc = true;
        ++open_toc;
        if (cur) spans.insert(cur.raw());
      }
    }
    return true;
  });
  return spans;
}

bool _in_toc_field(Element p, const TocSpans* spans) {
  for (Element a = p.parent(); a; a = a.parent()) {
    if (is_w(a, "fldSimple") && is_toc_instruction(a.get(WNS, "instr").value_or(""))) return true;
  }
  for (Element f : p.descendants(WNS, "fldSimple")) {
    if (is_toc_instruction(f.get(WNS, "instr").value_or(""))) return true;
  }
  for (Element t : p.descendants(WNS, "instrText")) {
    if (is_toc_instruction(t.text())) return true;
  }
  if (spans) return spans->contains(p.raw());
  Element body;
  for (Element a = p.parent(); a; a = a.parent()) {
    if (is_w(a, "body")) {
      body = a;
      break;
    }
  }
  if (!body) return false;
  return _toc_field_spans(body).contains(p.raw());
}

bool _is_manual_toc_entry(Element p, const std::optional<std::string>& text, const TocSpans* spans) {
  std::string t = text ? *text : flow_text(p);
  if (t.empty()) return false;
  if (!manual_toc_entry_re().match(t)) return false;
  return !_in_toc_field(p, spans);
}

std::optional<std::string> _manual_toc_title(std::string_view text) {
  std::vector<std::string> parts;
  for (const auto& piece : base::text::split(text, "\t")) parts.push_back(base::text::strip(piece));
  if (parts.size() < 2) return std::nullopt;
  const std::string& last = parts.back();
  if (last.empty()) return std::nullopt;
  for (char32_t cp : base::text::to_u32(last)) {
    if (!base::text::is_digit(cp)) return std::nullopt;
  }
  std::optional<std::string> kept;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty()) kept = parts[i];
  }
  if (!kept) return std::nullopt;
  std::string title = base::text::strip(manual_toc_num_re().sub("", *kept, 1));
  if (title.empty()) return std::nullopt;
  return title;
}

std::set<std::string> _manual_toc_titles(const std::vector<ParagraphRow>& rows) {
  std::set<std::string> titles;
  // One pass over the body's fields serves every candidate line.
  std::optional<TocSpans> spans;
  for (const auto& row : rows) {
    std::string text = flow_text(row.p);
    if (!manual_toc_entry_re().match(text)) continue;
    if (!spans) {
      Element body;
      for (Element a = row.p.parent(); a; a = a.parent()) {
        if (is_w(a, "body")) {
          body = a;
          break;
        }
      }
      spans = body ? _toc_field_spans(body) : TocSpans();
    }
    if (!_is_manual_toc_entry(row.p, text, &*spans)) continue;
    if (auto title = _manual_toc_title(text)) titles.insert(*title);
  }
  return titles;
}

}  // namespace vornel::validation::layout_fidelity
