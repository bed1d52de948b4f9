#include "vornel/ir/package.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <unordered_set>

#include "base/hash.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"

namespace vornel::ir::package {

namespace {

constexpr std::string_view ROOT_RELS = "_rels/.rels";
constexpr std::string_view DOCUMENT_RELS = "word/_rels/document.xml.rels";

bool is_web_address(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Relationship targets are URIs: "word/my%20file.xml" names the entry
// "word/my file.xml". A '%' that starts no valid escape stays as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// "." and ".." segments resolved as for URI references; ".." above the
// package root is dropped. A path that ends in a folder keeps its slash.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  bool trailing_slash = false;
  std::size_t pos = 0;
  while (true) {
    const auto slash = path.find('/', pos);
    const auto seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    const bool last = slash == std::string_view::npos;
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.push_back('/');
    result.append(out[i]);
  }
  if (trailing_slash && !result.empty()) result.push_back('/');
  return result;
}

// Reads one relationship part and records its targets. Returns false when the
// part is present but is not well-formed XML; nullopt when it is absent.
std::optional<bool> read_relationships(const base::zip::Archive& archive, std::string_view part_name,
                                       std::string_view source_dir, bool skip_empty_target,
                                       const std::unordered_set<std::string>& names, PackageHealth& health,
                                       base::xml::Document* keep = nullptr) {
  const auto bytes = archive.read(part_name);
  if (!bytes) return std::nullopt;
  check_limit(xml_node_count(*bytes), MAX_XML_NODES, "XML nodes", part_name);
  base::xml::Document parsed;
  base::xml::Document& doc = keep ? *keep : parsed;
  try {
    doc = base::xml::Document::parse(base::text::decode_utf8_lossy(*bytes), part_name);
  } catch (const base::xml::ParseError&) {
    return false;
  }
  for (const auto& rel : doc.root().children()) {
    const auto target = rel.get("Target").value_or("");
    const auto id = rel.get("Id").value_or("");
    if (skip_empty_target && target.empty()) continue;
    if (is_web_address(target)) continue;
    // External targets (mail links, file links, web pages under other
    // schemes) name no part of the package.
    if (rel.get("TargetMode").value_or("") == "External") continue;
    auto part = detail::resolve_target(source_dir, target);
    health.relationships[id] = part;
    if (!names.contains(part)) health.missing_referenced_parts.push_back(std::move(part));
  }
  return true;
}

const base::regex::Regex& wt_re() {
  static const base::regex::Regex re(R"(<w:t(?:\s[^>]*)?>([^<]*)</w:t>)");
  return re;
}

}  // namespace

namespace detail {

std::string resolve_target(std::string_view source_dir, std::string_view target) {
  // A fragment addresses inside a part; the part is what must exist.
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  const auto decoded = percent_decode(target);
  if (!decoded.empty() && decoded.front() == '/') return remove_dot_segments(std::string_view(decoded).substr(1));
  return remove_dot_segments(std::string(source_dir) + decoded);
}

}  // namespace detail

nlohmann::ordered_json PackageHealth::to_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["valid"] = valid;
  out["errors"] = errors;
  out["duplicate_entries"] = duplicate_entries;
  out["missing_referenced_parts"] = missing_referenced_parts;
  out["part_count"] = parts.size();
  return out;
}

PackageHealth inspect_package(const std::filesystem::path& path) {
  std::optional<base::zip::Archive> archive;
  try {
    archive.emplace(base::zip::Archive::open(path));
  } catch (const base::zip::ZipError& e) {
    std::throw_with_nested(
        InvalidPackageError("not a valid zip package: " + path.string() + " (" + e.what() + ")"));
  }
  return inspect_package(*archive);
}

std::size_t xml_node_count(std::string_view xml) {
  // Written without branches so the compiler can take many bytes a step.
  const auto* p = reinterpret_cast<const unsigned char*>(xml.data());
  const std::size_t n = xml.size();
  if (n == 0) return 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const unsigned char c = p[i];
    const unsigned char next = p[i + 1];
    count += static_cast<std::size_t>((c == '=') |
                                      ((c == '<') & (next != '/') & (next != '?') & (next != '!')));
  }
  return count + (p[n - 1] == '=' ? 1 : 0);
}

void check_limit(std::size_t count, std::size_t limit, std::string_view what, std::string_view part_name) {
  if (count <= limit) return;
  throw ContentLimitError(std::string(part_name) + ": more " + std::string(what) + " than a document may hold (" +
                          std::to_string(count) + " > " + std::to_string(limit) + ")");
}

PackageHealth inspect_package(const base::zip::Archive& archive, base::xml::Document* document_rels) {
  PackageHealth health;

  // Entry names and duplicates.
  health.parts = archive.names();
  std::unordered_set<std::string> names;
  for (const auto& name : health.parts) {
    if (!names.insert(name).second) {
      health.duplicate_entries.push_back(name);
      health.errors.push_back("duplicate zip entry: " + name);
    }
  }

  // 3. Required parts.
  for (const auto required : REQUIRED_PARTS) {
    if (!names.contains(std::string(required))) health.errors.push_back("missing required part: " + std::string(required));
  }

  // 4. Relationships: root ones resolve against the package root, the main
  //    document's against its folder.
  const auto root = read_relationships(archive, ROOT_RELS, "", true, names, health);
  if (!root || !*root) health.errors.push_back("missing or malformed _rels/.rels");
  const auto document = read_relationships(archive, DOCUMENT_RELS, "word/", false, names, health, document_rels);
  if (document && !*document) health.errors.push_back("malformed word/_rels/document.xml.rels");

  health.valid = health.errors.empty() && health.duplicate_entries.empty();
  return health;
}

std::string content_text(std::string_view document_xml) {
  static constexpr std::pair<std::string_view, std::string_view> ENTITIES[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  std::string out;
  for (const auto& m : wt_re().finditer(document_xml)) {
    auto piece = m.group(1);
    // Row by row, as the text was always decoded: "&amp;lt;" ends up as "<".
    for (const auto& [from, to] : ENTITIES) piece = base::text::replace(piece, from, to);
    out += piece;
  }
  return out;
}

std::string content_hash(std::string_view document_xml) { return base::hash::sha1_hex(content_text(document_xml)); }

}  // namespace vornel::ir::package
