#include "vornel/learning/diff.hpp"

#include <map>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/ir/analyzer.hpp"

namespace vornel::learning::diff {

namespace {

using ir::models::DocumentIR;
using ir::models::ParagraphNode;

// Keys in first-seen order, the value of the last occurrence.
template <class T>
struct Index {
  std::vector<std::string> order;
  std::map<std::string, const T*> by_key;
  void put(const std::string& key, const T* value) {
    if (!by_key.contains(key)) order.push_back(key);
    by_key[key] = value;
  }
  const T* find(const std::string& key) const {
    const auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : it->second;
  }
};

// Field -> [before, after] for every field whose values differ.
OJson property_changes(const ir::models::FormatProperties& a, const ir::models::FormatProperties& b) {
  const OJson pa = a.to_json();
  const OJson pb = b.to_json();
  OJson out = OJson::object();
  for (const ir::models::FormatField& field : ir::models::FormatProperties::fields()) {
    const std::string name(field.name);
    const OJson va = pa.contains(name) ? pa[name] : OJson();
    const OJson vb = pb.contains(name) ? pb[name] : OJson();
    if (va.is_null() && vb.is_null()) continue;
    if (base::py::equal(va, vb)) continue;
    out[name] = OJson::array({va, vb});
  }
  return out;
}

std::string role_key(const ParagraphNode& p) { return p.semantic_role ? "r:" + *p.semantic_role : "none"; }

OJson opt_text(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(); }

}  // namespace

OJson DiffReport::to_dict() const {
  OJson paras = OJson::array();
  for (const ParagraphDiff& p : paragraphs) {
    OJson d = OJson::object();
    d["node_id"] = p.node_id;
    d["role"] = opt_text(p.role);
    d["text"] = base::text::cp_prefix(p.text, 40);
    d["text_changed"] = p.text_changed;
    d["property_changes"] = p.property_changes;
    paras.push_back(std::move(d));
  }
  OJson out = OJson::object();
  out["source"] = source;
  out["target"] = target;
  out["paragraphs"] = std::move(paras);
  out["style_changes"] = style_changes;
  out["list_changes"] = list_changes;
  out["text_change_count"] = text_change_count;
  out["property_change_count"] = property_change_count;
  return out;
}

namespace detail {

std::vector<ParagraphDiff> diff_paragraphs(const DocumentIR& before, const DocumentIR& after) {
  Index<ParagraphNode> src_ids;
  Index<ParagraphNode> dst_ids;
  std::map<std::string, std::vector<const ParagraphNode*>> src_roles;
  std::map<std::string, std::vector<const ParagraphNode*>> dst_roles;
  std::map<const ParagraphNode*, std::size_t> src_position;
  for (const ParagraphNode& p : before.paragraphs) {
    src_ids.put(p.node_id, &p);
    auto& group = src_roles[role_key(p)];
    src_position[&p] = group.size();
    group.push_back(&p);
  }
  for (const ParagraphNode& p : after.paragraphs) {
    dst_ids.put(p.node_id, &p);
    dst_roles[role_key(p)].push_back(&p);
  }
  std::vector<ParagraphDiff> out;
  for (const std::string& id : src_ids.order) {
    const ParagraphNode* src = src_ids.find(id);
    const ParagraphNode* dst = dst_ids.find(id);
    if (dst == nullptr) {
      // Without the same id, the paragraph at the same place among its role.
      const auto group = dst_roles.find(role_key(*src));
      const std::size_t k = src_position[src];
      if (group != dst_roles.end() && group->second.size() > k) dst = group->second[k];
    }
    if (dst == nullptr) continue;
    ParagraphDiff d{src->node_id, src->semantic_role, src->text};
    d.text_changed = src->text != dst->text;
    d.property_changes = property_changes(src->direct_format, dst->direct_format);
    if (d.text_changed || !d.property_changes.empty()) out.push_back(std::move(d));
  }
  return out;
}

void diff_styles_and_lists(const DocumentIR& before, const DocumentIR& after, DiffReport& report) {
  Index<ir::models::StyleNode> src_styles;
  Index<ir::models::StyleNode> dst_styles;
  for (const auto& s : before.styles) src_styles.put(s.style_id, &s);
  for (const auto& s : after.styles) dst_styles.put(s.style_id, &s);
  for (const std::string& id : src_styles.order) {
    const auto* dst = dst_styles.find(id);
    if (dst == nullptr) {
      report.style_changes.push_back({{"style_id", id}, {"changes", {{"__deleted__", OJson::array({true, nullptr})}}}});
      continue;
    }
    OJson changes = property_changes(src_styles.find(id)->style_format, dst->style_format);
    if (!changes.empty()) report.style_changes.push_back({{"style_id", id}, {"changes", std::move(changes)}});
  }
  for (const std::string& id : dst_styles.order) {
    if (src_styles.find(id) != nullptr) continue;
    report.style_changes.push_back({{"style_id", id}, {"changes", {{"__created__", OJson::array({nullptr, true})}}}});
  }

  const auto level_index = [](const DocumentIR& ir) {
    Index<ir::models::ListLevelNode> index;
    for (const auto& def : ir.numbering) {
      const std::string aid = std::to_string(def.abstract_num_id.value_or(-1));
      for (const auto& level : def.levels) index.put(aid + ":" + std::to_string(level.level), &level);
    }
    return index;
  };
  const auto src_levels = level_index(before);
  const auto dst_levels = level_index(after);
  for (const std::string& key : src_levels.order) {
    const auto* a = src_levels.find(key);
    const auto* b = dst_levels.find(key);
    if (b == nullptr || (a->num_fmt == b->num_fmt && a->lvl_text == b->lvl_text)) continue;
    OJson entry = OJson::object();
    entry["level"] = key;
    entry["num_fmt"] = OJson::array({opt_text(a->num_fmt), opt_text(b->num_fmt)});
    entry["lvl_text"] = OJson::array({opt_text(a->lvl_text), opt_text(b->lvl_text)});
    report.list_changes.push_back(std::move(entry));
  }
}

}  // namespace detail

DiffReport render_diff_preview(const fs::path& source_docx, const fs::path& target_docx) {
  const DocumentIR before = ir::analyzer::analyze_document(source_docx);
  const DocumentIR after = ir::analyzer::analyze_document(target_docx);
  DiffReport report{source_docx.string(), target_docx.string()};
  report.paragraphs = detail::diff_paragraphs(before, after);
  detail::diff_styles_and_lists(before, after, report);
  for (const ParagraphDiff& p : report.paragraphs) {
    if (p.text_changed) ++report.text_change_count;
    report.property_change_count += static_cast<std::int64_t>(p.property_changes.size());
  }
  return report;
}

}  // namespace vornel::learning::diff
