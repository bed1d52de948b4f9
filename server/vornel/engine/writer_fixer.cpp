#include "vornel/engine/writer_fixer.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/ir/selectors.hpp"

namespace vornel::engine::writer {

namespace {

namespace na = actions::new_actions;
constexpr std::string_view DOCUMENT_PART = "word/document.xml";

// The six spacing attributes the spacing handlers manage, with the
// parameter each one is written from.
struct SpacingAttr {
  std::string_view attr;
  std::string_view param;
};
constexpr std::array<SpacingAttr, 6> SPACING_ATTRS = {{
    {"before", "before_twips"},
    {"after", "after_twips"},
    {"beforeLines", "before_lines"},
    {"afterLines", "after_lines"},
    {"line", "line"},
    {"lineRule", "lineRule"},
}};

const OJson* given(const OJson& params, std::string_view key) { return first_param(params, {key}); }

std::string text_value(const OJson& value, std::string_view key) {
  if (!value.is_string()) throw TypeError(std::string(key) + " must be text, not " + base::py::repr(value));
  return value.get<std::string>();
}

// A flag as plan producers write it; anything that is no clear yes or no is
// refused rather than guessed (the text "false" is not true).
bool strict_flag(const OJson& value, std::string_view key) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() || value.is_number_unsigned()) {
    const auto v = value.get<std::int64_t>();
    if (v == 0 || v == 1) return v == 1;
  }
  if (value.is_string()) {
    const std::string s = base::text::ascii_lower(base::text::strip(value.get<std::string>()));
    if (s == "true" || s == "1" || s == "on") return true;
    if (s == "false" || s == "0" || s == "off") return false;
  }
  throw ValueError(std::string(key) + " is not a yes/no value: " + base::py::repr(value));
}

// The paragraph's text with every white space removed.
std::string normalized_text(Element p) { return ir::selectors::normalize_text(na::text_of(p)); }

std::string run_text(Element r) { return na::text_of(r); }

bool blank_run(Element r) { return base::text::strip(run_text(r)).empty(); }

std::vector<Element> content_runs(Element p) {
  std::vector<Element> out;
  for (Element r : p.children(W, "r")) {
    if (!blank_run(r)) out.push_back(r);
  }
  return out;
}

// The paragraph a step names, or null when it names none (no body, past the
// end, or no paragraph near it with the snippet's text).
Element target_paragraph(Element root, const OJson& params, bool with_snippet) {
  const std::int64_t index = para_index_param(params);
  const auto paragraphs = body_paragraphs(root);
  const auto chosen = element_at(paragraphs, index);
  if (!chosen) return {};
  if (!with_snippet) return *chosen;
  const OJson* snippet_value = given(params, "text_snippet");
  if (snippet_value == nullptr || !truthy(*snippet_value)) return *chosen;
  const std::string snippet = to_text(*snippet_value);
  auto head = [](Element p) { return base::text::cp_prefix(normalized_text(p), 20); };
  if (head(*chosen) == snippet) return *chosen;
  const auto count = static_cast<std::int64_t>(paragraphs.size());
  const std::int64_t at = index < 0 ? index + count : index;
  for (std::int64_t i = std::max<std::int64_t>(0, at - 10); i <= std::min(count - 1, at + 10); ++i) {
    if (head(paragraphs[static_cast<std::size_t>(i)]) == snippet) return paragraphs[static_cast<std::size_t>(i)];
  }
  return {};
}

// A new empty w: child of `ppr` at its schema place, replacing any old one.
Element fresh_ppr_child(Element ppr, std::string_view local) {
  if (Element old = ppr.child(W, local)) old.remove();
  Element el = ppr.document()->make(W, local);
  na::ppr_insert_ordered(ppr, el);
  return el;
}

Element fresh_rpr_child(Element rpr, std::string_view local) {
  if (Element old = rpr.child(W, local)) old.remove();
  Element el = rpr.document()->make(W, local);
  na::rpr_insert_ordered(rpr, el);
  return el;
}

void set_t_text(Element t, const std::string& text) {
  t.set_text(text);
  if (!text.empty() && (base::text::is_space(base::text::to_u32(text).front()) ||
                        base::text::is_space(base::text::to_u32(text).back()))) {
    t.set(XML, "space", "preserve");
  }
}

// Prefix and rest formats over the paragraph's non-blank own runs.
void format_label_and_rest(Element p, const OJson& run_formats) {
  if (!run_formats.is_array()) throw TypeError("run_formats must be a list, not " + base::py::repr(run_formats));
  for (const OJson& f : run_formats) {
    if (!f.is_object()) throw TypeError("run format must be a map, not " + base::py::repr(f));
  }
  const OJson& prefix_fmt = run_formats[0];
  const OJson rest_fmt = run_formats.size() > 1 ? run_formats[1] : OJson();
  std::vector<Element> runs = content_runs(p);
  if (runs.empty()) return;
  const OJson* match = given(prefix_fmt, "match");
  const std::size_t prefix = match == nullptr ? 0 : base::text::cp_len(to_text(*match));
  if (prefix == 0) {
    for (Element r : runs) apply_run_format(r, rest_fmt);
    return;
  }
  // The run at which the prefix ends.
  std::size_t before = 0;
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t len = base::text::cp_len(run_text(runs[i]));
    if (before + len >= prefix) {
      end = i;
      break;
    }
    before += len;
  }
  if (!end) {
    for (Element r : runs) apply_run_format(r, rest_fmt);
    return;
  }
  const std::size_t cut = prefix - before;
  if (cut > 0 && cut < base::text::cp_len(run_text(runs[*end]))) {
    // The rest run starts the rest format, whether or not the head that the
    // prefix run keeps is blank.
    Element rest = split_run_at(runs[*end], cut);
    runs = content_runs(p);
    std::size_t pos = 0;
    while (pos < runs.size() && runs[pos] != rest) ++pos;
    for (std::size_t i = 0; i < runs.size(); ++i) apply_run_format(runs[i], i < pos ? prefix_fmt : rest_fmt);
    return;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) apply_run_format(runs[i], i <= *end ? prefix_fmt : rest_fmt);
}

// --- text-box captions ---

namespace xns = base::xml::ns;

std::string trimmed_text(Element p) { return base::text::strip(na::text_of(p)); }

Element ancestor_of(Element e, std::string_view ns, std::initializer_list<std::string_view> locals) {
  for (Element a = e; a; a = a.parent()) {
    if (a.ns() != ns) continue;
    for (auto local : locals) {
      if (a.local() == local) return a;
    }
  }
  return {};
}

bool in_body(Element e) {
  for (Element a = e.parent(); a; a = a.parent()) {
    if (a.is(W, "body")) return true;
  }
  return false;
}

bool holds_picture(Element e) {
  return !e.descendants(xns::PIC, "pic").empty() || !e.descendants(xns::A, "blip").empty() ||
         !e.descendants(xns::V, "imagedata").empty();
}

// Whether a paragraph holds nothing a reader would miss: no text and none of
// the things that carry meaning without text.
bool empty_paragraph(Element p) {
  if (!trimmed_text(p).empty()) return false;
  bool content = false;
  p.walk([&](Element e) {
    if (content) return false;
    const std::string_view local = e.local();
    if (e.ns() == xns::M) {
      content = local == "oMath" || local == "oMathPara";
    } else if (e.ns() == W) {
      content = local == "drawing" || local == "object" || local == "sectPr" || local == "bookmarkStart" ||
                local == "bookmarkEnd" || local == "fldChar" || local == "fldSimple" || local == "instrText" ||
                local == "footnoteReference" || local == "endnoteReference" || local == "sym" || local == "tab" ||
                (local == "pict" && e.first_child()) || (local == "br" && e.get(W, "type") == "page");
    }
    return !content;
  });
  return !content;
}

Element caption_paragraph(base::xml::Document& doc, const std::string& text) {
  Element p = doc.make(W, "p");
  p.append_new(W, "pPr").append_new(W, "jc").set(W, "val", "center");
  Element r = p.append_new(W, "r");
  Element rpr = r.append_new(W, "rPr");
  Element fonts = rpr.append_new(W, "rFonts");
  fonts.set(W, "eastAsia", "宋体");
  fonts.set(W, "ascii", "Times New Roman");
  fonts.set(W, "hAnsi", "Times New Roman");
  rpr.append_new(W, "sz").set(W, "val", "21");
  rpr.append_new(W, "szCs").set(W, "val", "21");
  Element t = r.append_new(W, "t");
  t.set_text(text);
  t.set(XML, "space", "preserve");
  return p;
}

// Removes the text box's shape and returns it (null when nothing was
// removed). In a group that also holds a picture only the box's own shape
// goes, so the figure stays.
Element remove_shape(Element box, Element anchor) {
  Element whole;
  if (anchor.local() == "pict") {
    for (Element e = box.parent(); e; e = e.parent()) {
      if (e.parent() == anchor) {
        whole = e;
        break;
      }
    }
  } else {
    whole = anchor;
  }
  if (!whole) return {};
  Element own = anchor.local() == "pict" ? ancestor_of(box, xns::V, {"shape", "rect", "roundrect", "oval"})
                                         : ancestor_of(box, xns::WPS, {"wsp"});
  if (own && own != whole && holds_picture(whole) && !holds_picture(own)) {
    own.remove();
    return own;
  }
  whole.remove();
  return whole;
}

// Bookmarks that went with a removed shape and stand nowhere else (a text
// box's alternate copy holds the same names) move to the host paragraph, so
// references to them keep their target.
void keep_bookmarks(Element removed, Element host, Element body) {
  std::set<std::string> moved_ids;
  for (Element start : removed.descendants(W, "bookmarkStart")) {
    const auto name = start.get(W, "name");
    bool elsewhere = false;
    for (Element other : body.descendants(W, "bookmarkStart")) elsewhere |= other.get(W, "name") == name;
    if (elsewhere) continue;
    moved_ids.insert(start.get(W, "id").value_or(""));
    host.append(start);
  }
  for (Element end : removed.descendants(W, "bookmarkEnd")) {
    if (moved_ids.contains(end.get(W, "id").value_or(""))) host.append(end);
  }
}

// The empty host and up to three empty neighbours on each side go.
void drop_emptied_host(Element host) {
  if (!host.parent() || !empty_paragraph(host)) return;
  std::vector<Element> gone;
  Element e = host.prev();
  for (int i = 0; i < 3 && e && e.is(W, "p") && empty_paragraph(e); ++i, e = e.prev()) gone.push_back(e);
  e = host.next();
  for (int i = 0; i < 3 && e && e.is(W, "p") && empty_paragraph(e); ++i, e = e.next()) gone.push_back(e);
  for (Element g : gone) g.remove();
  host.remove();
}

}  // namespace

// ===================================================================
// Run helpers
// ===================================================================

Element split_run_at(Element r, std::size_t n_chars) {
  std::size_t total = 0;
  for (Element t : r.children(W, "t")) {
    const std::string text = t.text();
    const std::size_t len = base::text::cp_len(text);
    if (total + len <= n_chars) {
      total += len;
      continue;
    }
    const std::size_t k = n_chars - total;
    const bool preserved = t.get(XML, "space").has_value();
    Element nr = r.document()->make(W, "r");
    if (Element rpr = r.child(W, "rPr")) nr.append(rpr.clone());
    Element nt = nr.append_new(W, "t");
    // What follows the cut in this run (more text, tabs, breaks) goes with
    // the new run, so the paragraph's text keeps its order.
    std::vector<Element> later;
    for (Element e = t.next(); e; e = e.next()) later.push_back(e);
    set_t_text(t, base::text::cp_prefix(text, k));
    set_t_text(nt, base::text::cp_slice(text, static_cast<long long>(k), static_cast<long long>(len)));
    if (preserved) nt.set(XML, "space", "preserve");
    for (Element e : later) nr.append(e);
    r.parent().insert_after(r, nr);
    return nr;
  }
  return {};
}

void apply_run_format(Element r, const OJson& format) {
  if (format.is_null()) return;
  if (!format.is_object()) throw TypeError("run format must be a map, not " + base::py::repr(format));
  Element rpr = r.child(W, "rPr");
  if (!rpr) rpr = r.insert_new(0, W, "rPr");
  const OJson* east_asia = given(format, "font_eastAsia");
  const OJson* ascii = given(format, "font_ascii");
  if (east_asia != nullptr || ascii != nullptr) {
    Element fonts = rpr.child(W, "rFonts");
    if (!fonts) {
      fonts = rpr.document()->make(W, "rFonts");
      na::rpr_insert_ordered(rpr, fonts);
    }
    if (east_asia != nullptr) fonts.set(W, "eastAsia", text_value(*east_asia, "font_eastAsia"));
    if (ascii != nullptr) {
      const std::string name = text_value(*ascii, "font_ascii");
      fonts.set(W, "ascii", name);
      fonts.set(W, "hAnsi", name);
    }
  }
  if (const OJson* size = given(format, "font_size_pt")) {
    const std::string half = std::to_string(base::py::round_int(to_float(*size) * 2));
    fresh_rpr_child(rpr, "sz").set(W, "val", half);
    fresh_rpr_child(rpr, "szCs").set(W, "val", half);
  }
  if (const OJson* bold = given(format, "bold")) {
    const bool on = strict_flag(*bold, "bold");
    for (std::string_view local : {"b", "bCs"}) {
      Element el = rpr.child(W, local);
      if (on && !el) na::rpr_insert_ordered(rpr, rpr.document()->make(W, local));
      if (!on && el) el.remove();
    }
  }
}

// ===================================================================
// Handlers
// ===================================================================

void format_paragraph(PackageContext& package, OJson& params) {
  (void)para_index_param(params);  // a missing index fails before the read
  base::xml::Document doc = package.parse(DOCUMENT_PART);
  Element p = target_paragraph(doc.root(), params, true);
  if (!p) return;
  Element ppr = ensure_ppr(p);
  if (const OJson* jc = given(params, "jc")) fresh_ppr_child(ppr, "jc").set(W, "val", text_value(*jc, "jc"));
  const OJson* first_line = given(params, "ind_first_line");
  const OJson* first_chars = given(params, "ind_first_line_chars");
  if (first_line != nullptr || first_chars != nullptr) {
    Element ind = fresh_ppr_child(ppr, "ind");
    if (first_line != nullptr) ind.set(W, "firstLine", std::to_string(to_int(*first_line)));
    if (first_chars != nullptr) ind.set(W, "firstLineChars", std::to_string(to_int(*first_chars)));
  }
  bool any_spacing = false;
  for (const auto& s : SPACING_ATTRS) any_spacing |= given(params, s.param) != nullptr;
  if (any_spacing) {
    Element spacing = fresh_ppr_child(ppr, "spacing");
    for (const auto& s : SPACING_ATTRS) {
      const OJson* v = given(params, s.param);
      if (v == nullptr) continue;
      spacing.set(W, s.attr, s.attr == "lineRule" ? text_value(*v, "lineRule") : std::to_string(to_int(*v)));
    }
  }
  if (const OJson* lvl = given(params, "outline_lvl")) {
    fresh_ppr_child(ppr, "outlineLvl").set(W, "val", std::to_string(to_int(*lvl)));
  }
  const OJson* run_formats = given(params, "run_formats");
  if (run_formats != nullptr && truthy(*run_formats)) {
    format_label_and_rest(p, *run_formats);
  } else if (given(params, "font_eastAsia") || given(params, "font_ascii") || given(params, "font_size_pt") ||
             given(params, "bold")) {
    for (Element r : p.children(W, "r")) apply_run_format(r, params);
  }
  package.write_xml(DOCUMENT_PART, doc);
}

void set_paragraph_spacing(PackageContext& package, OJson& params) {
  (void)para_index_param(params);
  base::xml::Document doc = package.parse(DOCUMENT_PART);
  Element p = target_paragraph(doc.root(), params, false);
  if (!p) return;
  Element ppr = ensure_ppr(p);
  // 6-7. Old managed values, overridden by the given ones.
  std::array<std::optional<std::string>, SPACING_ATTRS.size()> values;
  if (Element old = ppr.child(W, "spacing")) {
    for (std::size_t i = 0; i < SPACING_ATTRS.size(); ++i) values[i] = old.get(W, SPACING_ATTRS[i].attr);
    old.remove();
  }
  for (std::size_t i = 0; i < SPACING_ATTRS.size(); ++i) {
    const OJson* v = given(params, SPACING_ATTRS[i].param);
    if (v == nullptr) continue;
    values[i] = SPACING_ATTRS[i].attr == "lineRule" ? text_value(*v, "lineRule") : std::to_string(to_int(*v));
  }
  // 8. A spacing element only when something is left to say.
  Element spacing;
  for (std::size_t i = 0; i < SPACING_ATTRS.size(); ++i) {
    if (!values[i]) continue;
    if (!spacing) {
      spacing = doc.make(W, "spacing");
      na::ppr_insert_ordered(ppr, spacing);
    }
    spacing.set(W, SPACING_ATTRS[i].attr, *values[i]);
  }
  package.write_xml(DOCUMENT_PART, doc);
}

void extract_textbox_captions(PackageContext& package, OJson& params) {
  base::xml::Document doc = package.parse(DOCUMENT_PART);
  const Element body = doc.root().child(W, "body");
  if (!body) return;
  int extracted = 0;
  std::set<std::string> seen;
  for (Element box : body.descendants(W, "txbxContent")) {
    const auto paragraphs = box.descendants(W, "p");
    if (paragraphs.empty()) continue;
    const Element anchor = ancestor_of(box.parent(), W, {"drawing", "pict"});
    if (!anchor) continue;
    const Element host = ancestor_of(anchor.parent(), W, {"p"});
    // A box whose drawing went with an earlier box hangs nowhere any more.
    if (!host || !in_body(host)) continue;
    std::vector<std::string> texts;
    for (Element p : paragraphs) {
      if (std::string t = trimmed_text(p); !t.empty()) texts.push_back(std::move(t));
    }
    std::set<std::string> nearby;
    Element next = host.next();
    for (int i = 0; i < 5 && next && next.is(W, "p"); ++i, next = next.next()) {
      if (std::string t = trimmed_text(next); !t.empty()) nearby.insert(std::move(t));
    }
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
      if (seen.contains(*it) || nearby.contains(*it)) continue;
      seen.insert(*it);
      host.parent().insert_after(host, caption_paragraph(doc, *it));
      ++extracted;
    }
    if (Element removed = remove_shape(box, anchor)) {
      keep_bookmarks(removed, host, body);
      drop_emptied_host(host);
    }
  }
  if (extracted > 0) package.write_xml(DOCUMENT_PART, doc);
  params["_extracted"] = extracted;
}

void register_fixer_handlers(HandlerTable& table) {
  table.add("extract_textbox_captions", extract_textbox_captions);
  table.add("format_paragraph", format_paragraph);
  table.add("set_paragraph_spacing", set_paragraph_spacing);
}

}  // namespace vornel::engine::writer
