#include "vornel/ir/selectors.hpp"

#include <utility>

#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::ir::selectors {

namespace {

using models::DocumentNode;
using models::NodeSelector;
using models::OJson;
using Candidates = std::vector<const DocumentNode*>;

std::string ambiguous_message(std::size_t count, const OJson& selector) {
  return "AMBIGUOUS_SELECTOR: " + std::to_string(count) + " candidates for " + base::py::str(selector);
}

bool kind_admits(const DocumentNode& node, const std::optional<std::string>& node_type) {
  return !node_type || node.node_type == *node_type;
}

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

// One candidate list decided: a single candidate is the answer; several need
// an occurrence to pick one, and an occurrence past the candidates finds
// nothing rather than quietly taking the first.
const DocumentNode* pick(const Candidates& candidates, const NodeSelector& selector) {
  if (candidates.size() > 1 && selector.occurrence == 0) throw AmbiguousSelectorError(selector, candidates);
  if (selector.occurrence < 0 || static_cast<std::uint64_t>(selector.occurrence) >= candidates.size()) {
    return nullptr;
  }
  return candidates[static_cast<std::size_t>(selector.occurrence)];
}

}  // namespace

std::string normalize_text(std::string_view text) { return base::text::remove_ws(text); }

std::string normalized_prefix(std::string_view text, std::size_t n) { return base::text::remove_ws_prefix(text, n); }

std::string stable_hash(std::string_view s, std::size_t length) {
  auto digest = base::hash::sha1_hex(s);
  if (length < digest.size()) digest.resize(length);
  return digest;
}

std::string selector_text_hash(std::string_view text) { return stable_hash(normalize_text(text)); }

std::string build_node_id(std::string_view part_name, std::string_view node_type,
                          std::optional<std::string_view> semantic_role, std::string_view normalized_text_hash,
                          std::optional<std::string_view> parent_id,
                          std::optional<std::string_view> extra_fingerprint) {
  const std::string role =
      semantic_role && !semantic_role->empty() ? std::string(*semantic_role) : std::string("unclassified");
  // The identity holds the node's whole normalised text: built in a buffer
  // each thread keeps, it costs no allocation per node.
  thread_local std::string identity;
  identity.clear();
  identity.append(part_name).append(":").append(node_type).append(":").append(role).append(":");
  identity.append(normalized_text_hash);
  if (parent_id && !parent_id->empty()) identity.append(":").append(*parent_id);
  if (extra_fingerprint && !extra_fingerprint->empty()) identity.append(":").append(*extra_fingerprint);
  return std::string(node_type) + ":" + role + ":" + stable_hash(identity);
}

AmbiguousSelectorError::AmbiguousSelectorError(const models::NodeSelector& sel,
                                               std::vector<const models::DocumentNode*> found)
    : std::runtime_error(ambiguous_message(found.size(), sel.to_dict())),
      selector(sel.to_dict()),
      candidates(std::move(found)) {}

AmbiguousSelectorError::AmbiguousSelectorError(models::OJson sel, std::vector<base::xml::Element> found)
    : std::runtime_error(ambiguous_message(found.size(), sel)),
      selector(std::move(sel)),
      candidate_elements(std::move(found)) {}

NodeResolver::NodeResolver(const models::DocumentIR& ir) : ir_(ir), nodes_(ir.searchable_nodes()) {}

Candidates NodeResolver::by_node_id(std::string_view node_id) const {
  Candidates out;
  for (const auto* node : nodes_) {
    if (node->node_id == node_id) out.push_back(node);
  }
  return out;
}

Candidates NodeResolver::by_text_hash(std::string_view text_hash, const std::optional<std::string>& node_type) const {
  Candidates out;
  for (const auto* node : nodes_) {
    if (node->text_hash && *node->text_hash == text_hash && kind_admits(*node, node_type)) out.push_back(node);
  }
  return out;
}

Candidates NodeResolver::by_role(std::string_view role, const std::optional<std::string>& node_type) const {
  Candidates out;
  for (const auto* node : nodes_) {
    if (node->semantic_role && *node->semantic_role == role && kind_admits(*node, node_type)) out.push_back(node);
  }
  return out;
}

Candidates NodeResolver::by_normalized_text(std::string_view text, const std::optional<std::string>& node_type) const {
  Candidates out;
  for (const auto* node : nodes_) {
    if (!kind_admits(*node, node_type)) continue;
    const std::string* own = node->text_field();
    if (own == nullptr) continue;
    const auto normalized = normalize_text(*own);
    if (!normalized.empty() && normalized == text) out.push_back(node);
  }
  return out;
}

const DocumentNode* NodeResolver::resolve(const NodeSelector& selector) const {
  // 1. Node id, whatever the kind. Equal paragraphs share an id, so several
  //    hits are as ambiguous as in the other steps; a single hit is the node,
  //    whatever occurrence says (occurrence counts role or text matches).
  if (present(selector.node_id)) {
    const auto found = by_node_id(*selector.node_id);
    if (found.size() == 1) return found.front();
    if (!found.empty()) return pick(found, selector);
  }
  // 2. Text hash.
  if (present(selector.text_hash)) {
    const auto found = by_text_hash(*selector.text_hash, selector.node_type);
    if (!found.empty()) return pick(found, selector);
  }
  // 3. Role with occurrence.
  if (present(selector.semantic_role)) {
    const auto found = by_role(*selector.semantic_role, selector.node_type);
    if (!found.empty()) return pick(found, selector);
  }
  // 4. Normalised text from the fallback.
  if (selector.fallback && selector.fallback->is_object() && !selector.fallback->empty()) {
    const auto it = selector.fallback->find("normalized_text");
    if (it != selector.fallback->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      const auto wanted = normalize_text(it->get_ref<const std::string&>());
      if (wanted.empty()) return nullptr;
      const auto found = by_normalized_text(wanted, selector.node_type);
      if (found.empty()) return nullptr;
      return pick(found, selector);
    }
  }
  return nullptr;
}

models::NodeSelector legacy_index_to_selector(std::string_view part_name, std::string_view node_type,
                                              std::int64_t index) {
  NodeSelector out;
  out.node_type = std::string(node_type);
  OJson fallback = OJson::object();
  fallback["part_name"] = std::string(part_name);
  fallback["legacy_index"] = index;
  out.fallback = std::move(fallback);
  return out;
}

}  // namespace vornel::ir::selectors
