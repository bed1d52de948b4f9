#include "vornel/pipeline/batch.hpp"

#include <stdexcept>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/pipeline/format_compiler.hpp"

namespace vornel::pipeline::batch {

namespace {

OJson opt(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(); }

std::optional<std::string> text_entry(const OJson& map, std::string_view key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : base::py::str(*it);
}

std::int64_t int_entry(const OJson& map, std::string_view key) {
  if (!map.is_object()) return 0;
  const auto it = map.find(key);
  if (it == map.end()) return 0;
  return base::py::to_int(*it).value_or(0);
}

void compile_one(BatchItemResult& item, const fs::path& input, const std::string& spec_source_type,
                 const std::string& spec_source, const CompileFn& compile, const fs::path& doc_dir,
                 const std::string& domain, bool print_mode) {
  const CompileOutcome outcome = compile(input, spec_source_type, spec_source, domain, doc_dir, print_mode);
  const OJson& d = outcome.result;
  item.transaction_status = text_entry(d, "transaction_status");
  item.lint_total = int_entry(d, "lint_total");
  item.plan_actions = int_entry(d, "plan_actions");
  if (outcome.validation) {
    item.validation_level = text_entry(d, "validation_level");
    item.content_preserved = outcome.validation->content_preserved.value_or(false);
    item.hard_errors = outcome.validation->hard_errors;
  }
  const bool passed = d.is_object() && d.contains("passed") && base::py::truthy(d["passed"]);
  if (item.transaction_status == "applied" && passed) {
    item.status = "applied";
    const OJson artifacts = d.is_object() && d.contains("artifacts") ? d["artifacts"] : OJson::object();
    const auto print = text_entry(artifacts, "print_output");
    item.output_path = print && !print->empty() ? print : text_entry(artifacts, "output_path");
    return;
  }
  item.status = "failed";
  item.error = item.transaction_status != "applied" ? "transaction rolled back" : "validation failed";
}

}  // namespace

OJson BatchItemResult::to_dict() const {
  OJson out = OJson::object();
  out["index"] = index;
  out["input_path"] = input_path;
  out["status"] = status;
  out["output_path"] = opt(output_path);
  out["lint_total"] = lint_total;
  out["plan_actions"] = plan_actions;
  out["transaction_status"] = opt(transaction_status);
  out["validation_level"] = opt(validation_level);
  out["content_preserved"] = content_preserved ? OJson(*content_preserved) : OJson();
  out["hard_errors"] = hard_errors;
  out["error"] = opt(error);
  return out;
}

OJson BatchResult::to_dict() const {
  OJson list = OJson::array();
  for (const BatchItemResult& item : items) list.push_back(item.to_dict());
  OJson out = OJson::object();
  out["total"] = total;
  out["applied"] = applied;
  out["failed"] = failed;
  out["report_path"] = opt(report_path);
  out["items"] = std::move(list);
  return out;
}

BatchResult run_batch_format(const std::vector<fs::path>& input_paths, const std::string& spec_source_type,
                             const std::string& spec_source, const CompileFn& compile, const fs::path& workdir,
                             const std::string& domain, bool print_mode) {
  // 1-2. Inputs and the batch folder, inside the caller's output folder.
  if (input_paths.empty()) throw std::invalid_argument("批量排版需要至少一个输入文档");
  if (workdir.empty()) throw std::invalid_argument("批量排版需要输出目录");
  if (!compile) throw std::invalid_argument("批量排版需要编译器");
  const fs::path batch_dir = workdir / ("batch_" + base::files::random_hex(4));
  fs::create_directories(batch_dir);

  // 3. Each document on its own; a failure is recorded and the batch goes on.
  BatchResult result;
  for (std::size_t i = 0; i < input_paths.size(); ++i) {
    BatchItemResult item;
    item.index = static_cast<std::int64_t>(i);
    item.input_path = input_paths[i].string();
    item.status = "pending";
    try {
      compile_one(item, input_paths[i], spec_source_type, spec_source, compile, batch_dir / ("doc" + std::to_string(i)),
                  domain, print_mode);
    } catch (const std::exception& e) {
      item.status = "failed";
      item.error = base::text::cp_prefix(e.what(), 500);
    }
    result.items.push_back(std::move(item));
  }

  // 4-7. Counts, the report, its path.
  for (const BatchItemResult& item : result.items) {
    if (item.status == "applied") ++result.applied;
    if (item.status == "failed") ++result.failed;
  }
  result.total = static_cast<std::int64_t>(result.items.size());
  const fs::path report = batch_dir / "batch_report.json";
  base::json::save_file(report, result.to_dict(), 2);
  result.report_path = report.string();
  return result;
}

CompileOutcome compile_with_format_compiler(const fs::path& input, const std::string& spec_source_type,
                                           const std::string& spec_source, const std::string& domain,
                                           const fs::path& workdir, bool print_mode) {
  format_compiler::CompileOptions options;
  options.domain = domain;
  options.workdir = workdir;
  options.print_mode = print_mode;
  const format_compiler::CompileResult result =
      format_compiler::compile_document(input, spec_source_type, spec_source, options);
  CompileOutcome outcome;
  outcome.result = result.to_dict();
  if (result.validation) {
    outcome.validation = CompileOutcome::Validation{result.validation->content_preserved, result.validation->hard_errors};
  }
  return outcome;
}

BatchResult run_batch_format(const std::vector<fs::path>& input_paths, const std::string& spec_source_type,
                             const std::string& spec_source, const fs::path& workdir, const std::string& domain,
                             bool print_mode) {
  return run_batch_format(input_paths, spec_source_type, spec_source, CompileFn(&compile_with_format_compiler),
                          workdir, domain, print_mode);
}

}  // namespace vornel::pipeline::batch
