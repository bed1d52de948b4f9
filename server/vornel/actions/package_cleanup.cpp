#include "vornel/actions/package_cleanup.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "vornel/actions/registry.hpp"

namespace vornel::actions::package_cleanup {

namespace {

using base::xml::Element;
namespace text = base::text;

constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Strict documents bind r: to this namespace; their references count alike.
constexpr std::string_view REL_NS_STRICT = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view PKG_REL_NS = base::xml::ns::PKG_REL;
constexpr std::string_view CT_NS = base::xml::ns::CT;
constexpr std::string_view CONTENT_TYPES = "[Content_Types].xml";

// One entry per distinct member name, at its first position, holding the copy
// a read by name returns.
std::vector<const base::zip::Entry*> distinct_entries(const base::zip::Archive& archive) {
  std::vector<const base::zip::Entry*> out;
  std::set<std::string_view> seen;
  for (const auto& entry : archive.entries()) {
    if (seen.insert(entry.name).second) out.push_back(archive.find(entry.name));
  }
  return out;
}

// One relationship of a .rels part, its absent attributes read as "".
struct Relationship {
  Element element;
  std::string id;
  std::string target;
  std::string mode;
};

// The Relationship children of the part's root, in document order.
std::vector<Relationship> relationships(const base::xml::Document& doc) {
  std::vector<Relationship> out;
  const Element root = doc.root();
  if (!root) return out;
  for (Element rel : root.children(PKG_REL_NS, "Relationship")) {
    out.push_back({rel, rel.get("Id").value_or(""), rel.get("Target").value_or(""), rel.get("TargetMode").value_or("")});
  }
  return out;
}

bool is_external(const Relationship& rel) { return text::ascii_lower(rel.mode) == "external"; }

// The member name of a resolved target: part names are stored without the
// leading "/" that an absolute target carries.
std::string member_of(std::string_view resolved) {
  return std::string(text::starts_with(resolved, "/") ? resolved.substr(1) : resolved);
}

std::string serialize_standalone(base::xml::Document& doc) {
  doc.set_standalone(true);
  return doc.serialize();
}

// Removes the Overrides of the removed parts (part names compare without
// letter case, as the package format has it); true when one was removed.
bool drop_overrides(base::xml::Document& types, const std::set<std::string, std::less<>>& removed) {
  std::set<std::string> lowered;
  for (const auto& name : removed) lowered.insert(text::ascii_lower(name));
  bool changed = false;
  const Element root = types.root();
  if (!root) return false;
  for (Element override_el : root.children(CT_NS, "Override")) {
    const std::string name = member_of(override_el.get("PartName").value_or(""));
    if (!lowered.contains(text::ascii_lower(name))) continue;
    override_el.remove();
    changed = true;
  }
  return changed;
}

}  // namespace

namespace detail {

std::set<std::string, std::less<>> referenced_ids(const base::zip::Archive& archive) {
  static const base::regex::Regex& letters = base::regex::cached("^[a-zA-Z]+$");
  std::set<std::string, std::less<>> refs;
  for (const base::zip::Entry* entry : distinct_entries(archive)) {
    const std::string lower = text::ascii_lower(entry->name);
    if (!text::ends_with(lower, ".xml") && !text::ends_with(lower, ".rels")) continue;
    if (text::starts_with(entry->name, "_rels/") || text::contains(entry->name, "/_rels/")) continue;
    const auto doc = base::xml::Document::parse(archive.read(*entry), entry->name);
    auto collect = [&](Element e) {
      for (const auto& attr : e.attributes()) {
        if (attr.value.empty() || (attr.ns != REL_NS && attr.ns != REL_NS_STRICT)) continue;
        if (letters.match(attr.local)) refs.insert(attr.value);
      }
      return true;
    };
    collect(doc.root());
    doc.root().walk(collect);
  }
  return refs;
}

std::string resolve(std::string_view part_name, std::string_view target) {
  // The source part's folder: two levels above "<folder>/_rels/<name>.rels".
  auto parent = [](std::string_view p) {
    auto pos = p.rfind('/');
    return pos == std::string_view::npos ? std::string_view{} : p.substr(0, pos);
  };
  const bool absolute = text::starts_with(target, "/");
  std::string joined = absolute ? std::string(target) : std::string(parent(parent(part_name)));
  if (!absolute) joined = joined.empty() ? std::string(target) : joined + "/" + std::string(target);

  std::vector<std::string> segments;
  for (const auto& seg : text::split(joined, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(seg);
      }
      continue;
    }
    segments.push_back(seg);
  }
  return (absolute ? "/" : "") + text::join(segments, "/");
}

}  // namespace detail

OJson drop_orphan_embeddings(const std::filesystem::path& path) {
  OJson result = OJson::object();
  result["removed_parts"] = 0;
  result["removed_rels"] = 0;
  result["kept"] = 0;
  result["bytes_saved"] = 0;
  result["changed"] = false;
  result["errors"] = OJson::array();
  try {
    // 1. Read the package and every reference in it.
    const auto archive = base::zip::Archive::open(path);
    const auto entries = distinct_entries(archive);
    const bool has_embedding = std::any_of(entries.begin(), entries.end(), [](const base::zip::Entry* e) {
      return text::starts_with(e->name, EMB_PREFIX) && !e->is_dir();
    });
    if (!has_embedding) return result;
    const auto refs = detail::referenced_ids(archive);

    // 2. Plan: unreferenced relationships into word/embeddings/ go, and the
    // parts they point to, unless a relationship that stays needs the part.
    std::map<std::string, std::set<std::string>, std::less<>> drop_rel;
    std::set<std::string, std::less<>> drop_part;
    std::set<std::string, std::less<>> still_targeted;
    std::int64_t kept = 0;
    for (const base::zip::Entry* entry : entries) {
      if (!text::ends_with(entry->name, ".rels")) continue;
      const auto doc = base::xml::Document::parse(archive.read(*entry), entry->name);
      std::set<std::string> drop_ids;
      for (const auto& rel : relationships(doc)) {
        if (is_external(rel)) continue;
        const std::string target = member_of(detail::resolve(entry->name, rel.target));
        if (!text::starts_with(target, EMB_PREFIX)) {
          still_targeted.insert(target);
          continue;
        }
        if (!rel.id.empty() && refs.contains(rel.id)) {
          ++kept;
          still_targeted.insert(target);
          continue;
        }
        drop_ids.insert(rel.id);
        drop_part.insert(target);
      }
      if (!drop_ids.empty()) drop_rel.emplace(entry->name, std::move(drop_ids));
    }
    result["kept"] = kept;
    if (drop_rel.empty()) return result;
    std::set<std::string, std::less<>> removed;
    for (const auto& name : drop_part) {
      if (!still_targeted.contains(name)) removed.insert(name);
    }

    // 3. The new package: removed parts left out, edited relationship and
    // content-type parts replaced, every other member copied as it is.
    base::zip::Writer writer;
    std::int64_t saved = 0;
    std::int64_t removed_rels = 0;
    for (const base::zip::Entry* entry : entries) {
      if (removed.contains(entry->name)) {
        saved += static_cast<std::int64_t>(entry->uncompressed_size);
        continue;
      }
      if (auto plan = drop_rel.find(entry->name); plan != drop_rel.end()) {
        auto doc = base::xml::Document::parse(archive.read(*entry), entry->name);
        for (const auto& rel : relationships(doc)) {
          if (plan->second.contains(rel.id)) Element(rel.element).remove();
        }
        removed_rels += static_cast<std::int64_t>(plan->second.size());
        writer.replace(*entry, serialize_standalone(doc));
        continue;
      }
      if (entry->name == CONTENT_TYPES && !removed.empty()) {
        auto doc = base::xml::Document::parse(archive.read(*entry), entry->name);
        if (drop_overrides(doc, removed)) {
          writer.replace(*entry, serialize_standalone(doc));
          continue;
        }
      }
      writer.copy(archive, *entry);
    }
    // 4. Replace the target in one rename of a complete file.
    writer.write_to(path);
    result["removed_parts"] = static_cast<std::int64_t>(removed.size());
    result["removed_rels"] = removed_rels;
    result["bytes_saved"] = saved;
    result["changed"] = true;
  } catch (const std::exception& e) {
    result["errors"].push_back(registry::error_kind(e) + ": " + e.what());
  }
  return result;
}

std::vector<std::string> dangling_relationship_ids(const std::filesystem::path& path) {
  std::vector<std::string> out;
  try {
    const auto archive = base::zip::Archive::open(path);
    std::set<std::string, std::less<>> members;
    for (const auto& entry : archive.entries()) members.insert(entry.name);
    const auto refs = detail::referenced_ids(archive);
    for (const base::zip::Entry* entry : distinct_entries(archive)) {
      if (!text::ends_with(entry->name, ".rels")) continue;
      const auto doc = base::xml::Document::parse(archive.read(*entry), entry->name);
      for (const auto& rel : relationships(doc)) {
        if (is_external(rel)) continue;
        const std::string target = detail::resolve(entry->name, rel.target);
        if (members.contains(member_of(target))) continue;
        if (refs.contains(rel.id)) out.push_back(entry->name + ":" + rel.id + "->" + target);
      }
    }
  } catch (const std::exception&) {
    // The scan ends at the first part it cannot read; what it found stands.
  }
  return out;
}

}  // namespace vornel::actions::package_cleanup
