#include "vornel/transaction/executor.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/actions/new_actions_extras.hpp"

namespace vornel::transaction::executor {

namespace {

namespace na = actions::new_actions;
using actions::registry::error_kind;

constexpr std::string_view DOCUMENT_PART = "word/document.xml";

// A byte copy that keeps the source's modification time and permission bits.
void copy_with_metadata(const fs::path& source, const fs::path& target) {
  base::files::atomic_copy(source, target);
  std::error_code ec;
  fs::permissions(target, fs::status(source).permissions(), ec);
  fs::last_write_time(target, fs::last_write_time(source), ec);
}

std::string new_transaction_id() { return "tx_" + base::files::random_hex(6); }

// The path as text in its normal form (no "." or ".." steps, no trailing separator).
std::string normal_text(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

OJson new_journal(const std::string& tx_id, const std::string& plan_id, const std::string& source) {
  OJson journal = OJson::object();
  journal["transaction_id"] = tx_id;
  journal["plan_id"] = plan_id;
  journal["source"] = source;
  journal["status"] = "applied";
  journal["actions"] = OJson::array();
  journal["rollback"] = {{"needed", false}, {"restored", false}};
  return journal;
}

OJson new_entry(std::int64_t index, const planner::models::RepairAction& action, bool structural) {
  OJson entry = OJson::object();
  entry["index"] = index;
  entry["action"] = action.action;
  entry["params"] = action.params;
  if (structural) entry["phase"] = "structural";
  entry["status"] = "ok";
  entry["before_hash"] = nullptr;
  entry["after_hash"] = nullptr;
  entry["error"] = nullptr;
  return entry;
}

std::string failure_detail(const OJson& entry) {
  return entry["action"].get<std::string>() + "（#" + std::to_string(entry["index"].get<std::int64_t>()) + "）：" +
         entry["error"].get<std::string>();
}

void rollback(OJson& journal, const fs::path& candidate, const fs::path& backup, TransactionResult& result) {
  copy_with_metadata(backup, candidate);
  journal["status"] = "rolled_back";
  journal["rollback"] = {{"needed", true}, {"restored", true}};
  result.status = "rolled_back";
}

bool tracing_math() {
  const char* v = std::getenv("VORNEL_TRACE_MATH");
  return v != nullptr && *v != '\0';
}

std::size_t count_omath(const fs::path& candidate) {
  const base::xml::Document doc = na::read_part(candidate, DOCUMENT_PART);
  std::size_t n = 0;
  doc.root().walk([&](base::xml::Element e) {
    if (e.is(base::xml::ns::M, "oMath")) ++n;
    return true;
  });
  return n;
}

// One "[MATH]"-style line; never throws.
void trace_math(std::string_view prefix, const fs::path& candidate, std::string_view fail_word) {
  std::string line;
  try {
    line = std::string(prefix) + ": oMath=" + std::to_string(count_omath(candidate));
  } catch (const std::exception& e) {
    line = std::string(prefix) + ": " + std::string(fail_word) + " " + e.what();
  }
  std::cout << line << std::endl;
}

bool is_scalar(const OJson& v) { return v.is_null() || v.is_boolean() || v.is_number() || v.is_string(); }

}  // namespace

// ===================================================================
// Records and helpers
// ===================================================================

OJson TransactionResult::to_dict() const {
  OJson out = OJson::object();
  out["transaction_id"] = transaction_id;
  out["status"] = status;
  out["output_path"] = output_path ? OJson(*output_path) : OJson();
  out["journal_path"] = journal_path ? OJson(*journal_path) : OJson();
  out["action_results"] = action_results;
  out["hard_error_count"] = hard_error_count;
  return out;
}

std::string part_hash(const fs::path& docx_path, std::string_view part) {
  const auto archive = base::zip::Archive::open(docx_path);
  const auto data = archive.read(part);
  if (!data) throw std::out_of_range("There is no item named '" + std::string(part) + "' in the archive");
  return base::hash::sha1_hex(*data);
}

namespace detail {

void freeze_paragraph_targets(RepairPlan& plan, const fs::path& candidate) {
  std::vector<planner::models::RepairAction*> targets;
  for (auto& action : plan.actions) {
    if (!action.params.is_object()) continue;
    const auto sel = action.params.find("selector");
    if (sel == action.params.end() || !base::py::truthy(*sel)) continue;
    const auto frozen = action.params.find("_resolved_paragraphs");
    if (frozen != action.params.end() && base::py::truthy(*frozen)) continue;
    targets.push_back(&action);
  }
  if (targets.empty()) return;
  const base::xml::Document doc = na::read_part(candidate, DOCUMENT_PART);
  const na::StylesMap styles = na::read_styles_map(candidate);
  const ir::analyzer::StyleRoleMap style_roles = na::read_style_roles(candidate);
  for (auto* action : targets) {
    const std::vector<base::xml::Element> found =
        na::locate_paragraphs(doc.root(), action->params["selector"], &styles, &style_roles);
    if (found.empty()) continue;
    action->params["_resolved_paragraphs"] = na::capture_resolved_paragraphs(doc.root(), found);
  }
}

OJson journal_safe_info(const OJson& info, std::size_t list_cap) {
  OJson out = OJson::object();
  if (!info.is_object()) return out;
  for (const auto& [key, value] : info.items()) {
    if (is_scalar(value)) {
      out[key] = value;
      continue;
    }
    if (!value.is_array()) continue;
    OJson kept = OJson::array();
    for (std::size_t i = 0; i < value.size() && i < list_cap; ++i) {
      const OJson& item = value[i];
      if (is_scalar(item)) {
        kept.push_back(item);
      } else if (item.is_object()) {
        bool flat = true;
        for (const auto& [k, v] : item.items()) flat = flat && is_scalar(v);
        if (flat) kept.push_back(item);
      }
    }
    if (!kept.empty()) out[key] = std::move(kept);
  }
  return out;
}

void write_journal(const fs::path& path, const OJson& journal) { base::json::save_file(path, journal, 2); }

}  // namespace detail

// ===================================================================
// Executor
// ===================================================================

TransactionExecutor::TransactionExecutor(const actions::registry::ActionRegistry& registry, fs::path workdir)
    : registry_(registry), workdir_(std::move(workdir)) {
  fs::create_directories(workdir_);
}

TransactionResult TransactionExecutor::execute(RepairPlan& plan, const fs::path& input_path,
                                               const ProgressCallback& progress_cb) {
  // 1-2. Files: the candidate every action writes, the backup a rollback reads.
  const std::string tx_id = new_transaction_id();
  const fs::path candidate = workdir_ / (tx_id + "-candidate.docx");
  const fs::path backup = workdir_ / (tx_id + "-backup.docx");
  const fs::path journal_path = workdir_ / (tx_id + "-journal.json");
  copy_with_metadata(input_path, candidate);
  copy_with_metadata(input_path, backup);

  // 3. Targets are found in the untouched document: formatting one paragraph
  // can change how a later action's selector classifies the others.
  detail::freeze_paragraph_targets(plan, candidate);

  // 4-5. Journal and result.
  OJson journal = new_journal(tx_id, plan.plan_id, normal_text(input_path));
  TransactionResult result{tx_id, "applied", candidate.string(), journal_path.string(), backup.string()};

  // 6. The actions, in order; the first hard error ends the run.
  const std::int64_t total = static_cast<std::int64_t>(plan.actions.size());
  for (std::int64_t i = 0; i < total; ++i) {
    const auto& action = plan.actions[static_cast<std::size_t>(i)];
    if (progress_cb) {
      OJson keys = OJson::array();
      if (action.params.is_object()) {
        for (const auto& [k, v] : action.params.items()) {
          if (keys.size() == 8) break;
          keys.push_back(k);
        }
      }
      try {
        progress_cb({{"type", "action"}, {"action", action.action}, {"index", i}, {"total", total}, {"params_keys", keys}});
      } catch (...) {
        // Progress reporting never stops a repair.
      }
    }
    OJson entry = new_entry(i, action, false);
    std::optional<std::string> hard_error;
    const actions::registry::ActionHandler handler = registry_.handler(action.action);
    if (!handler) {
      hard_error = "UNKNOWN_ACTION: " + action.action + " (no handler)";
    } else {
      try {
        entry["before_hash"] = part_hash(candidate, DOCUMENT_PART);
        const std::optional<OJson> out = handler(candidate, action.params);
        entry["after_hash"] = part_hash(candidate, DOCUMENT_PART);
        if (out && out->is_object() && out->contains("skipped") && base::py::truthy(out->at("skipped"))) {
          entry["skipped"] = out->at("skipped");
        }
      } catch (const std::exception& e) {
        hard_error = error_kind(e) + ": " + e.what();
      }
      if (!hard_error && tracing_math()) {
        trace_math("[MATH] " + action.action, candidate, "probe failed");
        trace_math("[MATH-POST] " + action.action, candidate, "probe failed");
      }
      const actions::registry::ActionVerifier verifier = registry_.verifier(action.action);
      if (!hard_error && verifier && !entry.contains("skipped")) {
        bool ok = false;
        try {
          ok = verifier(candidate, action.params);
        } catch (const std::exception& e) {
          entry["error"] = std::string("verifier exception: ") + e.what();
        }
        if (!ok) hard_error = entry["error"].is_string() ? entry["error"].get<std::string>() : "verifier returned False";
      }
    }
    if (hard_error) {
      entry["status"] = "failed";
      entry["error"] = *hard_error;
      ++result.hard_error_count;
      journal["actions"].push_back(entry);
      result.failure_detail = failure_detail(entry);
      result.action_results.push_back(std::move(entry));
      rollback(journal, candidate, backup, result);
      detail::write_journal(journal_path, journal);
      return result;
    }
    journal["actions"].push_back(entry);
    result.action_results.push_back(std::move(entry));
  }

  // 7. Done.
  detail::write_journal(journal_path, journal);
  return result;
}

TransactionResult TransactionExecutor::execute_post_actions(RepairPlan& plan, const fs::path& input_path,
                                                            const std::string& tx_id, const fs::path& candidate,
                                                            const fs::path& backup, const fs::path& journal_path) {
  // 1-2. The journal so far. One that cannot be read is kept aside, never
  // overwritten: it may be the only record of what the earlier phases did.
  std::optional<OJson> journal;
  if (fs::exists(journal_path)) {
    std::optional<OJson> loaded;
    if (const auto bytes = base::files::try_read_file(journal_path, 64ull << 20)) loaded = base::json::try_parse(*bytes);
    const bool usable = loaded && loaded->is_object() && loaded->contains("actions") && (*loaded)["actions"].is_array();
    if (usable && !loaded->empty()) {
      journal = std::move(loaded);
    } else if (!(loaded && loaded->is_object() && loaded->empty())) {
      fs::path aside = journal_path;
      aside += ".unreadable-" + base::files::random_hex(4);
      fs::rename(journal_path, aside);
    }
  }
  if (!journal) journal = new_journal(tx_id, plan.plan_id, input_path.string());

  // 3. The result of this phase.
  TransactionResult result{tx_id, "applied", candidate.string(), journal_path.string(), backup.string()};

  // 4. Targets as the earlier phases left the document.
  detail::freeze_paragraph_targets(plan, candidate);

  // 5-6. The actions; failures are journalled and undone, and the phase goes on.
  const std::int64_t start = static_cast<std::int64_t>((*journal)["actions"].size());
  for (std::size_t i = 0; i < plan.actions.size(); ++i) {
    const auto& action = plan.actions[i];
    OJson entry = new_entry(start + static_cast<std::int64_t>(i), action, true);
    const actions::registry::ActionHandler handler = registry_.handler(action.action);
    if (!handler) {
      entry["status"] = "failed";
      entry["error"] = "UNKNOWN_ACTION: " + action.action + " (no handler)";
      ++result.hard_error_count;
      (*journal)["actions"].push_back(entry);
      result.failure_detail = failure_detail(entry);
      result.action_results.push_back(std::move(entry));
      rollback(*journal, candidate, backup, result);
      detail::write_journal(journal_path, *journal);
      return result;
    }
    // A failed action must not leave half its changes in the product.
    const std::string before_bytes = base::files::read_file(candidate);
    const auto undo = [&] { base::files::atomic_write(candidate, before_bytes); };
    bool skipped = false;
    try {
      entry["before_hash"] = part_hash(candidate, DOCUMENT_PART);
      const std::optional<OJson> out = handler(candidate, action.params);
      entry["after_hash"] = part_hash(candidate, DOCUMENT_PART);
      if (tracing_math()) {
        trace_math("[MATH2] #" + std::to_string(entry["index"].get<std::int64_t>()) + " " + action.action, candidate,
                   "probe fail");
      }
      if (out && out->is_object()) {
        entry["info"] = detail::journal_safe_info(*out, 50);
        skipped = out->contains("skipped") && base::py::truthy(out->at("skipped"));
      }
    } catch (const std::exception& e) {
      entry["status"] = "failed";
      entry["error"] = error_kind(e) + ": " + e.what();
      undo();
      (*journal)["actions"].push_back(std::move(entry));
      continue;
    }
    const actions::registry::ActionVerifier verifier = registry_.verifier(action.action);
    // An action that left the document alone has no effect to verify.
    if (!verifier || skipped) {
      (*journal)["actions"].push_back(entry);
      result.action_results.push_back(std::move(entry));
      continue;
    }
    bool ok = false;
    try {
      ok = verifier(candidate, action.params);
    } catch (const std::exception& e) {
      entry["error"] = std::string("verifier exception: ") + e.what();
    }
    if (!ok) {
      entry["status"] = "failed";
      if (!entry["error"].is_string()) entry["error"] = "verifier returned False";
      result.failure_detail = failure_detail(entry);
      undo();
    }
    (*journal)["actions"].push_back(entry);
    result.action_results.push_back(std::move(entry));
  }

  // 7. The journal, whole.
  detail::write_journal(journal_path, *journal);
  return result;
}

TransactionResult execute_plan(RepairPlan& plan, const actions::registry::ActionRegistry& registry,
                               const fs::path& input_path, const fs::path& workdir) {
  return TransactionExecutor(registry, workdir).execute(plan, input_path);
}

OJson run_journalled_stage(const fs::path& journal_path, const fs::path& candidate, std::string_view stage,
                           const std::function<OJson()>& edit) {
  OJson journal;
  if (fs::exists(journal_path)) {
    std::optional<OJson> loaded;
    if (const auto bytes = base::files::try_read_file(journal_path, 64ull << 20)) loaded = base::json::try_parse(*bytes);
    if (loaded && loaded->is_object() && (*loaded)["actions"].is_array()) {
      journal = std::move(*loaded);
    } else {
      fs::path aside = journal_path;
      aside += ".unreadable";
      fs::rename(journal_path, aside);
    }
  }
  if (!journal.is_object()) journal = new_journal("", "", candidate.string());
  OJson entry = OJson::object();
  entry["index"] = static_cast<std::int64_t>(journal["actions"].size());
  entry["action"] = std::string(stage);
  entry["params"] = OJson::object();
  entry["phase"] = "stage";
  entry["status"] = "ok";
  entry["before_hash"] = part_hash(candidate, DOCUMENT_PART);
  entry["after_hash"] = nullptr;
  entry["error"] = nullptr;
  const std::string before_bytes = base::files::read_file(candidate);
  OJson out;
  try {
    out = edit();
  } catch (const std::exception& e) {
    base::files::atomic_write(candidate, before_bytes);
    entry["status"] = "failed";
    entry["error"] = error_kind(e) + ": " + e.what();
    entry["after_hash"] = entry["before_hash"];
    journal["actions"].push_back(std::move(entry));
    detail::write_journal(journal_path, journal);
    throw;
  }
  entry["after_hash"] = part_hash(candidate, DOCUMENT_PART);
  if (out.is_object()) entry["info"] = detail::journal_safe_info(out, 50);
  journal["actions"].push_back(std::move(entry));
  detail::write_journal(journal_path, journal);
  return out;
}

}  // namespace vornel::transaction::executor
