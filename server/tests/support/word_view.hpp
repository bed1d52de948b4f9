// Word's own view of a document's body paragraphs, computed from the package
// alone and independently of the analyzer: the outline level each direct
// body paragraph shows in Word's navigation pane (its own w:outlineLvl, else
// the one its paragraph style inherits along w:basedOn, the default
// paragraph style standing in for a missing or unknown style), and whether it
// is a caption made by Word's caption feature (the built-in caption style in
// its style chain and a SEQ field in its text). Tests compare it with the
// analyzer's roles.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vornel::testing {

struct WordParagraph {
  std::size_t index = 0;              // among the body's direct w:p children
  std::optional<int> outline_level;   // 1..6 (outline value + 1); empty for body text and values 6..9
  bool caption = false;               // caption style chain and a SEQ field
  std::string text;                   // every w:t of the paragraph, joined
};

// One record per direct body paragraph, in order. Throws what the package and
// XML layers throw for a package they cannot read.
[[nodiscard]] std::vector<WordParagraph> word_view(const std::filesystem::path& docx);

}  // namespace vornel::testing
