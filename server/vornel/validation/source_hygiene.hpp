// Template writing instructions left in a user's document ("三号黑体居中，
// 上下各空一行"): found so the user can be told. Lists only; never changes the
// document or its analysis.
#pragma once

#include <cstddef>

#include "base/json.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::validation::source_hygiene {

using OJson = base::json::OJson;

inline constexpr const char* INSTRUCTION_REASON = "含版式说明用语（字号/字体/缩进/行距/空一行）";
inline constexpr const char* INSTRUCTION_NOTE =
    "源文档自带模板说明文字，引擎按「只改格式不动内容」原样保留。如确认要删，请先看清单再执行删除。";

// {"count", "items" [{"index", "text" (first 160 characters), "role"?,
// "reason"}], "samples" (first 10 texts), "note" (empty without hits)} of the
// paragraphs of `ir` that read as instructions, at most `limit` of them;
// texts longer than 400 characters are not examined.
[[nodiscard]] OJson detect_instruction_paragraphs(const ir::models::DocumentIR& ir, std::size_t limit = 200);

// The one-line Chinese summary of a detection result.
[[nodiscard]] std::string summarize(const OJson& result);

}  // namespace vornel::validation::source_hygiene
