// A read-only check of a package's section structure: page settings of each
// section, header/footer references and the relationships, parts and
// content types behind them, with warnings for first-page and even-page
// headers that will not show, bodies without page numbers and parts nothing
// references. For scripts and developer tools; the delivery gate has its own.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "base/json.hpp"

namespace vornel::validation::invariants {

// {ok, errors, warnings, stats {sections, header_parts, footer_parts,
// referenced_parts}}; a defect of the package is a message, never a throw.
[[nodiscard]] base::json::OJson check_document_invariants(const std::filesystem::path& path);

// The error of assert_invariants: "文档不变量失败：\n" and the first 8 errors.
class InvariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The check's record when it is ok; InvariantError otherwise.
base::json::OJson assert_invariants(const std::filesystem::path& path);

}  // namespace vornel::validation::invariants
