#include "vornel/tools/ooxml_order.hpp"

#include <libxml/tree.h>

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/zip.hpp"

namespace vornel::tools::ooxml_order {

namespace {

using base::json::OJson;
using base::xml::Element;

constexpr std::string_view W_NS = base::xml::ns::W;

bool is_text_node(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

// Local name of a child node; comments, processing instructions and entity
// references have none and so are unknown to every table.
std::string_view node_local(const xmlNode* n) {
  if (n->type != XML_ELEMENT_NODE || n->name == nullptr) return {};
  return reinterpret_cast<const char*>(n->name);
}

bool is_w(const xmlNode* n, std::string_view local) {
  if (n == nullptr || n->type != XML_ELEMENT_NODE) return false;
  if (n->ns == nullptr || n->ns->href == nullptr) return false;
  return node_local(n) == local && std::string_view(reinterpret_cast<const char*>(n->ns->href)) == W_NS;
}

std::optional<std::size_t> position(Seq seq, std::string_view local) {
  if (local.empty()) return std::nullopt;
  auto it = std::find(seq.begin(), seq.end(), local);
  if (it == seq.end()) return std::nullopt;
  return static_cast<std::size_t>(it - seq.begin());
}

// One child node of an element together with the text that follows it: the
// text travels with the node whenever the node moves.
struct Group {
  xmlNode* head;
  std::vector<xmlNode*> nodes;  // head first, then its trailing text nodes
};

// The element's child nodes as groups, in document order. Text before the
// first child node belongs to no group and stays where it is.
std::vector<Group> child_groups(xmlNode* parent) {
  std::vector<Group> groups;
  for (xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (is_text_node(n)) {
      if (!groups.empty()) groups.back().nodes.push_back(n);
      continue;
    }
    groups.push_back(Group{n, {n}});
  }
  return groups;
}

// Child nodes only (no text), in document order.
std::vector<xmlNode*> child_nodes(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (!is_text_node(n)) out.push_back(n);
  }
  return out;
}

base::zip::DosTime dos_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  base::zip::DosTime t;
  int year = std::max(tm.tm_year + 1900, 1980);
  t.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  t.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return t;
}

// Pre-order list of the property elements under `root`, root included.
// Collected before any change so that moving children never hides or
// repeats an element.
std::vector<std::pair<Element, Seq>> property_elements(Element root) {
  std::vector<std::pair<Element, Seq>> out;
  if (auto seq = seq_for(root)) out.emplace_back(root, *seq);
  root.walk([&](Element e) {
    if (auto seq = seq_for(e)) out.emplace_back(e, *seq);
    return true;
  });
  return out;
}

}  // namespace

std::string_view localname(std::string_view tag) {
  auto pos = tag.rfind('}');
  return pos == std::string_view::npos ? tag : tag.substr(pos + 1);
}

std::optional<Seq> seq_by_tag(std::string_view tag) {
  for (const auto& entry : SEQ_BY_TAG) {
    if (entry.tag == tag) return entry.seq;
  }
  return std::nullopt;
}

std::optional<Seq> seq_for(Element elem) {
  if (!elem) return std::nullopt;
  const xmlNode* n = elem.raw();
  if (is_w(n, "rPr")) {
    // A paragraph mark's properties (and the old ones kept in its
    // rPrChange) open with the mark's own tracked-change markers.
    const xmlNode* parent = n->parent;
    if (is_w(parent, "pPr")) return Seq(PARA_RPR_SEQ);
    if (is_w(parent, "rPrChange") && is_w(parent->parent, "rPr") && is_w(parent->parent->parent, "pPr")) {
      return Seq(PARA_RPR_SEQ);
    }
    return Seq(RPR_SEQ);
  }
  if (is_w(n, "pPr")) return Seq(PPR_SEQ);
  if (is_w(n, "tblPr")) return Seq(TBLPR_SEQ);
  if (is_w(n, "trPr")) return Seq(TRPR_SEQ);
  return std::nullopt;
}

void insert_ordered(Element parent, Element el, Seq seq) {
  auto p = position(seq, el.local());
  if (!p) {
    parent.append(el);
    return;
  }
  // Comments and processing instructions are unknown names, so walking the
  // element children alone finds the same place.
  for (Element child : parent.children()) {
    auto q = position(seq, child.local());
    if (q && *q > *p) {
      parent.insert_before(child, el);
      return;
    }
  }
  parent.append(el);
}

int canonicalize_element(Element elem, Seq seq) {
  xmlNode* node = elem.raw();
  auto groups = child_groups(node);
  if (groups.size() < 2) return 0;

  struct Keyed {
    std::size_t primary;
    std::size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto p = position(seq, node_local(groups[i].head));
    keys.push_back({p ? *p : seq.size() + i, i});
  }
  std::vector<Keyed> sorted = keys;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
    return a.primary != b.primary ? a.primary < b.primary : a.index < b.index;
  });
  bool same = std::equal(sorted.begin(), sorted.end(), keys.begin(),
                         [](const Keyed& a, const Keyed& b) { return a.index == b.index; });
  if (same) return 0;

  for (const auto& g : groups) {
    for (xmlNode* n : g.nodes) xmlUnlinkNode(n);
  }
  for (const auto& k : sorted) {
    for (xmlNode* n : groups[k.index].nodes) xmlAddChild(node, n);
  }
  return 1;
}

int canonicalize_ppr_position(Element ppr) {
  xmlNode* node = ppr.raw();
  if (node == nullptr) return 0;
  xmlNode* parent = node->parent;
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE || node_local(parent) != "p") return 0;
  auto nodes = child_nodes(parent);
  if (!nodes.empty() && nodes.front() == node) return 0;

  std::vector<xmlNode*> tail;
  for (xmlNode* n = node->next; n != nullptr && is_text_node(n); n = n->next) tail.push_back(n);
  xmlNode* first = nodes.front();
  xmlUnlinkNode(node);
  for (xmlNode* n : tail) xmlUnlinkNode(n);
  xmlAddPrevSibling(first, node);
  xmlNode* after = node;
  for (xmlNode* n : tail) after = xmlAddNextSibling(after, n);
  return 1;
}

OJson canonicalize_root(Element root) {
  OJson counts = OJson::object();
  counts["reordered"] = 0;
  counts["moved_ppr"] = 0;
  if (!root) return counts;
  int reordered = 0;
  int moved = 0;
  for (auto& [elem, seq] : property_elements(root)) {
    reordered += canonicalize_element(elem, seq);
    if (is_w(elem.raw(), "pPr")) moved += canonicalize_ppr_position(elem);
  }
  counts["reordered"] = reordered;
  counts["moved_ppr"] = moved;
  return counts;
}

OJson violations(Element root) {
  OJson out = OJson::array();
  if (!root) return out;
  for (auto& [elem, seq] : property_elements(root)) {
    xmlNode* node = elem.raw();
    OJson got = OJson::array();
    std::vector<std::pair<std::size_t, std::string>> known;
    for (xmlNode* child : child_nodes(node)) {
      std::string name(node_local(child));
      got.push_back(name);
      if (auto p = position(seq, name)) known.emplace_back(*p, name);
    }
    auto want = known;
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (want != known) {
      OJson prefix = OJson::array();
      for (const auto& [pos, name] : want) prefix.push_back(name);
      OJson entry = OJson::object();
      entry["tag"] = std::string(elem.local());
      entry["got"] = std::move(got);
      entry["want_prefix"] = std::move(prefix);
      out.push_back(std::move(entry));
    }
    if (is_w(node, "pPr") && node->parent != nullptr && node_local(node->parent) == "p") {
      auto siblings = child_nodes(node->parent);
      auto it = std::find(siblings.begin(), siblings.end(), node);
      auto index = static_cast<std::size_t>(it - siblings.begin());
      if (index != 0) {
        OJson entry = OJson::object();
        entry["tag"] = "pPr_position";
        entry["got"] = "index=" + std::to_string(index);
        out.push_back(std::move(entry));
      }
    }
  }
  return out;
}

OJson canonicalize_docx(const std::filesystem::path& path) {
  // 1. Read the whole package; nothing stays open.
  auto archive = base::zip::Archive::open(path);

  // 2. Canonicalise each well-formed XML part in memory.
  OJson changed = OJson::object();
  std::vector<std::optional<std::string>> new_bytes(archive.entries().size());
  for (const auto& entry : archive.entries()) {
    if (entry.is_dir() || !base::text::ends_with(entry.name, ".xml")) continue;
    std::string data = archive.read(entry);
    base::xml::Document doc;
    try {
      doc = base::xml::Document::parse(data, entry.name);
    } catch (const base::xml::ParseError&) {
      continue;  // a damaged part is carried over as it is
    }
    OJson counts = canonicalize_root(doc.root());
    if (counts["reordered"].get<int>() == 0 && counts["moved_ppr"].get<int>() == 0) continue;
    doc.set_standalone(true);
    new_bytes[entry.index] = doc.serialize();
    changed[entry.name] = std::move(counts);
  }

  // 3. A compliant package is never rewritten.
  if (changed.empty()) return changed;

  // 4. Write the new package beside the old one and swap it in. Untouched
  // members are copied with their stored bytes, so they stay byte-identical.
  base::zip::Writer writer;
  const auto now = dos_now();
  for (const auto& entry : archive.entries()) {
    const auto& bytes = new_bytes[entry.index];
    if (bytes) {
      writer.add(entry.name, *bytes, base::zip::Method::Deflated, now);
    } else {
      writer.copy(archive, entry);
    }
  }
  writer.write_to(path);
  return changed;
}

}  // namespace vornel::tools::ooxml_order
