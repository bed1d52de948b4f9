#include "vornel/actions/new_actions_paragraph.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/ir/selectors.hpp"

namespace vornel::actions::new_actions {

namespace {

namespace xns = base::xml::ns;
constexpr std::string_view DOCUMENT_PART = "word/document.xml";

// A map parameter: absent, null or empty give an empty map; any other value
// that is no map is the caller's error.
OJson map_param(const OJson& params, std::string_view key) {
  if (!params.is_object()) throw std::invalid_argument("parameters are not a map: " + base::py::repr(params));
  auto it = params.find(std::string(key));
  if (it == params.end() || !base::py::truthy(*it)) return OJson::object();
  if (!it->is_object()) throw std::invalid_argument(std::string(key) + " is not a map: " + base::py::repr(*it));
  return *it;
}

std::optional<std::string> role_of_selector(const OJson& selector) {
  auto it = selector.find("semantic_role");
  if (it == selector.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : base::py::str(*it);
}

const OJson* not_null(const OJson& map, std::string_view key) {
  auto it = map.find(std::string(key));
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

// The value text an attribute row writes and the verifier expects: "1"/"0"
// for booleans, a number cut toward zero, a text as it is.
std::string attr_text(const OJson& value, std::string_view key) {
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number()) {
    auto v = int_of(value);
    if (!v) throw std::invalid_argument(std::string(key) + " is out of range: " + base::py::repr(value));
    return std::to_string(*v);
  }
  if (value.is_string()) return value.get<std::string>();
  return base::py::str(value);
}

std::int64_t required_int(const OJson& value, std::string_view key) {
  auto v = int_of(value);
  if (!v) throw std::invalid_argument(std::string(key) + " is not an integer: " + base::py::repr(value));
  return *v;
}

std::string rounded_text(double value, double scale, std::string_view key) {
  const double scaled = value * scale;
  if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15) {
    throw std::invalid_argument(std::string(key) + " is out of range: " + base::py::repr_float(value));
  }
  return std::to_string(base::py::round_int(scaled));
}

// line_spacing in 240ths of a line; an error for a value that is no number.
std::string line_text(const OJson& value) {
  auto v = number_of(value);
  if (!v || value.is_boolean()) {
    throw std::invalid_argument("line_spacing is not a number: " + base::py::repr(value));
  }
  return rounded_text(*v, 240, "line_spacing");
}

// The twips counterpart of a lines row: spacing_before for beforeLines.
std::string_view twips_key_of(std::string_view lines_key) {
  return lines_key == "spacing_before_lines" ? "spacing_before" : "spacing_after";
}
std::string_view twips_attr_of(std::string_view lines_attr) {
  return lines_attr == "beforeLines" ? "before" : "after";
}

// Whether the twips row stands back for its lines row.
bool twips_deferred(const OJson& properties, std::string_view key) {
  return (key == "spacing_before" && properties.contains("spacing_before_lines")) ||
         (key == "spacing_after" && properties.contains("spacing_after_lines"));
}

Element ppr_child(Element ppr, std::string_view local) { return ppr.child(NS_W, local); }

Element ensure_ppr_child(Element ppr, std::string_view local) {
  if (Element el = ppr.child(NS_W, local)) return el;
  Element el = ppr.document()->make(NS_W, local);
  ppr_insert_ordered(ppr, el);
  return el;
}

// --- the action's phases ---

// Checks every value the per-paragraph rules convert, so that a bad one
// stops the call before the tree is touched.
void check_values(const OJson& properties) {
  if (const OJson* v = not_null(properties, "tab_pos"); v != nullptr && base::py::truthy(*v)) {
    (void)required_int(*v, "tab_pos");
  }
  for (const auto& row : PPR_MAP) {
    const OJson* v = not_null(properties, row.key);
    if (v == nullptr) continue;
    if (row.kind == PprKind::multiple_of_line) (void)line_text(*v);
    if (row.kind == PprKind::attribute && !twips_deferred(properties, row.key)) (void)attr_text(*v, row.key);
    if (row.kind == PprKind::lines && number_of(*v)) {
      (void)rounded_text(*number_of(*v), 100, row.key);
      if (const OJson* tw = not_null(properties, twips_key_of(row.key))) (void)required_int(*tw, twips_key_of(row.key));
    }
  }
}

void apply_ppr_row(Element ppr, const PprMapEntry& row, const OJson& value, const OJson& properties) {
  switch (row.kind) {
    case PprKind::on_off: {
      if (!value.is_boolean()) return;
      Element el = ensure_ppr_child(ppr, row.element);
      if (value.get<bool>()) {
        (void)el.remove_attr(NS_W, "val");
      } else {
        el.set(NS_W, "val", "0");
      }
      return;
    }
    case PprKind::multiple_of_line: {
      Element el = ensure_ppr_child(ppr, "spacing");
      el.set(NS_W, "line", line_text(value));
      el.set(NS_W, "lineRule", "auto");
      return;
    }
    case PprKind::lines: {
      Element el = ensure_ppr_child(ppr, "spacing");
      auto v = number_of(value);
      if (!v) return;
      el.set(NS_W, row.attribute, rounded_text(*v, 100, row.key));
      if (const OJson* tw = not_null(properties, twips_key_of(row.key))) {
        el.set(NS_W, twips_attr_of(row.attribute), std::to_string(required_int(*tw, twips_key_of(row.key))));
      }
      return;
    }
    case PprKind::attribute: {
      if (twips_deferred(properties, row.key)) return;
      ensure_ppr_child(ppr, row.element).set(NS_W, row.attribute, attr_text(value, row.key));
      return;
    }
  }
}

// Every w:p of the tree that holds Office Math, at any depth.
std::vector<Element> equation_paragraphs(Element root) {
  std::vector<Element> out;
  for (Element p : root.descendants(NS_W, "p")) {
    bool math = false;
    p.walk([&](Element e) {
      if (math) return false;
      if (e.is(xns::M, "oMathPara") || e.is(xns::M, "oMath")) math = true;
      return !math;
    });
    if (math) out.push_back(p);
  }
  return out;
}

// --- the verifier's rules ---

bool debug_on() {
  const char* v = std::getenv("VORNEL_VERIFY_DEBUG");
  return v != nullptr && *v != '\0';
}

// On, off or absent, by Word's on/off rule.
enum class Toggle { absent, on, off };
Toggle toggle_of(Element el) {
  if (!el) return Toggle::absent;
  return ir::ooxml_format::on_off(el.get(NS_W, "val"), true) ? Toggle::on : Toggle::off;
}

bool toggle_matches(Element el, const OJson& value) {
  if (!value.is_boolean()) return true;  // only true and false are asked
  return toggle_of(el) == (value.get<bool>() ? Toggle::on : Toggle::off);
}

bool ppr_row_holds(Element ppr, const PprMapEntry& row, const OJson& value, const OJson& properties) {
  Element el = ppr_child(ppr, row.element);
  switch (row.kind) {
    case PprKind::on_off:
      return toggle_matches(el, value);
    case PprKind::multiple_of_line: {
      const std::string want = line_text(value);
      return el && el.get(NS_W, "lineRule") == "auto" && el.get(NS_W, "line") == want;
    }
    case PprKind::lines: {
      if (!el) return false;
      auto v = number_of(value);
      if (!v) return true;
      if (el.get(NS_W, row.attribute) != rounded_text(*v, 100, row.key)) return false;
      if (const OJson* tw = not_null(properties, twips_key_of(row.key))) {
        const std::string want = std::to_string(required_int(*tw, twips_key_of(row.key)));
        return el.get(NS_W, twips_attr_of(row.attribute)) == want;
      }
      return true;
    }
    case PprKind::attribute:
      if (twips_deferred(properties, row.key)) return true;
      return el && el.get(NS_W, row.attribute) == attr_text(value, row.key);
  }
  return true;
}

bool rpr_row_holds(Element rpr, const RprMapEntry& row, const OJson& value) {
  Element el = rpr.child(NS_W, row.element);
  if (row.attribute.empty()) return toggle_matches(el, value);
  if (row.key == "font_size_pt") {
    const std::string want = half_points(value, true);
    return el && el.get(NS_W, "val") == want;
  }
  const std::string want = value.is_string() ? value.get<std::string>() : base::py::str(value);
  return el && el.get(NS_W, row.attribute) == want;
}

// The label keys on the first bare label run; true when none is asked or
// the paragraph has no such run.
bool label_runs_hold(Element p, const OJson& properties) {
  const OJson* east_asia = not_null(properties, "label_font_east_asia");
  const OJson* ascii = not_null(properties, "label_font_ascii");
  const OJson* size = not_null(properties, "label_font_size_pt");
  const OJson* bold = not_null(properties, "label_bold");
  const OJson* italic = not_null(properties, "label_italic");
  if (!east_asia && !ascii && !size && !bold && !italic) return true;
  Element r = label_run_for_verify(p);
  if (!r) return true;
  Element rpr = r.child(NS_W, "rPr");
  Element fonts = rpr ? rpr.child(NS_W, "rFonts") : Element();
  auto font_ok = [&](const OJson* want, std::string_view attr) {
    if (want == nullptr || !want->is_string() || want->get<std::string>().empty()) return true;
    return fonts && fonts.get(NS_W, attr) == want->get<std::string>();
  };
  if (!font_ok(east_asia, "eastAsia") || !font_ok(ascii, "ascii")) return false;
  if (size != nullptr) {
    Element sz = rpr ? rpr.child(NS_W, "sz") : Element();
    if (!sz || sz.get(NS_W, "val") != half_points(*size, true)) return false;
  }
  // A toggle reads by its value: w:b w:val="0" is not bold.
  if (bold != nullptr && *bold == true && toggle_of(rpr ? rpr.child(NS_W, "b") : Element()) != Toggle::on) return false;
  if (italic != nullptr && *italic == true && toggle_of(rpr ? rpr.child(NS_W, "i") : Element()) != Toggle::on) {
    return false;
  }
  return true;
}

// The expected paragraph extras as the action leaves them: a tab_pos is
// written after the extras, so it stands in the expected bundle too.
std::optional<std::string> expected_ppr_extras(const OJson& properties) {
  const OJson& value = properties["ppr_extra_xml"];
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument("ppr_extra_xml is not XML text");
  std::string text = value.get<std::string>();
  const OJson* tab = not_null(properties, "tab_pos");
  if (tab == nullptr || !base::py::truthy(*tab)) return text;
  const std::int64_t pos = required_int(*tab, "tab_pos");
  base::xml::Document wrapper = text.empty() ? base::xml::Document::create(xns::W, "pPr")
                                             : base::xml::Document::parse(text, "format bundle");
  set_first_tab_stop(wrapper.root(), pos);
  return ir::ooxml_format::extract_extra_bundle(wrapper.root(), "pPr").value_or("");
}

bool tab_stop_holds(Element ppr, const OJson& properties) {
  const OJson* tab = not_null(properties, "tab_pos");
  if (tab == nullptr || !base::py::truthy(*tab)) return true;
  const std::string want = std::to_string(required_int(*tab, "tab_pos"));
  Element tabs = ppr.child(NS_W, "tabs");
  Element first = tabs ? tabs.child(NS_W, "tab") : Element();
  return first && first.get(NS_W, "val") == "left" && first.get(NS_W, "pos") == want;
}

std::string key_list(const OJson& properties) {
  OJson keys = OJson::array();
  for (auto it = properties.begin(); it != properties.end(); ++it) keys.push_back(it.key());
  return base::py::repr(keys);
}

}  // namespace

// ===================================================================
// Heading respelling and tab stops
// ===================================================================

void rewrite_spaced_heading(Element p, const OJson& properties) {
  const OJson* wanted = properties.is_object() ? not_null(properties, "label_text") : nullptr;
  if (wanted == nullptr || !base::py::truthy(*wanted)) return;
  const std::string want = wanted->is_string() ? wanted->get<std::string>() : base::py::str(*wanted);
  if (ir::selectors::normalize_text(want) != ir::selectors::normalize_text(text_of(p))) return;
  auto ts = p.descendants(NS_W, "t");
  if (ts.empty()) return;
  ts.front().set_text(want);
  for (std::size_t i = 1; i < ts.size(); ++i) ts[i].set_text("");
  if (base::text::contains(want, " ")) ts.front().set(xns::XML, "space", "preserve");
}

void set_first_tab_stop(Element ppr, std::int64_t pos) {
  Element tabs = ppr.child(NS_W, "tabs");
  if (!tabs) tabs = ppr.insert_new(0, NS_W, "tabs");
  Element tab = tabs.child(NS_W, "tab");
  if (!tab) tab = tabs.append_new(NS_W, "tab");
  tab.set(NS_W, "val", "left");
  tab.set(NS_W, "pos", std::to_string(pos));
}

std::string clean_for_debug(Element el) {
  if (!el) return "-";
  std::string xml = base::xml::to_string(el);
  xml = base::regex::cached("\\s+xmlns(?::\\w+)?=\"[^\"]*\"").sub("", xml);
  xml = base::regex::cached("\\s+").sub(" ", xml);
  return base::text::cp_prefix(xml, 260);
}

// ===================================================================
// The action
// ===================================================================

OJson set_paragraph_format(const fs::path& target_path, OJson& params) {
  // 1-2. Parameters; nothing is read without a selector or captured targets.
  const OJson selector = map_param(params, "selector");
  const OJson properties = map_param(params, "properties");
  const OJson captured = params.value("_resolved_paragraphs", OJson());
  const bool have_captured = base::py::truthy(captured);
  if (selector.empty() && !have_captured) {
    return OJson{{"ok", false}, {"changed", false}, {"error", EMPTY_SELECTOR_ERROR}};
  }
  const std::optional<std::string> role = role_of_selector(selector);

  // 3-6. The document and the targets.
  base::xml::Document doc = read_part(target_path, DOCUMENT_PART);
  const Element root = doc.root();
  std::vector<Element> targets;
  if (have_captured) {
    targets = resolve_captured_paragraphs(root, captured);
  } else {
    const StylesMap styles = read_styles_map(target_path);
    const ir::analyzer::StyleRoleMap style_roles = read_style_roles(target_path);
    targets = locate_paragraphs(root, selector, &styles, &style_roles);
  }
  if (targets.empty() && role == "equation_display") targets = equation_paragraphs(root);
  if (targets.empty()) {
    return OJson{{"ok", true}, {"changed", false}, {"skipped", "no paragraph matched selector: " + base::py::str(selector)}};
  }

  // 7. Freeze the targets on the unedited tree.
  if (!have_captured) params["_resolved_paragraphs"] = capture_resolved_paragraphs(root, targets);

  // Every value is converted once up front, so that a bad one leaves the
  // tree and the package untouched.
  check_values(properties);
  const PreparedExtras extras = prepare_extras(properties);
  std::optional<std::int64_t> tab_pos;
  if (const OJson* v = not_null(properties, "tab_pos"); v != nullptr && base::py::truthy(*v)) {
    tab_pos = required_int(*v, "tab_pos");
  }
  const bool label_path = role && is_label_role(*role);

  // 8. Run semantics of every target before the first edit.
  std::vector<RunSemantics> snapshots;
  snapshots.reserve(targets.size());
  for (Element p : targets) snapshots.push_back(snapshot_run_semantics(p));

  // 9. Per paragraph.
  for (Element p : targets) {
    Element ppr = p.child(NS_W, "pPr");
    if (!ppr) ppr = p.insert_new(0, NS_W, "pPr");
    // The extras clear every unmodelled value (tab stops included), so they
    // go first and the tab stop is written over them.
    apply_ooxml_extras(p, extras, role);
    if (tab_pos) set_first_tab_stop(ppr, *tab_pos);
    if (label_path) {
      set_keywords_run_properties(p, properties);
    } else {
      set_run_properties(p, properties);
      rewrite_spaced_heading(p, properties);
    }
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      if (it.value().is_null()) continue;
      for (const auto& row : PPR_MAP) {
        if (row.key == it.key()) apply_ppr_row(ppr, row, it.value(), properties);
      }
    }
  }

  // 10. What the rewrite dropped of superscripts, hidden text and marks.
  for (std::size_t i = 0; i < targets.size(); ++i) (void)restore_run_semantics(targets[i], snapshots[i]);

  // 11-12. One write.
  write_part(target_path, DOCUMENT_PART, root);
  return OJson{{"changed", true}, {"paragraphs", targets.size()}};
}

// ===================================================================
// The verifier
// ===================================================================

bool verify_paragraph_format(const fs::path& target_path, const OJson& params) {
  const OJson selector = map_param(params, "selector");
  const OJson properties = map_param(params, "properties");
  const std::optional<std::string> role = role_of_selector(selector);
  const bool debug = debug_on();
  try {
    // Locating: the captured targets, else (or when they are gone) the selector.
    base::xml::Document doc = read_part(target_path, DOCUMENT_PART);
    const Element root = doc.root();
    const OJson captured = params.value("_resolved_paragraphs", OJson());
    std::vector<Element> paragraphs;
    if (base::py::truthy(captured)) paragraphs = resolve_captured_paragraphs(root, captured);
    if (paragraphs.empty()) {
      const StylesMap styles = read_styles_map(target_path);
      const ir::analyzer::StyleRoleMap style_roles = read_style_roles(target_path);
      paragraphs = locate_paragraphs(root, selector, &styles, &style_roles);
    }
    if (paragraphs.empty()) return false;

    std::optional<std::string> ppr_expected;
    if (properties.contains("ppr_extra_xml")) ppr_expected = expected_ppr_extras(properties);
    std::optional<std::string> rpr_expected;
    if (const OJson* v = not_null(properties, "rpr_extra_xml")) {
      if (!v->is_string()) throw std::invalid_argument("rpr_extra_xml is not XML text");
      rpr_expected = v->get<std::string>();
    }
    const bool label_role = role && is_label_role(*role);

    // Every target must carry the formatting: one formatted paragraph does
    // not make a rule hold for all the paragraphs it names.
    int checked = 0;
    int label_only = 0;
    bool all_match = true;
    for (Element p : paragraphs) {
      const Element ppr = p.child(NS_W, "pPr");
      if (!ppr) continue;
      if (label_role && is_label_only_text(text_of(p))) {
        ++label_only;
        continue;
      }
      ++checked;
      bool match = true;
      for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (it.value().is_null()) continue;
        for (const auto& row : PPR_MAP) {
          if (row.key == it.key() && !ppr_row_holds(ppr, row, it.value(), properties)) match = false;
        }
      }
      if (!tab_stop_holds(ppr, properties)) match = false;
      if (properties.contains("ppr_extra_xml") && !extra_xml_matches(ppr, ppr_expected, "pPr")) match = false;
      Element run = content_run_for_verify(p, role.value_or(""));
      // A paragraph without direct runs has no run formatting to compare;
      // its paragraph properties decide.
      const Element rpr = run ? run.child(NS_W, "rPr") : Element();
      if (rpr) {
        for (auto it = properties.begin(); it != properties.end(); ++it) {
          if (it.value().is_null()) continue;
          for (const auto& row : RPR_MAP) {
            if (row.key == it.key() && !rpr_row_holds(rpr, row, it.value())) match = false;
          }
        }
        if (rpr_expected && !extra_xml_matches(rpr, rpr_expected, "rPr")) match = false;
      }
      if (!label_runs_hold(p, properties)) match = false;
      if (match) continue;
      all_match = false;
      if (debug) {
        Element first_run = p.child(NS_W, "r");
        std::cout << "[verify] 段未通过 role=" << role.value_or("None")
                  << " text=" << base::py::repr_str(base::text::cp_prefix(text_of(p), 40))
                  << " props=" << key_list(properties)
                  << " rPr=" << clean_for_debug(first_run ? first_run.child(NS_W, "rPr") : Element())
                  << " pPr=" << clean_for_debug(ppr) << std::endl;
      }
    }
    if (checked == 0 && label_only > 0) return true;
    if (checked > 0 && all_match) return true;
    if (debug) {
      std::cout << "[verify] 无段通过 selector=" << base::py::str(selector) << " props=" << key_list(properties)
                << std::endl;
    }
    return false;
  } catch (const std::exception& e) {
    if (debug) std::cerr << "[verify] error: " << e.what() << std::endl;
    return false;
  }
}

}  // namespace vornel::actions::new_actions
