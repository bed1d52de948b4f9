#include "vornel/engine/fixer.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/py.hpp"
#include "base/zip.hpp"
#include "vornel/actions/new_actions.hpp"

namespace vornel::engine::fixer {

// ===================================================================
// Findings
// ===================================================================

std::string FixerDiagnostic::text() const {
  return "[" + severity + "] #" + std::to_string(action_index) + " " + code + ": " + detail;
}

OJson FixerDiagnostic::to_dict() const {
  OJson out = OJson::object();
  out["code"] = code;
  out["action_index"] = action_index;
  out["severity"] = severity;
  out["detail"] = detail;
  out["expected"] = expected.value_or(OJson());
  out["actual"] = actual.value_or(OJson());
  out["suggestion"] = suggestion;
  return out;
}

StepOutcome step_outcome(const std::vector<FixerDiagnostic>& findings) {
  if (findings.empty()) return StepOutcome::verified;
  auto has = [&](std::string_view severity) {
    return std::any_of(findings.begin(), findings.end(), [&](const auto& f) { return f.severity == severity; });
  };
  if (has(ERROR)) return StepOutcome::failed;
  if (has(UNVERIFIED)) return StepOutcome::unverified;
  return StepOutcome::noted;
}

bool step_passed(const std::vector<FixerDiagnostic>& findings) {
  const StepOutcome outcome = step_outcome(findings);
  return outcome == StepOutcome::verified || outcome == StepOutcome::noted;
}

// ===================================================================
// Part reader
// ===================================================================

PartReader::PartReader(fs::path path) : path_(std::move(path)) {}

Element PartReader::operator()(std::string_view name) {
  if (auto it = cache_.find(name); it != cache_.end()) return it->second.root();
  const auto archive = base::zip::Archive::open(path_);
  const std::string bytes = archive.read_required(name);
  ++reads_;
  auto doc = base::xml::Document::parse(bytes, name);
  return cache_.emplace(std::string(name), std::move(doc)).first->second.root();
}

// ===================================================================
// Registry
// ===================================================================

namespace {

// Actions whose effect no check can confirm from the package: they report
// that plainly instead of passing unseen.
constexpr std::array<std::string_view, 19> UNCHECKED_ACTIONS = {
    "set_page_number_type",       "add_footer_reference", "set_toc_entry_styles", "ensure_toc_tabs",
    "format_paragraph",           "strip_style_numbering", "convert_ole_to_image", "clean_heading_text",
    "normalize_image_paragraphs", "set_code_block_style",  "insert_toc",           "set_tbl_font",
    "set_tbl_body_font",          "set_tbl_header_font",   "normalize_cjk_spacing", "set_images_inline",
    "set_paragraph_alignment",    "extract_textbox_captions", "protect_image_para"};

Verifier unchecked(std::string_view action) {
  const std::string name(action);
  return [name](const fs::path&, const OJson&, PartReader&, std::int64_t idx) {
    return detail::Findings{detail::finding(NOT_VERIFIED, idx, UNVERIFIED, name + " 已执行，但没有可核实其效果的检查",
                                            "该步骤的结果未经验证。如需确认，请在 Word 中检查 " + name +
                                                " 的效果。")};
  };
}

VerifierTable build_table() {
  VerifierTable table;
  for (auto name : VERIFIER_NAMES) table.emplace_back(std::string(name), Verifier());
  for (auto name : UNCHECKED_ACTIONS) {
    for (auto& [key, verifier] : table) {
      if (key == name) verifier = unchecked(name);
    }
  }
  detail::register_header_verifiers(table);
  detail::register_style_verifiers(table);
  detail::register_table_verifiers(table);
  // A name no family filled stays out of the table.
  std::erase_if(table, [](const auto& entry) { return !entry.second; });
  return table;
}

std::string registered_list() {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, verifier] : verifiers()) {
    if (!first) out += ", ";
    out += "'" + name + "'";
    first = false;
  }
  return out + "]";
}

}  // namespace

const VerifierTable& verifiers() {
  static const VerifierTable table = build_table();
  return table;
}

const Verifier* find_verifier(std::string_view action) {
  for (const auto& [name, verifier] : verifiers()) {
    if (name == action) return &verifier;
  }
  return nullptr;
}

// ===================================================================
// Diagnosis
// ===================================================================

std::vector<FixerDiagnostic> diagnose(const OJson& fix_plan, const fs::path& target_path) {
  if (!fix_plan.is_array()) throw std::invalid_argument("fix plan is not a list: " + base::py::repr(fix_plan));
  std::vector<FixerDiagnostic> out;
  PartReader get_xml(target_path);
  const OJson empty = OJson::object();
  std::int64_t idx = -1;
  for (const OJson& entry : fix_plan) {
    ++idx;
    if (!entry.is_object()) throw std::invalid_argument("fix plan entry is not a record: " + base::py::repr(entry));
    const OJson action_value = entry.value("action", OJson(""));
    const std::string action = action_value.is_string() ? action_value.get<std::string>() : detail::shown(action_value);
    auto params_it = entry.find("params");
    const OJson& params = params_it == entry.end() ? empty : *params_it;
    const Verifier* verifier = find_verifier(action);
    if (verifier == nullptr) {
      out.push_back(detail::finding("UNKNOWN_ACTION", idx, WARNING, "未知 action 类型: " + action + "，无法验证",
                                    "请检查 action 拼写是否正确，或确认该 action 已注册对应的 verifier。当前支持的 actions: " +
                                        registered_list()));
      continue;
    }
    try {
      auto found = (*verifier)(target_path, params, get_xml, idx);
      out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    } catch (const std::exception& e) {
      const std::string message = e.what();
      out.push_back(detail::finding("VERIFY_ERROR", idx, ERROR, "验证异常: " + message,
                                    "验证器内部错误。请检查目标文档是否被损坏，或 action #" + std::to_string(idx) +
                                        " 的参数是否合理。原始错误: " + message));
    }
  }
  return out;
}

OJson summary(const std::vector<FixerDiagnostic>& diagnostics) {
  OJson by_code = OJson::object();
  OJson by_severity = OJson{{"error", 0}, {"warning", 0}, {"info", 0}};
  for (const auto& d : diagnostics) {
    by_code[d.code] = by_code.value(d.code, 0) + 1;
    by_severity[d.severity] = by_severity.value(d.severity, 0) + 1;
  }
  OJson out = OJson::object();
  out["total"] = diagnostics.size();
  out["passed"] = diagnostics.empty();
  out["by_code"] = std::move(by_code);
  out["by_severity"] = std::move(by_severity);
  return out;
}

std::string read_text(Element element) { return actions::new_actions::text_of(element); }

// ===================================================================
// Shared helpers
// ===================================================================

namespace detail {

FixerDiagnostic finding(std::string_view code, std::int64_t idx, std::string_view severity, std::string detail_text,
                        std::string suggestion) {
  FixerDiagnostic d;
  d.code = std::string(code);
  d.action_index = idx;
  d.severity = std::string(severity);
  d.detail = std::move(detail_text);
  d.suggestion = std::move(suggestion);
  return d;
}

std::string shown(const OJson& value) { return base::py::str(value); }
std::string shown(const std::optional<std::string>& value) { return value ? *value : std::string("None"); }

std::vector<Element> sections(Element document_root) {
  try {
    return actions::new_actions::sectpr_by_index(document_root, -1);
  } catch (const actions::new_actions::InvalidArgumentError&) {
    return {};  // a document without section properties
  }
}

const OJson* set_param(const OJson& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(key));
  if (it == params.end() || !base::py::truthy(*it)) return nullptr;
  return &*it;
}

const OJson* given_param(const OJson& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(key));
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

OJson value_of(const OJson& params, std::string_view key) {
  if (!params.is_object()) return OJson();
  auto it = params.find(std::string(key));
  return it == params.end() ? OJson() : *it;
}

const OJson& required(const OJson& params, std::string_view key) {
  if (!params.is_object() || !params.contains(std::string(key))) {
    throw std::invalid_argument("'" + std::string(key) + "'");
  }
  return params[std::string(key)];
}

void put(VerifierTable& table, std::string_view action, Verifier verifier) {
  for (auto& [name, slot] : table) {
    if (name == action) slot = std::move(verifier);
  }
}

}  // namespace detail

}  // namespace vornel::engine::fixer
