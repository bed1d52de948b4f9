// The transaction executor: runs a repair plan on a candidate copy of a
// document with a backup, a journal of main-part hashes per action,
// verifiers, and rollback to the input on a hard failure. The input file is
// never written. Later repair phases join the same transaction and journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "vornel/actions/registry.hpp"
#include "vornel/planner/models.hpp"

namespace vornel::transaction::executor {

namespace fs = std::filesystem;
using OJson = base::json::OJson;
using planner::models::RepairPlan;

// What one transaction run did.
struct TransactionResult {
  std::string transaction_id;
  std::string status;  // "applied" or "rolled_back"
  std::optional<std::string> output_path{};  // the candidate
  std::optional<std::string> journal_path{};
  std::optional<std::string> backup_path{};
  std::vector<OJson> action_results{};  // journal entries of the executed actions
  std::int64_t hard_error_count = 0;
  std::string failure_detail{};  // "<action>（#<index>）：<error>" of a failure

  // {"transaction_id", "status", "output_path", "journal_path",
  // "action_results", "hard_error_count"}.
  [[nodiscard]] OJson to_dict() const;
};

// Called before each action with {"type": "action", "action", "index",
// "total", "params_keys"}; whatever it throws is ignored.
using ProgressCallback = std::function<void(const OJson&)>;

class TransactionExecutor {
 public:
  // Creates `workdir` with its missing parents.
  TransactionExecutor(const actions::registry::ActionRegistry& registry, fs::path workdir);

  // Runs `plan` on a candidate copy of `input_path` in the work directory:
  // "tx_<12 hex>-candidate.docx", "-backup.docx" and "-journal.json". Each
  // action's paragraph selector is frozen against the untouched candidate
  // first (its params gain "_resolved_paragraphs"). The first missing
  // handler, handler error or failed verifier restores the candidate from
  // the backup (status "rolled_back") and ends the run. Throws only for
  // errors outside the actions (unreadable input, a selector that is
  // ambiguous, a journal that cannot be written).
  [[nodiscard]] TransactionResult execute(RepairPlan& plan, const fs::path& input_path,
                                          const ProgressCallback& progress_cb = nullptr);

  // Appends `plan`'s actions, phase "structural", to the transaction whose
  // files are given. A failing action is journalled as failed, its changes
  // to the candidate undone, and the phase goes on; only a missing handler
  // rolls the whole transaction back. A journal that cannot be read is kept
  // aside under another name and a new one started.
  [[nodiscard]] TransactionResult execute_post_actions(RepairPlan& plan, const fs::path& input_path,
                                                       const std::string& tx_id, const fs::path& candidate,
                                                       const fs::path& backup, const fs::path& journal_path);

  [[nodiscard]] const fs::path& workdir() const { return workdir_; }

 private:
  const actions::registry::ActionRegistry& registry_;
  fs::path workdir_;
};

// Lower-case hex SHA-1 of the uncompressed member `part` of the package;
// throws when the package cannot be read or lacks the member.
[[nodiscard]] std::string part_hash(const fs::path& docx_path, std::string_view part);

// TransactionExecutor(registry, workdir).execute(plan, input_path).
[[nodiscard]] TransactionResult execute_plan(RepairPlan& plan, const actions::registry::ActionRegistry& registry,
                                             const fs::path& input_path, const fs::path& workdir);

// Runs `edit` on the candidate as a journalled stage of the transaction
// whose journal is given: appends {"index", "action": stage, "params": {},
// "phase": "stage", "status", "before_hash", "after_hash", "error", "info"}
// with the main part's hashes around the edit and the edit's record (made
// journal-safe) as "info". An edit that throws is journalled as failed, the
// candidate restored to its bytes before the edit, and the error rethrown.
// A journal that cannot be read is kept aside and a new one started.
OJson run_journalled_stage(const fs::path& journal_path, const fs::path& candidate, std::string_view stage,
                           const std::function<OJson()>& edit);

namespace detail {

// Stores the captured paragraphs of every action whose params carry a
// truthy "selector" and no truthy "_resolved_paragraphs", located in the
// candidate as it stands; an action whose selector finds nothing is left as
// it is. Reads the document once, and not at all without such an action.
void freeze_paragraph_targets(RepairPlan& plan, const fs::path& candidate);
// The scalar entries of a handler result, and of its lists the scalars and
// flat maps among the first `list_cap` elements (lists left empty dropped).
[[nodiscard]] OJson journal_safe_info(const OJson& info, std::size_t list_cap = 50);
// Writes the journal: two-space indented UTF-8, no final line break, atomically.
void write_journal(const fs::path& path, const OJson& journal);

}  // namespace detail

}  // namespace vornel::transaction::executor
