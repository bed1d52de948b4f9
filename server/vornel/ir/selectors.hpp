// Node identity: the text normalisation behind every text hash, node ids
// composed from what a node is (never from where it sits), and the resolver
// that finds the one node a selector names, or refuses to guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::ir::selectors {

// The text with every Unicode white-space character removed (U+3000 and the
// no-break space included); nothing else changes. Empty for white space only.
[[nodiscard]] std::string normalize_text(std::string_view text);
// The first n code points of normalize_text(text), normalising no more of
// the text than that needs.
[[nodiscard]] std::string normalized_prefix(std::string_view text, std::size_t n);

// The first `length` lower-case hex digits of SHA-1 over the UTF-8 bytes of
// `s` (all 40 when length is 40 or more).
[[nodiscard]] std::string stable_hash(std::string_view s, std::size_t length = 16);

// The selector text hash of a paragraph text: stable_hash(normalize_text(text)).
[[nodiscard]] std::string selector_text_hash(std::string_view text);

// The node id "<node_type>:<role>:<16 hex digits>", where role is
// semantic_role or "unclassified" when absent or empty, and the digits hash
// part_name, node_type, role, normalized_text_hash, then parent_id and
// extra_fingerprint when present and not empty, joined by ":". Depends on no
// position: equal inputs give equal ids.
[[nodiscard]] std::string build_node_id(std::string_view part_name, std::string_view node_type,
                                        std::optional<std::string_view> semantic_role,
                                        std::string_view normalized_text_hash,
                                        std::optional<std::string_view> parent_id,
                                        std::optional<std::string_view> extra_fingerprint = std::nullopt);

// A selector matched several nodes and its occurrence did not pick one.
// Message: "AMBIGUOUS_SELECTOR: <n> candidates for <selector map>".
class AmbiguousSelectorError : public std::runtime_error {
 public:
  // Raised by the IR resolver, with the matching nodes in index order.
  AmbiguousSelectorError(const models::NodeSelector& selector, std::vector<const models::DocumentNode*> candidates);
  // Raised by XML-level locators, with the selector in map form and the
  // matching paragraph elements.
  AmbiguousSelectorError(models::OJson selector, std::vector<base::xml::Element> candidates);

  // The selector in map form.
  models::OJson selector;
  // The matching IR nodes (resolver) ...
  std::vector<const models::DocumentNode*> candidates;
  // ... or the matching XML elements (XML-level locators).
  std::vector<base::xml::Element> candidate_elements;

  // How many candidates matched.
  [[nodiscard]] std::size_t candidate_count() const { return candidates.size() + candidate_elements.size(); }
};

// Finds nodes of one DocumentIR by selector. The index is built once, at
// construction; the IR must outlive the resolver and a changed IR needs a new
// resolver.
class NodeResolver {
 public:
  explicit NodeResolver(const models::DocumentIR& ir);

  // The one node the selector names, trying node id, text hash, role and
  // normalised text in that order; null when nothing matches or the
  // occurrence lies past the candidates. Throws AmbiguousSelectorError when a
  // step finds several nodes and occurrence is 0.
  [[nodiscard]] const models::DocumentNode* resolve(const models::NodeSelector& selector) const;

  // The indexed nodes in index order (blocks, paragraphs, tables, figures,
  // fields, captions, sections; each node once).
  [[nodiscard]] const std::vector<const models::DocumentNode*>& nodes() const { return nodes_; }
  [[nodiscard]] const models::DocumentIR& ir() const { return ir_; }

  // The step lookups, in index order; an absent node_type admits every kind.
  [[nodiscard]] std::vector<const models::DocumentNode*> by_node_id(std::string_view node_id) const;
  [[nodiscard]] std::vector<const models::DocumentNode*> by_text_hash(std::string_view text_hash,
                                                                      const std::optional<std::string>& node_type) const;
  [[nodiscard]] std::vector<const models::DocumentNode*> by_role(std::string_view role,
                                                                 const std::optional<std::string>& node_type) const;
  [[nodiscard]] std::vector<const models::DocumentNode*> by_normalized_text(
      std::string_view text, const std::optional<std::string>& node_type) const;

 private:
  const models::DocumentIR& ir_;
  std::vector<const models::DocumentNode*> nodes_;
};

// A selector that keeps an old positional index for diagnostics only:
// node_type set, fallback {"part_name", "legacy_index"}. It resolves to nothing.
[[nodiscard]] models::NodeSelector legacy_index_to_selector(std::string_view part_name, std::string_view node_type,
                                                            std::int64_t index);

}  // namespace vornel::ir::selectors
