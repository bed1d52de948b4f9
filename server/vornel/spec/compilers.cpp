#include "vornel/spec/compilers.hpp"

#include <iostream>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/spec/annotations.hpp"
#include "vornel/spec/decompiler.hpp"
#include "vornel/spec/packs.hpp"
#include "vornel/suggest/proposals.hpp"

namespace vornel::spec::compilers {

namespace {

// A pack file is a few dozen rules; anything larger is not a pack.
constexpr std::uint64_t MAX_PACK_BYTES = 16u << 20;

constexpr std::string_view BUILT_IN = "built_in_spec";

// One problem the compile leaves open, also written to the log so a partly
// merged spec shows where someone looks.
void unresolved(CompilationResult& result, std::string detail) {
  std::clog << "[spec_compiler] " << detail << '\n';
  result.unresolved.push_back(OJson{{"detail", std::move(detail)}});
}

std::string allowed_list() {
  std::string out = "[";
  for (std::size_t i = 0; i < ALLOWED_SOURCES.size(); ++i) {
    if (i) out += ", ";
    out += "'" + std::string(ALLOWED_SOURCES[i]) + "'";
  }
  return out + "]";
}

// A text field of a pack rule: the default when absent, the text itself
// when present.
std::string pack_text(const OJson& item, const char* key, std::string_view fallback, const std::string& where) {
  auto it = item.find(key);
  if (it == item.end()) return std::string(fallback);
  if (!it->is_string()) throw PackFormatError(where + ": '" + key + "' is not a text");
  return it->get<std::string>();
}

// Template annotations, one guarded step: a failure keeps the spec as it
// stands and is reported.
void merge_annotations(CompilationResult& result, std::string_view source, const CompilerServices& services) {
  if (!result.spec) return;
  try {
    if (!services.extract_annotations || !services.merge_annotations || !services.annotation_summary) {
      throw ServiceUnavailableError("annotation reader not available");
    }
    const OJson annotations = services.extract_annotations(std::string(source));
    if (!annotations.is_array() || annotations.empty()) return;
    OJson applied = services.merge_annotations(*result.spec, annotations);
    OJson& structure = result.spec->structure;
    if (!structure.is_object()) structure = OJson::object();
    structure["annotation_summary"] = services.annotation_summary(annotations);
    structure["annotation_applied"] = std::move(applied);
  } catch (const std::exception& e) {
    unresolved(result, std::string("template annotations not merged: ") + e.what());
  }
}

// The user's override rules, last, for every source: an override replaces
// the compiled rule of its id whatever the source said.
void merge_overrides(CompilationResult& result, const CompilerServices& services) {
  if (!result.spec) return;
  try {
    if (!services.merge_spec_overrides) throw ServiceUnavailableError("override merger not available");
    std::vector<std::string> problems;
    (void)services.merge_spec_overrides(&*result.spec, &problems);
    for (auto& problem : problems) unresolved(result, std::move(problem));
  } catch (const std::exception& e) {
    unresolved(result, std::string("user overrides not merged: ") + e.what());
  }
}

}  // namespace

OJson CompilationResult::to_dict() const {
  OJson out = OJson::object();
  out["spec_id"] = spec ? OJson(spec->spec_id) : OJson(nullptr);
  out["spec_version"] = spec ? OJson(spec->schema_version) : OJson(nullptr);
  out["rule_count"] = rule_count;
  out["conflicts"] = conflicts;
  out["unresolved"] = unresolved;
  out["provenance_summary"] = provenance_summary;
  return out;
}

const CompilerServices& default_services() {
  static const CompilerServices services = [] {
    CompilerServices s;
    s.decompile_template = [](const fs::path& path, const std::string& domain) {
      return decompiler::decompile_template(path, domain);
    };
    s.extract_annotations = [](const std::string& path) {
      OJson out = OJson::array();
      for (const auto& a : annotations::extract_annotations(path)) out.push_back(a.to_json());
      return out;
    };
    s.merge_annotations = [](models::FormatSpec& spec, const OJson& list) {
      std::vector<annotations::Annotation> items;
      for (const auto& j : list) items.push_back(annotations::Annotation::from_json(j));
      return annotations::merge_annotations(spec, items);
    };
    s.annotation_summary = [](const OJson& list) {
      std::vector<annotations::Annotation> items;
      for (const auto& j : list) items.push_back(annotations::Annotation::from_json(j));
      return annotations::annotation_summary(items);
    };
    s.merge_spec_overrides = [](models::FormatSpec* spec, std::vector<std::string>* problems) {
      return suggest::proposals::merge_spec_overrides(spec, problems);
    };
    return s;
  }();
  return services;
}

fs::path resolve_built_in_spec(std::string_view path_or_id, bool allow_path) {
  return detail::resolve_in(packs::PACKS_DIR(), path_or_id, allow_path);
}

CompilationResult compile_format_spec(std::string_view source_type, std::string_view source_path_or_id,
                                      std::string_view domain, const CompileOptions& options) {
  // 1. One source of truth; checked before anything else is looked at.
  if (options.secondary_source) {
    throw SpecSourceConflictError("spec source mutual exclusion violated: primary=" + std::string(source_type) +
                                  ", secondary=" + *options.secondary_source);
  }
  // 2. A known source type.
  bool known = false;
  for (auto allowed : ALLOWED_SOURCES) known = known || allowed == source_type;
  if (!known) {
    throw UnknownSourceTypeError("unknown source_type: " + std::string(source_type) + " (allowed: " + allowed_list() +
                                 ")");
  }
  const CompilerServices& services = options.services ? *options.services : default_services();

  // 3. The source's own road.
  CompilationResult result;
  if (source_type == BUILT_IN) {
    result = detail::compile_built_in_file(resolve_built_in_spec(source_path_or_id, options.allow_pack_path), domain);
  } else {
    result = detail::compile_docx(source_type, fs::path(std::string(source_path_or_id)), domain, options.strict,
                                  services);
    // 4. The template author's written instructions.
    merge_annotations(result, source_path_or_id, services);
  }
  // 5. The user's overrides, last.
  merge_overrides(result, services);
  return result;
}

namespace detail {

fs::path resolve_in(const fs::path& packs_dir, std::string_view path_or_id, bool allow_path) {
  const std::string source(path_or_id);
  std::error_code ec;
  if (allow_path && !source.empty() && fs::exists(source, ec)) return fs::path(source);
  // An id names a file inside the pack folder and nothing else: no
  // separators, no "..", no absolute path can come through it.
  if (packs::is_builtin_pack_id(source)) {
    for (const char* suffix : {".json", "_pack.json"}) {
      fs::path candidate = packs_dir / (source + suffix);
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  throw SpecNotFoundError("built-in spec not found: " + source);
}

models::FormatRule rule_from_pack(const OJson& item, std::size_t index) {
  const std::string where = "rule " + std::to_string(index);
  if (!item.is_object()) throw PackFormatError(where + " is not an object");
  auto id = item.find("rule_id");
  if (id == item.end()) throw PackFormatError(where + ": missing key 'rule_id'");
  if (!id->is_string()) throw PackFormatError(where + ": 'rule_id' is not a text");

  models::FormatRule rule;
  rule.rule_id = id->get<std::string>();
  const std::string at = "rule " + base::py::repr_str(rule.rule_id);
  for (const char* key : {"selector", "expected"}) {
    auto it = item.find(key);
    if (it == item.end()) continue;
    if (!it->is_object()) throw PackFormatError(at + ": '" + key + "' is not a mapping");
    (std::string_view(key) == "selector" ? rule.selector : rule.expected) = *it;
  }
  rule.severity = pack_text(item, "severity", "error", at);
  if (auto it = item.find("auto_fix"); it != item.end()) {
    if (!it->is_boolean()) throw PackFormatError(at + ": 'auto_fix' is not true or false");
    rule.auto_fix = it->get<bool>();
  }
  rule.fix_strategy = pack_text(item, "fix_strategy", "direct", at);
  rule.risk_ceiling = pack_text(item, "risk_ceiling", "R2", at);
  if (auto it = item.find("confidence"); it != item.end()) {
    if (!it->is_number()) throw PackFormatError(at + ": 'confidence' is not a number");
    rule.confidence = it->get<double>();
  }

  // Every pack rule carries its evidence; a pack states what users confirmed.
  OJson provenance = OJson::object();
  if (auto it = item.find("provenance"); it != item.end()) {
    if (!it->is_object()) throw PackFormatError(at + ": 'provenance' is not an object");
    provenance = *it;
  }
  models::SpecProvenance prov;
  prov.source = pack_text(provenance, "source", "user_confirmed", at + " provenance");
  prov.detail = pack_text(provenance, "detail", "", at + " provenance");
  if (auto it = provenance.find("artifact_id"); it != provenance.end() && !it->is_null()) {
    if (!it->is_string()) throw PackFormatError(at + ": provenance 'artifact_id' is not a text");
    prov.artifact_id = it->get<std::string>();
  }
  rule.provenance = std::move(prov);
  return rule;
}

CompilationResult compile_built_in_file(const fs::path& pack_file, std::string_view domain) {
  std::string text;
  try {
    text = base::files::read_file(pack_file, MAX_PACK_BYTES);
  } catch (const base::files::FileError& e) {
    throw PackFormatError(e.what());
  }
  if (!base::text::is_valid_utf8(text)) throw PackFormatError(pack_file.string() + ": not UTF-8");
  OJson pack;
  try {
    // A byte-order mark is refused: pack files are written without one.
    pack = base::json::parse(text);
  } catch (const base::json::JsonError& e) {
    throw PackFormatError(pack_file.string() + ": " + e.what());
  }
  if (!pack.is_object()) throw PackFormatError(pack_file.string() + ": top level is not an object");

  const std::string stem = pack_file.stem().string();
  models::FormatSpec spec;
  // The caller's domain, never the pack's own: one pack may serve several.
  spec.spec_id = "spec:" + std::string(domain) + "-" + stem;
  spec.name = stem;
  if (auto it = pack.find("name"); it != pack.end() && it->is_string()) spec.name = it->get<std::string>();
  spec.domain = std::string(domain);
  spec.source_type = std::string(BUILT_IN);
  spec.source_artifact_id = pack_file.string();
  if (auto it = pack.find("rules"); it != pack.end()) {
    if (!it->is_array()) throw PackFormatError(pack_file.string() + ": 'rules' is not a list");
    for (std::size_t i = 0; i < it->size(); ++i) spec.rules.push_back(rule_from_pack((*it)[i], i));
  }

  CompilationResult result;
  result.rule_count = static_cast<std::int64_t>(spec.rules.size());
  result.spec = std::move(spec);
  return result;
}

std::string rule_kind(const models::FormatRule& rule) {
  const OJson& selector = rule.selector;
  if (!selector.is_object()) return "other";
  if (selector.contains("cover_anchor")) return "cover_anchor";
  for (const char* key : {"scope", "semantic_role"}) {
    auto it = selector.find(key);
    if (it != selector.end() && base::py::truthy(*it)) return it->is_string() ? it->get<std::string>() : base::py::str(*it);
  }
  return "other";
}

CompilationResult compile_docx(std::string_view source_type, const fs::path& path, std::string_view domain,
                               bool strict, const CompilerServices& services) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw SpecNotFoundError("docx not found: " + path.string());
  if (!services.decompile_template) {
    throw ServiceUnavailableError("template decompiler (decompile_template) not available: cannot compile " +
                                  std::string(source_type) + " from " + path.string());
  }
  // Both .docx source types take this road; the decompiler stamps the spec
  // "uploaded_template_docx" whichever was asked for.
  CompilationResult result;
  result.spec = services.decompile_template(path, std::string(domain));
  for (const auto& rule : result.spec->rules) {
    const std::string kind = rule_kind(rule);
    auto& count = result.provenance_summary[kind];
    count = count.is_number() ? count.get<std::int64_t>() + 1 : 1;
  }
  result.rule_count = static_cast<std::int64_t>(result.spec->rules.size());
  if (strict && result.spec->rules.empty()) unresolved(result, "no rules extracted from template");
  return result;
}

}  // namespace detail

}  // namespace vornel::spec::compilers
