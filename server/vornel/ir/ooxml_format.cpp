#include "vornel/ir/ooxml_format.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/xml_memo.hpp"

namespace vornel::ir::ooxml_format {

namespace {

// A bundle is built in a small tree of its own, so results never depend on
// which of the engine's trees the source element came from, and writing it
// is ours to define exactly (libxml2's own dump keeps source prefixes).
struct Node {
  std::string ns;
  std::string local;
  std::vector<base::xml::Attribute> attrs;
  std::string text;
  std::string tail;
  std::vector<Node> children;
};

std::string expanded(std::string_view ns, std::string_view local) { return base::xml::clark(ns, local); }

// An independent copy of an element: names, attributes, text and every
// descendant with its trailing text, but never the element's own trailing text.
Node clone(base::xml::Element element) {
  Node node;
  node.ns = std::string(element.ns());
  node.local = std::string(element.local());
  node.attrs = element.attributes();
  node.text = element.text();
  for (base::xml::Element child : element.children()) {
    Node copy = clone(child);
    copy.tail = child.tail();
    node.children.push_back(std::move(copy));
  }
  return node;
}

Node clone_without_tail(const Node& node) {
  Node copy = node;
  copy.tail.clear();
  return copy;
}

template <std::size_t N>
std::size_t rank_in(const std::array<std::string_view, N>& table, std::string_view local) {
  auto it = std::find(table.begin(), table.end(), local);
  return static_cast<std::size_t>(it - table.begin());  // table length when unlisted
}

// Rank of a child under a container kind; empty optional when the container
// keeps its children in source order.
std::optional<std::size_t> child_rank(std::string_view container, std::string_view child) {
  if (container == "pPr") return rank_in(PPR_SEQUENCE, child);
  if (container == "rPr") return rank_in(RPR_SEQUENCE, child);
  if (container == "sectPr") return rank_in(SECTPR_SEQUENCE, child);
  if (container == "tblPr") return rank_in(TBLPR_SEQUENCE, child);
  if (container == "lvl") return rank_in(LVL_SEQUENCE, child);
  return std::nullopt;
}

// Attributes sorted by expanded name at every depth; children of the five
// container kinds in their sequence order (unlisted ones last, ties in
// source order).
void canonicalize(Node& node) {
  std::stable_sort(node.attrs.begin(), node.attrs.end(),
                   [](const base::xml::Attribute& a, const base::xml::Attribute& b) {
                     return expanded(a.ns, a.local) < expanded(b.ns, b.local);
                   });
  if (!node.children.empty() && child_rank(node.local, {})) {
    std::vector<std::pair<std::size_t, Node>> keyed;
    keyed.reserve(node.children.size());
    for (Node& child : node.children) keyed.emplace_back(*child_rank(node.local, child.local), std::move(child));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    node.children.clear();
    for (auto& entry : keyed) node.children.push_back(std::move(entry.second));
  }
  for (Node& child : node.children) canonicalize(child);
}

// --- writing ---

void escape_text(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void escape_attr(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#09;"; break;
      default: out += c;
    }
  }
}

// Namespace URI -> prefix "ns<n>", numbered in the order a pre-order walk
// meets them (element name first, then its attributes in sorted order).
using Prefixes = std::vector<std::pair<std::string, std::string>>;

void note_namespace(Prefixes& prefixes, std::string_view uri) {
  if (uri.empty() || uri == base::xml::ns::XML) return;
  for (const auto& entry : prefixes) {
    if (entry.first == uri) return;
  }
  prefixes.emplace_back(std::string(uri), "ns" + std::to_string(prefixes.size()));
}

void collect_namespaces(const Node& node, Prefixes& prefixes) {
  note_namespace(prefixes, node.ns);
  for (const auto& attr : node.attrs) note_namespace(prefixes, attr.ns);
  for (const Node& child : node.children) collect_namespaces(child, prefixes);
}

std::string qualified(const Prefixes& prefixes, std::string_view ns, std::string_view local) {
  if (ns.empty()) return std::string(local);
  if (ns == base::xml::ns::XML) return "xml:" + std::string(local);
  for (const auto& [uri, prefix] : prefixes) {
    if (uri == ns) return prefix + ":" + std::string(local);
  }
  return std::string(local);  // unreachable: every namespace was collected
}

void write_node(std::string& out, const Node& node, const Prefixes& prefixes, bool root) {
  std::string name = qualified(prefixes, node.ns, node.local);
  out += '<';
  out += name;
  if (root) {
    Prefixes sorted = prefixes;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [uri, prefix] : sorted) {
      out += " xmlns:";
      out += prefix;
      out += "=\"";
      escape_attr(out, uri);
      out += '"';
    }
  }
  for (const auto& attr : node.attrs) {
    out += ' ';
    out += qualified(prefixes, attr.ns, attr.local);
    out += "=\"";
    escape_attr(out, attr.value);
    out += '"';
  }
  if (node.text.empty() && node.children.empty()) {
    out += " />";
  } else {
    out += '>';
    escape_text(out, node.text);
    for (const Node& child : node.children) {
      write_node(out, child, prefixes, false);
      escape_text(out, child.tail);
    }
    out += "</";
    out += name;
    out += '>';
  }
}

std::string write_canonical(const Node& root) {
  Prefixes prefixes;
  collect_namespaces(root, prefixes);
  std::string out;
  write_node(out, root, prefixes, true);
  return out;
}

Node make_root(std::string_view kind) {
  Node root;
  root.ns = std::string(W_NS);
  root.local = std::string(kind);
  return root;
}

// The part of one child that typed fields do not carry: the whole child when
// its name has no modelled entry, else the child without the modelled
// attributes (its sub-elements kept); empty optional when nothing remains.
std::optional<Node> clone_extra_child(base::xml::Element child, const ModeledAttrs& modeled) {
  auto entry = modeled.find(child.local());
  if (entry == modeled.end()) return clone(child);
  Node node;
  node.ns = std::string(child.ns());
  node.local = std::string(child.local());
  for (auto& attr : child.attributes()) {
    if (!entry->second.contains(attr.local)) node.attrs.push_back(std::move(attr));
  }
  for (base::xml::Element grandchild : child.children()) node.children.push_back(clone(grandchild));
  if (node.attrs.empty() && node.children.empty()) return std::nullopt;
  return node;
}

// Child and property cascade: override's attributes are set over base's,
// each override child folds into the first same-named child of the result
// (as it stands at that moment) or is appended; base's own text is kept.
Node merge_element(const Node& base, const Node& override_node) {
  Node result = clone_without_tail(base);
  for (const auto& attr : override_node.attrs) {
    auto it = std::find_if(result.attrs.begin(), result.attrs.end(), [&](const base::xml::Attribute& a) {
      return a.ns == attr.ns && a.local == attr.local;
    });
    if (it != result.attrs.end()) {
      it->value = attr.value;
    } else {
      result.attrs.push_back(attr);
    }
  }
  for (const Node& child : override_node.children) {
    auto it = std::find_if(result.children.begin(), result.children.end(),
                           [&](const Node& c) { return c.local == child.local; });
    if (it == result.children.end()) {
      result.children.push_back(clone_without_tail(child));
    } else {
      *it = merge_element(*it, child);
    }
  }
  return result;
}

Node parse_bundle(const std::string& text) {
  base::xml::Document doc = base::xml::Document::parse(text, "format bundle");
  return clone(doc.root());
}

std::map<std::string, std::string, std::less<>> child_texts(const Node& root) {
  std::map<std::string, std::string, std::less<>> out;
  for (const Node& child : root.children) {
    Node copy = clone_without_tail(child);
    canonicalize(copy);
    out[copy.local] = write_canonical(copy);  // a later same-named child stands for the name
  }
  return out;
}

bool absent_or_empty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

bool on_off(const std::optional<std::string>& value, bool absent) {
  if (!value) return absent;
  return !(*value == "0" || *value == "false" || *value == "off");
}

std::string_view local_name(std::string_view tag) {
  std::size_t brace = tag.rfind('}');
  return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

std::optional<std::string> extract_extra_bundle(base::xml::Element container, std::string_view kind) {
  if (!container) return std::nullopt;
  const NameSet* excluded = nullptr;
  const ModeledAttrs* modeled = nullptr;
  if (kind == "pPr") {
    excluded = &PPR_EXCLUDED;
    modeled = &PPR_MODELED_ATTRS;
  } else if (kind == "rPr") {
    excluded = &RPR_EXCLUDED;
    modeled = &RPR_MODELED_ATTRS;
  } else {
    throw std::invalid_argument("unsupported format bundle kind: " + std::string(kind));
  }
  return base::xml::memo_by_content({"extra", kind}, container, [&] {
    Node root = make_root(kind);
    for (base::xml::Element child : container.children()) {
      if (excluded->contains(child.local())) continue;
      if (auto kept = clone_extra_child(child, *modeled)) root.children.push_back(std::move(*kept));
    }
    std::optional<std::string> bundle;
    if (!root.children.empty()) {
      canonicalize(root);
      bundle = write_canonical(root);
    }
    return bundle;
  });
}

std::optional<std::string> extract_structure_bundle(base::xml::Element container, std::string_view kind) {
  if (!container) return std::nullopt;
  const NameSet* portable = nullptr;
  if (kind == "sectPr") {
    portable = &SECTPR_PORTABLE;
  } else if (kind == "tblPr") {
    portable = &TBLPR_PORTABLE;
  } else if (kind == "lvl") {
    portable = &LVL_PORTABLE;
  } else {
    throw std::invalid_argument("unsupported structure bundle kind: " + std::string(kind));
  }
  return base::xml::memo_by_content({"structure", kind}, container, [&]() -> std::optional<std::string> {
    Node root = make_root(kind);
    for (base::xml::Element child : container.children()) {
      if (portable->contains(child.local())) root.children.push_back(clone(child));
    }
    if (root.children.empty()) return std::nullopt;
    canonicalize(root);
    return write_canonical(root);
  });
}

std::optional<std::string> merge_extra_bundles(const std::optional<std::string>& base_xml,
                                               const std::optional<std::string>& override_xml,
                                               std::string_view kind) {
  if (absent_or_empty(base_xml)) return override_xml;
  if (absent_or_empty(override_xml)) return base_xml;
  Node base_root = parse_bundle(*base_xml);
  Node override_root = parse_bundle(*override_xml);

  // Entries by local name, in the order base first names them; a later
  // same-named base child replaces the earlier one in place.
  std::vector<std::string> names;
  std::map<std::string, Node, std::less<>> entries;
  for (const Node& child : base_root.children) {
    if (!entries.contains(child.local)) names.push_back(child.local);
    entries[child.local] = clone_without_tail(child);
  }
  for (const Node& child : override_root.children) {
    auto it = entries.find(child.local);
    if (it != entries.end()) {
      it->second = merge_element(it->second, child);
    } else {
      names.push_back(child.local);
      entries.emplace(child.local, clone_without_tail(child));
    }
  }
  Node root = make_root(kind);
  for (const std::string& name : names) root.children.push_back(std::move(entries[name]));
  canonicalize(root);
  return write_canonical(root);
}

void strip_font_theme_attrs(base::xml::Element el) {
  if (!el) return;
  base::xml::Element fonts = el.child(base::xml::ns::W, "rFonts");
  if (!fonts) return;
  for (const std::string_view attr : FONT_THEME_ATTRS) (void)fonts.remove_attr(base::xml::ns::W, attr);
}

int strip_marker_rpr(base::xml::Element rpr) {
  if (!rpr) return 0;
  int removed = 0;
  for (base::xml::Element c : rpr.children()) {
    if (c.ns() != base::xml::ns::W) continue;
    if (std::find(MARKER_RPR_TAGS.begin(), MARKER_RPR_TAGS.end(), c.local()) == MARKER_RPR_TAGS.end()) continue;
    c.remove();
    ++removed;
  }
  return removed;
}

void strip_marker_from_extra(base::xml::Element wrapper, std::string_view kind) {
  if (kind != "pPr" || !wrapper) return;
  base::xml::Element rpr = wrapper.child(base::xml::ns::W, "rPr");
  if (!rpr) return;
  (void)strip_marker_rpr(rpr);
  if (!rpr.first_child()) rpr.remove();
}

std::optional<std::string> extra_bundle_as_written(const std::string& bundle, std::string_view kind) {
  if (kind != "pPr" && kind != "rPr") throw std::invalid_argument("unsupported format bundle kind: " + std::string(kind));
  std::optional<base::xml::Document> doc;
  try {
    doc = base::xml::Document::parse(bundle, "format bundle");
  } catch (const base::xml::ParseError&) {
    return bundle;
  }
  base::xml::Element wrapper = doc->root();
  strip_font_theme_attrs(wrapper);
  strip_marker_from_extra(wrapper, kind);
  if (kind == "pPr") strip_font_theme_attrs(wrapper.child(base::xml::ns::W, "rPr"));
  return extract_extra_bundle(wrapper, kind);
}

bool structure_bundle_contains(const std::optional<std::string>& actual_xml,
                               const std::optional<std::string>& expected_xml) {
  if (absent_or_empty(expected_xml)) return true;
  if (absent_or_empty(actual_xml)) return false;
  auto actual = child_texts(parse_bundle(*actual_xml));
  auto expected = child_texts(parse_bundle(*expected_xml));
  for (const auto& [name, text] : expected) {
    auto it = actual.find(name);
    if (it == actual.end() || it->second != text) return false;
  }
  return true;
}

std::string canonical_element_text(base::xml::Element element) {
  Node node = clone(element);
  canonicalize(node);
  return write_canonical(node);
}

}  // namespace vornel::ir::ooxml_format
