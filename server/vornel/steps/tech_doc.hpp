// Layout steps of technical documents: code blocks, and one table of
// contents after the document's "目录" heading.
#pragma once

#include "base/xml.hpp"
#include "vornel/steps/base.hpp"

namespace vornel::steps::tech_doc {

using base::OJson;
using base::PipelineStep;
namespace fs = std::filesystem;

// set_code_block_style for the body's direct paragraphs that hold code: text
// starting with four spaces or a tab, or a run set directly in a fixed-pitch
// Latin font. Nothing when there is none.
class CodeBlockStep : public PipelineStep {
 public:
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;
  [[nodiscard]] static bool is_code_block(::base::xml::Element paragraph);
};

// insert_toc after the "目录"/"目錄" heading (before an empty paragraph among
// the next four), or with no position when there is none.
class TocStep : public PipelineStep {
 public:
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;
};

// The layout record of a technical document of that type ("api", "spec",
// "readme", "changelog"; any other takes "readme").
[[nodiscard]] OJson layout_record(std::string_view doc_type = "readme");
// The technical tool's steps, in execution order.
[[nodiscard]] std::vector<std::shared_ptr<const PipelineStep>> layout_steps();

}  // namespace vornel::steps::tech_doc
