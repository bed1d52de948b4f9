// Batch runs: formats many documents with one format specification, each
// compiled on its own (its own work folder, transaction and delivery check),
// and writes one batch report. A document that fails is recorded with its
// reason and the next one follows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vornel::pipeline::batch {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// What the batch reads of one compile: the compile result's map form
// ("transaction_status", "lint_total", "plan_actions", "validation_level",
// "passed", "artifacts" {"output_path", "print_output"}) and, when a
// delivery check ran, its content verdict and hard errors.
struct CompileOutcome {
  struct Validation {
    std::optional<bool> content_preserved;
    std::vector<std::string> hard_errors;
  };
  OJson result = OJson::object();
  std::optional<Validation> validation;
};

// Compiles one document into `workdir` (which it creates): input as the
// batch was given it, the spec source type and source, the domain, the
// work folder and the print flag. Throws on failure.
using CompileFn = std::function<CompileOutcome(const fs::path& input, const std::string& spec_source_type,
                                               const std::string& spec_source, const std::string& domain,
                                               const fs::path& workdir, bool print_mode)>;

// The outcome of one document.
struct BatchItemResult {
  std::int64_t index = 0;
  std::string input_path;
  std::string status;  // "pending", then "applied" or "failed"
  std::optional<std::string> output_path{};
  std::int64_t lint_total = 0;
  std::int64_t plan_actions = 0;
  std::optional<std::string> transaction_status{};
  std::optional<std::string> validation_level{};
  std::optional<bool> content_preserved{};
  std::vector<std::string> hard_errors{};
  std::optional<std::string> error{};

  // The eleven fields in order, absent values as null.
  [[nodiscard]] OJson to_dict() const;
};

// The outcome of a batch.
struct BatchResult {
  std::int64_t total = 0;
  std::int64_t applied = 0;
  std::int64_t failed = 0;
  std::vector<BatchItemResult> items{};
  std::optional<std::string> report_path{};

  // {"total", "applied", "failed", "report_path", "items"}.
  [[nodiscard]] OJson to_dict() const;
};

// Compiles every input with `compile` (tests hand in their own step; the
// overload below uses the engine's format compiler) into "<workdir>/batch_<8 hex>/doc<i>"
// and writes "batch_report.json" beside them. `workdir` is the caller's
// output folder and must be given: the engine's current folder is never a
// place for products. Throws std::invalid_argument "批量排版需要至少一个输入文档"
// for no input (nothing is created) and for an empty work folder, and the
// file errors of creating the folder or writing the report.
[[nodiscard]] BatchResult run_batch_format(const std::vector<fs::path>& input_paths,
                                           const std::string& spec_source_type, const std::string& spec_source,
                                           const CompileFn& compile, const fs::path& workdir,
                                           const std::string& domain = "general", bool print_mode = false);

// The engine's compile step: compile_document with the domain, work folder
// and print flag, and the delivery report's content verdict and hard errors.
[[nodiscard]] CompileOutcome compile_with_format_compiler(const fs::path& input, const std::string& spec_source_type,
                                                          const std::string& spec_source, const std::string& domain,
                                                          const fs::path& workdir, bool print_mode);

// run_batch_format through the engine's format compiler.
[[nodiscard]] BatchResult run_batch_format(const std::vector<fs::path>& input_paths,
                                           const std::string& spec_source_type, const std::string& spec_source,
                                           const fs::path& workdir, const std::string& domain = "general",
                                           bool print_mode = false);

}  // namespace vornel::pipeline::batch
