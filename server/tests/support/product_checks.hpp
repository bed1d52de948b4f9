// Checks a formatted product against its source for the promises every
// product keeps: balanced fields, unique bookmarks, live cross-references,
// relationships that resolve, no part dropped from the package graph, and
// the source's text, equations and pictures all present.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vornel::testing {

// One line per broken promise; empty when the product keeps them all.
// Defects the source already had (a dangling REF, a duplicate bookmark, an
// orphaned part) are not held against the product.
[[nodiscard]] std::vector<std::string> product_invariant_errors(const std::filesystem::path& source,
                                                                const std::filesystem::path& product);

}  // namespace vornel::testing
