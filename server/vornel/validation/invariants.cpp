#include "vornel/validation/invariants.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/xml.hpp"
#include "base/zip.hpp"

namespace vornel::validation::invariants {

namespace {

namespace fs = std::filesystem;
namespace ns = base::xml::ns;
using OJson = base::json::OJson;

std::string normalise_target(std::string t) {
  while (!t.empty() && t[0] == '/') t.erase(0, 1);
  std::size_t at = 0;
  while ((at = t.find("word/")) != std::string::npos) t.erase(at, 5);
  return "word/" + t;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

OJson check_document_invariants(const fs::path& path) {
  OJson errors = OJson::array();
  OJson warnings = OJson::array();
  auto early = [&](std::string message) {
    OJson r = OJson::object();
    r["ok"] = false;
    r["errors"] = OJson::array({message});
    r["warnings"] = OJson::array();
    r["stats"] = OJson::object();
    return r;
  };
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return early("文件不存在");
  std::optional<base::zip::Archive> archive;
  try {
    archive = base::zip::Archive::open(path);
  } catch (const std::exception& e) {
    return early(std::string("无法打开 docx：") + e.what());
  }
  std::set<std::string> entries;
  for (const auto& n : archive->names()) entries.insert(n);
  if (!entries.count("word/document.xml")) return early("缺少 word/document.xml");
  std::optional<base::xml::Document> doc;
  try {
    doc = base::xml::Document::parse(archive->read("word/document.xml").value_or(""), "word/document.xml");
  } catch (const std::exception& e) {
    return early(std::string("document.xml 解析失败：") + e.what());
  }
  // Relationships and content types, each read on its own.
  std::map<std::string, std::string> rels;
  if (entries.count("word/_rels/document.xml.rels")) {
    try {
      auto rdoc = base::xml::Document::parse(archive->read("word/_rels/document.xml.rels").value_or(""),
                                             "word/_rels/document.xml.rels");
      for (auto rel : rdoc.root().descendants(ns::PKG_REL, "Relationship"))
        rels[rel.get("Id").value_or("")] = rel.get("Target").value_or("");
    } catch (const std::exception& e) {
      errors.push_back(std::string("document.xml.rels 解析失败：") + e.what());
      rels.clear();
    }
  } else {
    errors.push_back("缺少 word/_rels/document.xml.rels");
  }
  std::set<std::string> overrides;
  if (entries.count("[Content_Types].xml")) {
    try {
      auto cdoc = base::xml::Document::parse(archive->read("[Content_Types].xml").value_or(""), "[Content_Types].xml");
      for (auto o : cdoc.root().descendants(ns::CT, "Override")) overrides.insert(o.get("PartName").value_or(""));
    } catch (const std::exception& e) {
      errors.push_back(std::string("[Content_Types].xml 解析失败：") + e.what());
      overrides.clear();
    }
  }
  auto sections = doc->root().descendants(ns::W, "sectPr");
  if (sections.empty()) errors.push_back("文档没有任何 sectPr");
  std::vector<std::string> headers, footers;
  for (const auto& n : entries) {
    if (n.rfind("word/header", 0) == 0 && ends_with(n, ".xml")) headers.push_back(n);
    if (n.rfind("word/footer", 0) == 0 && ends_with(n, ".xml")) footers.push_back(n);
  }
  std::sort(headers.begin(), headers.end());
  std::sort(footers.begin(), footers.end());
  std::set<std::string> referenced;
  long long first_page_missing = 0;
  long long even_refs = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    auto sect = sections[i];
    std::string idx = std::to_string(i);
    if (!sect.child(ns::W, "pgSz")) errors.push_back("第 " + idx + " 节缺 pgSz");
    if (!sect.child(ns::W, "pgMar")) errors.push_back("第 " + idx + " 节缺 pgMar");
    for (const char* kind : {"header", "footer"}) {
      std::vector<std::string> seen;
      for (auto ref : sect.children(ns::W, std::string(kind) + "Reference")) {
        std::string type = ref.get(ns::W, "type").value_or("");
        if (type.empty()) type = "default";
        if (std::find(seen.begin(), seen.end(), type) != seen.end())
          errors.push_back("第 " + idx + " 节 " + kind + " 槽位 " + type + " 重复引用");
        seen.push_back(type);
        if (type == "even") ++even_refs;
        auto rid = ref.get(ns::R, "id");
        auto it = rels.find(rid.value_or(""));
        if (it == rels.end() || it->second.empty()) {
          errors.push_back("第 " + idx + " 节 " + kind + " 引用 " + (rid ? "'" + *rid + "'" : std::string("None")) +
                           " 在 rels 中不存在");
          continue;
        }
        std::string part = normalise_target(it->second);
        referenced.insert(part);
        if (!entries.count(part)) {
          errors.push_back("第 " + idx + " 节引用的部件 " + part + " 不在包内");
          continue;
        }
        if (!overrides.count("/" + part)) errors.push_back("部件 " + part + " 缺少 [Content_Types] Override（Word 会报损坏）");
        try {
          (void)base::xml::Document::parse(archive->read(part).value_or(""), part);
        } catch (const std::exception& e) {
          errors.push_back("部件 " + part + " 解析失败：" + e.what());
        }
      }
    }
    if (sect.child(ns::W, "titlePg")) {
      bool has_first = false;
      for (auto ref : sect.children(ns::W, "headerReference"))
        if (ref.get(ns::W, "type") == "first") has_first = true;
      if (!has_first) ++first_page_missing;
    }
  }
  if (first_page_missing > 0)
    warnings.push_back(std::to_string(first_page_missing) + " 个节启用了 titlePg 但没有 first 页眉引用（首页页眉不会生效）");
  if (sections.size() > 1) {
    bool any_footer = false;
    for (std::size_t i = 1; i < sections.size(); ++i)
      if (sections[i].child(ns::W, "footerReference")) any_footer = true;
    if (!any_footer) warnings.push_back("多节文档但第 1 节之后都没有 footerReference（正文没有页码）");
  }
  std::vector<std::string> orphans;
  for (const auto* list : {&headers, &footers})
    for (const auto& n : *list)
      if (!referenced.count(n)) orphans.push_back(n);
  if (!orphans.empty()) {
    std::string first4;
    for (std::size_t i = 0; i < orphans.size() && i < 4; ++i) first4 += (i ? ", " : "") + orphans[i];
    warnings.push_back(std::to_string(orphans.size()) + " 个页眉/页脚部件无人引用（孤儿部件）：" + first4);
  }
  if (even_refs > 0) {
    bool setting = false;
    try {
      if (auto part = archive->read("word/settings.xml")) {
        auto sdoc = base::xml::Document::parse(*part, "word/settings.xml");
        setting = static_cast<bool>(sdoc.root().child(ns::W, "evenAndOddHeaders"));
      }
    } catch (...) {
      setting = false;
    }
    if (!setting) warnings.push_back("引用了 even 页眉/页脚，但 settings.xml 未开启 evenAndOddHeaders（奇偶页不生效）");
  }
  OJson stats = OJson::object();
  stats["sections"] = sections.size();
  stats["header_parts"] = headers.size();
  stats["footer_parts"] = footers.size();
  stats["referenced_parts"] = referenced.size();
  OJson r = OJson::object();
  r["ok"] = errors.empty();
  r["errors"] = errors;
  r["warnings"] = warnings;
  r["stats"] = stats;
  return r;
}

OJson assert_invariants(const fs::path& path) {
  OJson r = check_document_invariants(path);
  if (!r["ok"].get<bool>()) {
    std::string msg = "文档不变量失败：\n";
    for (std::size_t i = 0; i < r["errors"].size() && i < 8; ++i) {
      if (i) msg += "\n";
      msg += r["errors"][i].get<std::string>();
    }
    throw InvariantError(msg);
  }
  return r;
}

}  // namespace vornel::validation::invariants
