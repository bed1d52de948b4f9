// Layout steps of official government documents: centred "— page —"
// numbers in every footer part, and the red header.
#pragma once

#include <string_view>

#include "vornel/steps/base.hpp"

namespace vornel::steps::gov_doc {

using base::OJson;
using base::PipelineStep;
namespace fs = std::filesystem;

inline constexpr std::string_view GOV_TITLE_FONT = "方正小标宋简体";
inline constexpr std::string_view GOV_TITLE_FONT_FALLBACK = "黑体";

// add_page_number for every footer part: the record's footer format
// ("— {PAGE} —" by default), centred, the body's Latin font ("仿宋") in both
// slots, 8 pt.
class CenteredPageNumStep : public PipelineStep {
 public:
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;
};

// insert_red_header from the record's red_header (nothing when both texts
// are empty), in the body's East Asian font; a font reported missing is
// replaced by GOV_TITLE_FONT_FALLBACK and named in font_substituted_from.
class RedHeaderStep : public PipelineStep {
 public:
  [[nodiscard]] std::vector<OJson> run(const fs::path& target, const OJson& spec) const override;
};

// The layout record of a government document of that type ("notice",
// "report", "approval", "letter", "minutes"; any other takes "notice").
[[nodiscard]] OJson layout_record(std::string_view doc_type = "notice", std::string_view org_name = "",
                                  std::string_view doc_number = "");
// The government tool's steps, in execution order.
[[nodiscard]] std::vector<std::shared_ptr<const PipelineStep>> layout_steps();

}  // namespace vornel::steps::gov_doc
