// The one front door to a FormatSpec: compiles a spec from exactly one
// authoritative source (a built-in pack, a specification .docx or an
// uploaded template), merges the template's own annotations in (.docx
// sources), and lays the user's override rules over the result last, so an
// override always wins over the compiled rule of the same id.
//
// The template road goes through the template decompiler and the annotation
// reader, which live in other parts of the engine; they are reached through
// CompilerServices, so a build without them answers a template source with
// ServiceUnavailableError instead of an empty or made-up spec.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::spec::compilers {

namespace fs = std::filesystem;
using base::json::OJson;

// The source types, in alphabetical order.
inline constexpr std::array<std::string_view, 3> ALLOWED_SOURCES = {"built_in_spec", "specification_docx",
                                                                    "uploaded_template_docx"};

// A compile named a second source: one task has one source of truth.
class SpecSourceConflictError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The source type is none of ALLOWED_SOURCES.
class UnknownSourceTypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// No pack for the id, or no file at the template path.
class SpecNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A built-in pack file that cannot be read as a pack: not UTF-8 JSON, not an
// object, rules that are not a list of rule objects, a rule without rule_id,
// or a field of the wrong kind.
class PackFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The road needs a part of the engine this build does not have.
class ServiceUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a compile hands back.
struct CompilationResult {
  std::optional<models::FormatSpec> spec;
  std::int64_t rule_count = 0;  // rules the source gave, before annotations and overrides
  OJson conflicts = OJson::array();
  // Problems left open, each {"detail": text}: a strict template road that
  // gave no rules, and every annotation or override that could not be merged.
  OJson unresolved = OJson::array();
  OJson provenance_summary = OJson::object();  // .docx sources: rule count per kind

  // spec_id, spec_version, rule_count, conflicts, unresolved,
  // provenance_summary; the first two null without a spec.
  [[nodiscard]] OJson to_dict() const;
};

// The roads of other parts of the engine a compile goes through. An empty
// function is a service this build lacks.
struct CompilerServices {
  // The spec derived from a template .docx for a document family; throws
  // when the template cannot be read.
  std::function<models::FormatSpec(const fs::path& template_path, const std::string& domain)> decompile_template;
  // The author's layout instructions written into a template (a JSON list).
  std::function<OJson(const std::string& path)> extract_annotations;
  // Merges annotations into the spec's rules in place; returns what it applied.
  std::function<OJson(models::FormatSpec& spec, const OJson& annotations)> merge_annotations;
  // {"total", "by_role", "unmapped"} of an annotation list.
  std::function<OJson(const OJson& annotations)> annotation_summary;
  // Upserts the user's override rules; returns the spec, or null when
  // nothing was applied; problems described in the vector.
  std::function<models::FormatSpec*(models::FormatSpec* spec, std::vector<std::string>* problems)>
      merge_spec_overrides;
};

// The services of this build: the template decompiler, the annotation
// reader and merger, and the user's override rules.
[[nodiscard]] const CompilerServices& default_services();

struct CompileOptions {
  // A template road that yields no rules is reported in `unresolved`.
  bool strict = true;
  // Any value (an empty text too) is a second source and refused.
  std::optional<std::string> secondary_source;
  // Lets a built-in source be a path to a pack file. Only for the engine's
  // own callers: a source taken from request data is an id, never a path.
  bool allow_pack_path = false;
  // Null: default_services().
  const CompilerServices* services = nullptr;
};

// Compiles the spec of one source. Throws SpecSourceConflictError for a
// second source, UnknownSourceTypeError for a source type outside
// ALLOWED_SOURCES, SpecNotFoundError, PackFormatError,
// ServiceUnavailableError (a template source without the decompiler) and
// whatever the decompiler throws. Annotation and override failures never
// throw: they land in `unresolved` and the log.
[[nodiscard]] CompilationResult compile_format_spec(std::string_view source_type, std::string_view source_path_or_id,
                                                    std::string_view domain, const CompileOptions& options = {});

// The built-in pack file of an id ([a-z0-9_-]+): <id>.json, else
// <id>_pack.json, in the built-in pack folder. With `allow_path`, an existing
// path is taken as it is first. Throws SpecNotFoundError
// ("built-in spec not found: " + the source).
[[nodiscard]] fs::path resolve_built_in_spec(std::string_view path_or_id, bool allow_path = false);

namespace detail {

// resolve_built_in_spec over `packs_dir`.
[[nodiscard]] fs::path resolve_in(const fs::path& packs_dir, std::string_view path_or_id, bool allow_path);
// The built-in road: the pack file read into a spec for `domain`.
[[nodiscard]] CompilationResult compile_built_in_file(const fs::path& pack_file, std::string_view domain);
// One rule of a pack file; throws PackFormatError.
[[nodiscard]] models::FormatRule rule_from_pack(const OJson& item, std::size_t index);
// The template road for both .docx source types.
[[nodiscard]] CompilationResult compile_docx(std::string_view source_type, const fs::path& path,
                                             std::string_view domain, bool strict, const CompilerServices& services);
// The kind a rule is counted under in provenance_summary: "cover_anchor",
// the selector's scope, its semantic_role, or "other".
[[nodiscard]] std::string rule_kind(const models::FormatRule& rule);

}  // namespace detail

}  // namespace vornel::spec::compilers
