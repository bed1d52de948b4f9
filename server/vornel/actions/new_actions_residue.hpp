// Template example text in a produced document: the paragraphs that repeat
// what a template's author wrote to show the layout, found by their residue
// normal form or by the Latin letters they share with an example line, and
// removed whole from the body. Signature, date and kept lines stay.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vornel::actions::new_actions {

namespace fs = std::filesystem;

// The ASCII letters of a text in order, lower-cased.
[[nodiscard]] std::string latin_concat(std::string_view text);
// The Latin keys (8 letters or more) of the residues that hold a run of at
// least 4 ASCII letters.
[[nodiscard]] std::set<std::string, std::less<>> residual_latin_set(const std::set<std::string, std::less<>>& residuals);
// True when the text's residue normal form is a residue, or its Latin key
// (8 letters or more) contains a residue's key.
[[nodiscard]] bool is_residual_text(std::string_view text, const std::set<std::string, std::less<>>& residuals,
                                    const std::set<std::string, std::less<>>& latin_set);

// Removes from the body's direct paragraphs those that are example residue
// (params "residuals": normal forms; "keep_texts": texts that stay), never a
// hyperlink line, an equation paragraph, a signature or date line, a cover
// date or a kept text. Returns {"changed", "removed" (first 48 characters of
// each removed text)}. Without residues nothing is read or written. Throws
// for a package or main part that cannot be read or written.
[[nodiscard]] base::json::OJson remove_example_residuals(const fs::path& target_path,
                                                         const base::json::OJson& params);
// True when no paragraph anywhere in the body is example residue.
[[nodiscard]] bool verify_remove_residuals(const fs::path& target_path, const base::json::OJson& params);

}  // namespace vornel::actions::new_actions
