// The fix-plan driver and the list-numbering and page-margin handlers
// (writer_driver.cpp). The driver runs a plan of writer actions on one
// package in one pass: every member is read once into the run's own package
// context, each step sees the changes of the steps before it, a step that
// fails leaves nothing behind, and the package is written once at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vornel/engine/writer_frame.hpp"

namespace vornel::engine::writer {

// Registers normalize_list_numbering and set_page_margins.
void register_driver_handlers(HandlerTable& table);

// Runs `fix_plan` (a list of {"action", "params", "_captured"} records) on
// the package at `target_path`, in place, and returns one line per entry:
// "[OK #i] action k=v ..." (the step did its work), "[SKIP #i] ..." with the
// reason (unknown action, a paragraph that can no longer be found, a target
// position past the end of its list), "[FAIL #i] action: Kind: message
// |suggestion: hint" (nothing of the step is kept). A package that cannot be
// read gives the single line "[FAIL] 读取文档失败: ..."; one that cannot be
// written back adds "[FAIL] 写回文档失败: ...". The plan is changed in place:
// entries gain "_captured" anchors, "para_index" holds the position used,
// handlers may add result keys. Throws (after writing back the steps done)
// when an entry is no record or the main part cannot be read for anchoring.
[[nodiscard]] std::vector<std::string> apply_fixes(OJson& fix_plan, const fs::path& target_path);

// "k=v" pairs joined with blanks, texts over 30 characters cut to 27 and "...".
[[nodiscard]] std::string brief_params(const OJson& params);

namespace detail {

// Gives each entry with a usable para_index the anchor of that paragraph,
// unless some entry already carries "_captured" (the plan counts as frozen).
void freeze_legacy_indexes(OJson& fix_plan, PackageContext& package);
// The current position (in body_paragraphs order) of the paragraph an
// anchor list names; empty when it can no longer be found.
[[nodiscard]] std::optional<std::int64_t> resolve_legacy_index(PackageContext& package, const OJson& captured);

}  // namespace detail

}  // namespace vornel::engine::writer
