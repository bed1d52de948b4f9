#include "vornel/validation/source_hygiene.hpp"

#include <string>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/spec/annotations.hpp"

namespace vornel::validation::source_hygiene {

OJson detect_instruction_paragraphs(const ir::models::DocumentIR& ir, std::size_t limit) {
  OJson items = OJson::array();
  OJson samples = OJson::array();
  for (std::size_t i = 0; i < ir.paragraphs.size(); ++i) {
    const auto& node = ir.paragraphs[i];
    const std::string text = base::text::strip(node.text);
    const std::size_t len = base::text::cp_len(text);
    if (len == 0 || len > 400) continue;
    if (!spec::annotations::is_instruction(text)) continue;
    OJson hit = OJson::object();
    hit["index"] = static_cast<std::int64_t>(i);
    hit["text"] = base::text::cp_prefix(text, 160);
    if (node.semantic_role) hit["role"] = *node.semantic_role;
    hit["reason"] = INSTRUCTION_REASON;
    if (samples.size() < 10) samples.push_back(hit["text"]);
    items.push_back(std::move(hit));
    if (items.size() >= limit) break;
  }
  OJson out = OJson::object();
  out["count"] = static_cast<std::int64_t>(items.size());
  out["items"] = std::move(items);
  out["samples"] = std::move(samples);
  out["note"] = out["count"].get<std::int64_t>() > 0 ? INSTRUCTION_NOTE : "";
  return out;
}

std::string summarize(const OJson& result) {
  std::int64_t count = 0;
  if (result.is_object()) {
    if (const auto it = result.find("count"); it != result.end()) count = base::py::to_int(*it).value_or(0);
  }
  if (count == 0) return "源文档未发现模板说明文字";
  return "源文档含 " + std::to_string(count) + " 处模板说明文字（未删除，仅在诊断包里列出）";
}

}  // namespace vornel::validation::source_hygiene
