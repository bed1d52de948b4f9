#include "vornel/engine/writer_driver.hpp"

#include <map>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions_extras.hpp"
#include "vornel/ir/ooxml_format.hpp"

namespace vornel::engine::writer {

namespace {

namespace na = actions::new_actions;

constexpr std::string_view DOCUMENT_PART = "word/document.xml";
constexpr std::string_view STYLES_PART = "word/styles.xml";

// ===================================================================
// Driver helpers
// ===================================================================

// Why a step has no target: its position lies past the end of the list the
// handler counts in. Empty when every position it names exists. A position
// below minus the count is left to the handler, which refuses it.
std::optional<std::string> missing_target(PackageContext& package, std::string_view action, const OJson& params) {
  // The page-margin action refuses a missing section itself, with the count.
  if (action == "set_page_margins" || !params.is_object()) return std::nullopt;
  struct Probe {
    std::string key;
    std::int64_t position;
    std::string_view unit;
  };
  std::vector<Probe> probes;
  std::string_view para_key = action == "clean_heading_text" ? "para_index" : "";
  const OJson* para = para_key.empty() ? first_param(params, {"para_index", "paragraph_index", "paragraph", "idx", "index"})
                                       : first_param(params, {"para_index"});
  const auto add = [&](const OJson* v, std::string_view unit) {
    if (v == nullptr) return;
    const auto n = base::py::to_int(*v);
    if (!n || *n < 0) return;
    for (const auto& [k, value] : params.items()) {
      if (&value == v) probes.push_back({k, *n, unit});
    }
  };
  add(para, "段");
  add(first_param(params, {"section_index"}), "节");
  add(first_param(params, {"tbl_index"}), "个表格");
  if (probes.empty()) return std::nullopt;
  base::xml::Document doc = package.parse(DOCUMENT_PART);
  for (const Probe& probe : probes) {
    std::size_t count = 0;
    if (probe.unit == "段") count = body_paragraphs(doc.root()).size();
    if (probe.unit == "节") count = section_list(doc.root()).size();
    if (probe.unit == "个表格") count = table_list(doc.root()).size();
    if (static_cast<std::uint64_t>(probe.position) < count) continue;
    return "目标不存在：" + probe.key + "=" + std::to_string(probe.position) + " 超出范围（共 " +
           std::to_string(count) + " " + std::string(probe.unit) + "）";
  }
  return std::nullopt;
}

// ===================================================================
// List numbering
// ===================================================================

bool in_fallback(Element e) {
  for (Element up = e.parent(); up; up = up.parent()) {
    if (up.is(base::xml::ns::MC, "Fallback")) return true;
  }
  return false;
}

std::optional<std::int64_t> outline_of(Element ppr) {
  if (!ppr) return std::nullopt;
  const Element o = ppr.child(W, "outlineLvl");
  if (!o) return std::nullopt;
  const auto v = base::py::parse_int(o.get(W, "val").value_or(""));
  // Level 9 is body text: no list level follows from it.
  if (!v || *v < 0 || *v > 8) return std::nullopt;
  return v;
}

// The list level a paragraph style implies: the level of its own numbering,
// else its outline level, looked up along its basedOn chain.
class StyleLevels {
 public:
  explicit StyleLevels(PackageContext& package) {
    if (!package.contains(STYLES_PART)) return;
    doc_ = package.parse(STYLES_PART);
    for (Element s : doc_.root().children(W, "style")) {
      if (const auto id = s.get(W, "styleId")) by_id_.emplace(*id, s);
    }
  }

  std::optional<std::int64_t> level(const std::string& style_id) const {
    std::string id = style_id;
    for (int depth = 0; depth < 16 && !id.empty(); ++depth) {
      const auto it = by_id_.find(id);
      if (it == by_id_.end()) return std::nullopt;
      const Element ppr = it->second.child(W, "pPr");
      if (ppr) {
        if (const Element num = ppr.child(W, "numPr")) {
          const Element ilvl = num.child(W, "ilvl");
          if (ilvl) return base::py::parse_int(ilvl.get(W, "val").value_or("0"));
          if (num.child(W, "numId")) return 0;
        }
        if (const auto o = outline_of(ppr)) return o;
      }
      const Element based = it->second.child(W, "basedOn");
      id = based ? based.get(W, "val").value_or("") : "";
    }
    return std::nullopt;
  }

 private:
  base::xml::Document doc_;
  std::map<std::string, Element, std::less<>> by_id_;
};

void normalize_list_numbering(PackageContext& package, OJson& params) {
  const bool dry_run = params.is_object() && params.contains("dry_run") && truthy(params["dry_run"]);
  base::xml::Document doc = package.parse(DOCUMENT_PART);
  const Element body = doc.root().child(W, "body");
  if (!body) return;

  struct Numbered {
    Element p;
    Element ilvl;  // may be null
    std::int64_t level;
  };
  std::vector<std::pair<std::string, std::vector<Numbered>>> groups;
  std::map<std::string, std::size_t> group_of;
  for (Element p : body_paragraphs(doc.root())) {
    // A text box stored twice is one list entry, not two.
    if (in_fallback(p)) continue;
    const Element ppr = p.child(W, "pPr");
    const Element num = ppr ? ppr.child(W, "numPr") : Element();
    const Element num_id = num ? num.child(W, "numId") : Element();
    if (!num_id) continue;
    const std::string key = num_id.get(W, "val").value_or("0");
    const Element ilvl = num.child(W, "ilvl");
    std::int64_t level = 0;
    if (ilvl) {
      const std::string text = ilvl.get(W, "val").value_or("0");
      const auto v = base::py::parse_int(text);
      if (!v) throw ValueError("invalid literal for int() with base 10: " + base::py::repr_str(text));
      level = *v;
    }
    const auto [it, fresh] = group_of.emplace(key, groups.size());
    if (fresh) groups.push_back({key, {}});
    groups[it->second].second.push_back({p, ilvl, level});
  }

  // A level is wrong only where the paragraph itself says otherwise: its own
  // outline level, or the level its paragraph style implies. Paragraphs
  // without such a word keep their level, so nested bullets and multi-level
  // heading numbering stay as the author made them.
  const StyleLevels styles(package);
  std::int64_t count = 0;
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    for (Numbered& n : members) {
      const Element ppr = n.p.child(W, "pPr");
      std::optional<std::int64_t> expected = outline_of(ppr);
      if (!expected) {
        const Element ps = ppr.child(W, "pStyle");
        if (ps) expected = styles.level(ps.get(W, "val").value_or(""));
      }
      if (!expected || *expected == n.level) continue;
      ++count;
      if (!dry_run && n.ilvl) n.ilvl.set(W, "val", std::to_string(*expected));
    }
  }
  if (!dry_run && count > 0) package.write_xml(DOCUMENT_PART, doc);
  params["_changed"] = count;
}

// ===================================================================
// Page margins
// ===================================================================

void set_page_margins(PackageContext& package, OJson& params) {
  const std::int64_t index = to_int(required_param(params, "section_index"));
  base::xml::Document doc = package.parse(DOCUMENT_PART);
  // Sections counted as everywhere in the engine (the recorded previous
  // properties of a tracked change are no section).
  const std::vector<Element> sections = section_list(doc.root());
  const auto count = static_cast<std::int64_t>(sections.size());
  if (index >= count) {
    throw IndexError("section_index " + std::to_string(index) + " 超出范围 (共 " + std::to_string(count) +
                     " 个 sectPr)");
  }
  const std::optional<Element> sectpr = element_at(sections, index);
  Element pgmar = ensure_child(*sectpr, "pgMar", ir::ooxml_format::SECTPR_SEQUENCE);
  for (std::string_view key : {"top", "bottom", "left", "right", "header", "footer"}) {
    const OJson* v = first_param(params, {key});
    if (v == nullptr) continue;
    pgmar.set(W, key, std::to_string(to_int(*v)));
  }
  package.write_xml(DOCUMENT_PART, doc);
}

}  // namespace

void register_driver_handlers(HandlerTable& table) {
  table.add("normalize_list_numbering", normalize_list_numbering);
  table.add("set_page_margins", set_page_margins);
}

// ===================================================================
// Driver
// ===================================================================

std::string brief_params(const OJson& params) {
  if (!params.is_object()) return {};
  std::string out;
  for (const auto& [key, value] : params.items()) {
    std::string v = value.is_string() ? value.get<std::string>() : base::py::str(value);
    if (value.is_string() && base::text::cp_len(v) > 30) v = base::text::cp_prefix(v, 27) + "...";
    if (!out.empty()) out += " ";
    out += key + "=" + v;
  }
  return out;
}

namespace detail {

void freeze_legacy_indexes(OJson& fix_plan, PackageContext& package) {
  bool any_index = false;
  for (const OJson& entry : fix_plan) {
    if (!entry.is_object()) continue;
    if (entry.contains("_captured") && !entry["_captured"].is_null()) return;
    const auto params = entry.find("params");
    if (params != entry.end() && params->is_object() && params->contains("para_index") &&
        !(*params)["para_index"].is_null()) {
      any_index = true;
    }
  }
  if (!any_index) return;
  base::xml::Document doc = package.parse(DOCUMENT_PART);
  const std::vector<Element> paragraphs = body_paragraphs(doc.root());
  const auto count = static_cast<std::int64_t>(paragraphs.size());
  for (OJson& entry : fix_plan) {
    if (!entry.is_object() || !entry.contains("params") || !entry["params"].is_object()) continue;
    const OJson& value = entry["params"].value("para_index", OJson());
    if (value.is_null() || value.is_boolean() || !(value.is_number() || value.is_string())) continue;
    const auto position = base::py::to_int(value);
    if (!position) continue;
    const std::int64_t at = *position < 0 ? *position + count : *position;
    if (at < 0 || at >= count) continue;
    entry["_captured"] = na::capture_resolved_paragraphs(doc.root(), {paragraphs[static_cast<std::size_t>(at)]});
  }
}

std::optional<std::int64_t> resolve_legacy_index(PackageContext& package, const OJson& captured) {
  base::xml::Document doc = package.parse(DOCUMENT_PART);
  const std::vector<Element> found = na::resolve_captured_paragraphs(doc.root(), captured);
  if (found.empty()) return std::nullopt;
  const std::vector<Element> paragraphs = body_paragraphs(doc.root());
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (paragraphs[i] == found.front()) return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

}  // namespace detail

std::vector<std::string> apply_fixes(OJson& fix_plan, const fs::path& target_path) {
  std::vector<std::string> lines;
  // 1-3. The run's own copy of the package; a package that cannot be read is
  // left alone.
  std::optional<PackageContext> package;
  try {
    package.emplace(PackageContext::load(target_path));
  } catch (const std::exception& e) {
    lines.push_back(std::string("[FAIL] 读取文档失败: ") + e.what() + " |suggestion: 文档可能损坏，请用 Word 另存后重试");
    return lines;
  }
  const auto write_back = [&] {
    try {
      package->write_back();
    } catch (const std::exception& e) {
      lines.push_back(std::string("[FAIL] 写回文档失败: ") + e.what() + " |suggestion: 磁盘空间不足或文件被占用");
    }
  };

  try {
    if (!fix_plan.is_array()) throw TypeError("fix_plan must be a list of steps");
    // 4. Positions refer to the document as it was before the first step.
    detail::freeze_legacy_indexes(fix_plan, *package);

    // 5. The steps.
    const HandlerTable& table = handlers();
    for (std::size_t i = 0; i < fix_plan.size(); ++i) {
      OJson& entry = fix_plan[i];
      if (!entry.is_object()) throw TypeError("fix_plan step " + std::to_string(i) + " is no record");
      const std::string tag = "#" + std::to_string(i) + "] ";
      const std::string action = entry.contains("action") && !entry["action"].is_null() ? to_text(entry["action"]) : "";
      OJson scratch = OJson::object();
      const bool own_params = entry.contains("params") && entry["params"].is_object();
      OJson& params = own_params ? entry["params"] : scratch;

      if (entry.contains("_captured") && !entry["_captured"].is_null()) {
        const std::optional<std::int64_t> position = detail::resolve_legacy_index(*package, entry["_captured"]);
        if (!position) {
          lines.push_back("[SKIP " + tag + action + " 目标段落不存在（锚点解析失败）");
          continue;
        }
        if (params.contains("para_index")) params["para_index"] = *position;
      }
      const Handler* handler = table.find(action);
      if (handler == nullptr) {
        lines.push_back("[SKIP " + tag + "未知 action: " + action);
        continue;
      }
      try {
        // An OK line means the step did its work: a target past the end of
        // its list is said as such instead of passing as done.
        if (const auto why = missing_target(*package, action, params)) {
          lines.push_back("[SKIP " + tag + action + " " + *why);
          continue;
        }
        run_step(*package, *handler, params);
        lines.push_back("[OK " + tag + action + " " + brief_params(params));
      } catch (const std::exception& e) {
        lines.push_back("[FAIL " + tag + action + ": " + error_kind(e) + ": " + e.what() +
                        " |suggestion: " + failure_suggestion(action, e));
      }
    }
  } catch (...) {
    // 6. The steps done so far stay done; the error goes to the caller.
    write_back();
    throw;
  }
  // 6-8. One write of the whole package.
  write_back();
  return lines;
}

}  // namespace vornel::engine::writer
