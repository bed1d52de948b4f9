#include "vornel/actions/catalog.hpp"

#include <algorithm>
#include <mutex>

#include "base/py.hpp"
#include "vornel/actions/new_actions_format.hpp"
#include "vornel/actions/new_actions_paragraph.hpp"
#include "vornel/engine/fixer.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::actions::catalog {

namespace {

NameSet writer_names_at(RiskLevel risk) {
  NameSet out;
  for (const auto& row : writer_rows()) {
    if (row.risk == risk) out.insert(row.name);
  }
  return out;
}

const std::vector<const std::vector<TableRow>*>& all_tables() {
  static const std::vector<const std::vector<TableRow>*> tables = {&new_action_rows(), &style_action_rows(),
                                                                  &list_action_rows(), &header_footer_action_rows()};
  return tables;
}

const TableRow* table_row(std::string_view name) {
  for (const auto* table : all_tables()) {
    for (const auto& row : *table) {
      if (name == row.name) return &row;
    }
  }
  return nullptr;
}

// "['a', 'b']" as Python prints a list of names.
std::string name_list(const std::vector<std::string>& names) {
  OJson list = OJson::array();
  for (const auto& n : names) list.push_back(n);
  return base::py::repr(list);
}

// A writer handler as a registry handler: runs in the writer's direct mode
// with a package context of its own. The step's own record is handed on, so
// keys the writer adds (such as "_changed") stay visible to the caller.
ActionHandler wrap_writer_handler(std::string action) {
  return [action](const std::filesystem::path& path, const registry::ActionParams& params) {
    // Callers hand their own mutable step record to registry handlers.
    auto& record = const_cast<registry::ActionParams&>(params);
    engine::writer::run_direct(path, action, record);
    return std::optional<registry::ActionResult>(OJson{{"ok", true}});
  };
}

// A fixer check as a registry verifier: false when it raises or reports an
// error finding. A check the fixer marks "unverified" does not refute the
// step; the fixer's own diagnosis still reports it as unverified.
ActionVerifier wrap_fixer_verifier(const engine::fixer::Verifier* verifier) {
  return [verifier](const std::filesystem::path& path, const registry::ActionParams& params) {
    try {
      engine::fixer::PartReader reader(path);
      const auto findings = (*verifier)(path, params, reader, 0);
      return std::none_of(findings.begin(), findings.end(),
                          [](const engine::fixer::FixerDiagnostic& d) { return d.severity == "error"; });
    } catch (...) {
      return false;
    }
  };
}

// One registration function per landed action module, called from the one
// list in bindings().
void bind_formatting_actions(Bindings& b) {
  b.bind(
      "set_doc_defaults",
      [](const std::filesystem::path& path, const registry::ActionParams& params) {
        return std::optional<registry::ActionResult>(new_actions::set_doc_defaults(path, params));
      },
      [](const std::filesystem::path& path, const registry::ActionParams& params) {
        return new_actions::verify_doc_defaults(path, params);
      });
  b.bind(
      "set_paragraph_format",
      [](const std::filesystem::path& path, const registry::ActionParams& params) {
        OJson record = params;
        return std::optional<registry::ActionResult>(new_actions::set_paragraph_format(path, record));
      },
      [](const std::filesystem::path& path, const registry::ActionParams& params) {
        return new_actions::verify_paragraph_format(path, params);
      });
}

void bind_writer_actions(Bindings& b) {
  const auto& table = engine::writer::handlers();
  for (const auto& name : table.names()) {
    const auto* verifier = engine::fixer::find_verifier(name);
    b.bind_writer(name, wrap_writer_handler(name), verifier ? wrap_fixer_verifier(verifier) : ActionVerifier{});
  }
}

using ModuleRegistration = void (*)(Bindings&);
const std::vector<ModuleRegistration>& module_registrations() {
  static const std::vector<ModuleRegistration> list = {
      &bind_writer_actions,
      &bind_formatting_actions,
  };
  return list;
}

registry::ActionSpec base_spec(const std::string& name) {
  registry::ActionSpec spec;
  spec.name = name;
  spec.version = 1;
  spec.scope = "document";
  spec.exposed_to_agent = AGENT_EXPOSED().count(name) > 0;
  spec.idempotent = true;
  spec.rollback_strategy = "restore_part";
  for (const auto& [action, text] : ACTION_DESCRIPTIONS()) {
    if (action == name) spec.description = text;
  }
  return spec;
}

}  // namespace

const NameSet& R1_ACTIONS() {
  static const NameSet s = writer_names_at(RiskLevel::R1);
  return s;
}
const NameSet& R2_ACTIONS() {
  static const NameSet s = writer_names_at(RiskLevel::R2);
  return s;
}
const NameSet& R3_ACTIONS() {
  static const NameSet s = writer_names_at(RiskLevel::R3);
  return s;
}

const OJson& SELECTOR_SCHEMA() {
  static const OJson schema = [] {
    OJson s = OJson::object();
    s["type"] = "object";
    s["description"] = "段落定位器：semantic_role / node_id / text_hash / paragraph_index 至少给一个";
    OJson p = OJson::object();
    p["semantic_role"] = {{"type", "string"}, {"description", "语义角色，如 body / heading1 / appendix_heading / refs_heading"}};
    p["occurrence"] = {{"type", "integer"}, {"description", "同角色里的第几个（0 基），缺省=全部"}};
    p["node_id"] = {{"type", "string"}, {"description", "稳定节点 ID（inspect_document 输出）"}};
    p["text_hash"] = {{"type", "string"}, {"description", "规范化文本 hash（inspect_document 输出）"}};
    p["paragraph_index"] = {{"type", "integer"}, {"description", "正文第 N 段（0 基，与 inspect_document 的段落编号同口径）"}};
    s["properties"] = std::move(p);
    return s;
  }();
  return schema;
}

const std::map<std::string, OJson, std::less<>>& PARAMS_SCHEMAS() {
  static const std::map<std::string, OJson, std::less<>> schemas = [] {
    OJson props = OJson::object();
    props["jc"] = {{"type", "string"}, {"enum", {"left", "center", "right", "both"}}};
    props["keep_next"] = {{"type", "boolean"}};
    props["keep_lines"] = {{"type", "boolean"}};
    props["page_break_before"] = {{"type", "boolean"}, {"description", "false = 清除段前分页"}};
    props["line"] = {{"type", "integer"}};
    props["line_spacing"] = {{"type", "number"}, {"description", "倍数行距"}};
    props["ind_first_line"] = {{"type", "integer"}};
    props["font_east_asia"] = {{"type", "string"}};
    props["font_ascii"] = {{"type", "string"}};
    props["font_size_pt"] = {{"type", "number"}};
    props["bold"] = {{"type", "boolean"}};
    OJson properties = OJson::object();
    properties["type"] = "object";
    properties["description"] = "要写入的段落属性（只写需要改的 key）";
    properties["properties"] = std::move(props);
    OJson schema = OJson::object();
    schema["type"] = "object";
    schema["properties"] = {{"selector", SELECTOR_SCHEMA()}, {"properties", std::move(properties)}};
    schema["required"] = {"selector"};
    return std::map<std::string, OJson, std::less<>>{{"set_paragraph_format", std::move(schema)}};
  }();
  return schemas;
}

const std::map<std::string, RiskLevel, std::less<>>& RISK_MAP() {
  static const std::map<std::string, RiskLevel, std::less<>> map = [] {
    std::map<std::string, RiskLevel, std::less<>> m;
    for (const auto& row : writer_rows()) m[row.name] = row.risk;
    for (const auto* table : all_tables()) {
      for (const auto& row : *table) m[row.name] = row.risk;
    }
    return m;
  }();
  return map;
}

const std::vector<std::string>& FIXED_RULES() {
  static const std::vector<std::string> rules = {
      "图文排版标准流程：① set_images_inline → ② extract_textbox_captions → ③ set_paragraph_alignment + protect_image_para。",
      "务必先 inspect_document 拿到真实数据再调用。"};
  return rules;
}

// ---- bindings ----------------------------------------------------------------

void Bindings::bind_writer(std::string_view action, ActionHandler handler, ActionVerifier verifier) {
  writer_[std::string(action)] = Bound{std::move(handler), std::move(verifier)};
}

void Bindings::bind(std::string_view action, ActionHandler handler, ActionVerifier verifier) {
  if (!table_row(action)) throw CatalogError("no action table names " + std::string(action));
  if (table_.count(action)) throw CatalogError("action bound twice: " + std::string(action));
  table_[std::string(action)] = Bound{std::move(handler), std::move(verifier)};
}

const Bindings::Bound* Bindings::writer(std::string_view action) const {
  auto it = writer_.find(action);
  return it == writer_.end() ? nullptr : &it->second;
}

const Bindings::Bound* Bindings::table(std::string_view action) const {
  auto it = table_.find(action);
  return it == table_.end() ? nullptr : &it->second;
}

std::vector<std::string> Bindings::writer_names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : writer_) out.push_back(name);
  return out;
}

const Bindings& bindings() {
  static const Bindings b = [] {
    Bindings out;
    for (auto fn : module_registrations()) fn(out);
    return out;
  }();
  return b;
}

// ---- registry build ------------------------------------------------------------

std::string detail::category_of(std::string_view a) {
  auto has = [&](std::string_view s) { return a.find(s) != std::string_view::npos; };
  if (a.rfind("set_tbl", 0) == 0 || a.rfind("normalize_tbl", 0) == 0) return "table";
  if (has("header") || has("footer") || has("page_number") || has("sectpr")) return "section";
  if (has("toc")) return "toc";
  if (has("image") || has("ole")) return "image";
  if (has("list") || has("numbering")) return "list";
  return "paragraph";
}

ActionRegistry build_catalog_registry() { return build_catalog_registry(bindings()); }

ActionRegistry build_catalog_registry(const Bindings& b) {
  ActionRegistry reg;
  std::vector<std::string> unclassified;
  for (const auto& name : b.writer_names()) {
    auto risk = RISK_MAP().find(name);
    if (risk == RISK_MAP().end()) {
      unclassified.push_back(name);
      continue;
    }
    const auto* bound = b.writer(name);
    registry::ActionSpec spec = base_spec(name);
    spec.category = detail::category_of(name);
    spec.risk = risk->second;
    if (bound->verifier) spec.verifier = name;
    spec.content_change = CONTENT_CHANGE_ACTIONS().count(name) > 0;
    if (auto s = PARAMS_SCHEMAS().find(name); s != PARAMS_SCHEMAS().end()) spec.params_schema = s->second;
    reg.register_action(std::move(spec), bound->handler, bound->verifier);
  }
  // A subsystem's actions land together: one bound action means all are.
  std::map<int, std::vector<std::string>> bound_by_subsystem, unbound_by_subsystem;
  for (const auto* table : all_tables()) {
    const bool first_table = table == &new_action_rows();
    for (const auto& row : *table) {
      const auto* bound = b.table(row.name);
      (bound ? bound_by_subsystem : unbound_by_subsystem)[row.subsystem].push_back(row.name);
      if (!bound) continue;
      registry::ActionSpec spec = base_spec(row.name);
      spec.category = row.category;
      spec.risk = row.risk;
      spec.verifier = std::string(row.name);
      if (first_table) {
        spec.content_change = CONTENT_CHANGE_ACTIONS().count(row.name) > 0;
        if (auto s = PARAMS_SCHEMAS().find(row.name); s != PARAMS_SCHEMAS().end()) spec.params_schema = s->second;
      }
      reg.register_action(std::move(spec), bound->handler, bound->verifier);
    }
  }
  for (const auto& [subsystem, names] : bound_by_subsystem) {
    auto missing = unbound_by_subsystem.find(subsystem);
    if (missing != unbound_by_subsystem.end()) {
      throw CatalogError("action module of subsystem " + std::to_string(subsystem) + " binds " + names.front() +
                         " but not " + name_list(missing->second));
    }
  }
  if (!unclassified.empty()) {
    throw CatalogError("actions without risk classification (update catalog): " + name_list(unclassified));
  }
  return reg;
}

std::vector<std::pair<std::string, int>> unbound_actions() { return unbound_actions(bindings()); }

std::vector<std::pair<std::string, int>> unbound_actions(const Bindings& b) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& row : writer_rows()) {
    if (!b.writer(row.name)) out.emplace_back(row.name, row.subsystem);
  }
  for (const auto* table : all_tables()) {
    for (const auto& row : *table) {
      if (!b.table(row.name)) out.emplace_back(row.name, row.subsystem);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

OJson catalog_consistency_report() { return catalog_consistency_report(bindings()); }

OJson catalog_consistency_report(const Bindings& b) {
  const ActionRegistry reg = build_catalog_registry(b);
  const auto report = reg.consistency_report();
  OJson out = OJson::object();
  out["total"] = reg.all().size();
  out["exposed"] = reg.exposed().size();
  out["consistent"] = report.consistent();
  out["missing_handler"] = report.missing_handler;
  out["missing_verifier"] = report.missing_verifier;
  OJson unbound = OJson::array();
  for (const auto& [name, subsystem] : unbound_actions(b)) unbound.push_back({{"action", name}, {"subsystem", subsystem}});
  out["unbound"] = std::move(unbound);
  return out;
}

// ---- the operation tool --------------------------------------------------------

std::string build_apply_operations_description(const ActionRegistry* reg) {
  ActionRegistry own;
  if (!reg) {
    own = build_catalog_registry();
    reg = &own;
  }
  std::string text = "描述: 在当前文档上执行一组 OOXML 精细排版操作（无需规范模板）。常用 action：";
  for (const auto& spec : reg->exposed()) {
    text += "\n- ";
    text += spec.description.empty()
                ? spec.name + " {...}：" + spec.name + "（参数说明待补充——联系开发补全 ACTION_DESCRIPTIONS）"
                : spec.description;
  }
  for (const auto& rule : FIXED_RULES()) text += "\n" + rule;
  return text;
}

OJson build_apply_operations_schema(const ActionRegistry* reg) {
  ActionRegistry own;
  if (!reg) {
    own = build_catalog_registry();
    reg = &own;
  }
  OJson branches = OJson::array();
  for (const auto& spec : reg->exposed()) {
    OJson branch = OJson::object();
    branch["type"] = "object";
    OJson props = OJson::object();
    props["action"] = {{"type", "string"}, {"enum", {spec.name}}};
    const bool has_schema = spec.params_schema && !spec.params_schema->empty();
    props["params"] = has_schema ? *spec.params_schema : OJson{{"type", "object"}, {"properties", OJson::object()}};
    branch["properties"] = std::move(props);
    branch["required"] = {"action", "params"};
    branches.push_back(std::move(branch));
  }
  OJson operations = OJson::object();
  operations["type"] = "array";
  operations["description"] = "操作列表，每项 {action, params}";
  operations["items"] = {{"anyOf", std::move(branches)}};
  OJson schema = OJson::object();
  schema["type"] = "object";
  schema["properties"] = {{"operations", std::move(operations)}};
  schema["required"] = {"operations"};
  return schema;
}

}  // namespace vornel::actions::catalog
