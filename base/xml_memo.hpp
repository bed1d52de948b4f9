// Memos of what readers work out from XML: a number kept with a parsed tree
// (the analyzer keeps a document's chapter tier so), which dies with the
// tree and is dropped by any edit made through the tree's handles; and the
// results of pure functions of an element's content, kept per thread by
// that content across trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "base/xml.hpp"

namespace base::xml {

// The number kept under `key`; empty when none is kept, or when the tree has
// been edited through any handle since it was kept.
[[nodiscard]] std::optional<std::int64_t> memo(const Document& doc, std::string_view key);
// Keeps `value` under `key` for the tree as it stands now.
void set_memo(Document& doc, std::string_view key, std::int64_t value);

// make(), a pure function of `element`'s content, kept per thread under
// `tags` and that content (Element::append_content_key): documents repeat
// the same few property sets thousands of times. At most 4,096 results are
// kept per kind of `make`; the memo starts afresh when full.
template <class Make>
std::invoke_result_t<Make&> memo_by_content(std::initializer_list<std::string_view> tags, Element element,
                                            Make&& make) {
  using Value = std::invoke_result_t<Make&>;
  constexpr std::size_t memo_cap = 4096;
  thread_local std::unordered_map<std::string, Value> memo;
  thread_local std::string key;  // kept between calls: no allocation per lookup
  key.clear();
  for (const std::string_view tag : tags) key.append(tag).push_back('/');
  element.append_content_key(key);
  if (const auto hit = memo.find(key); hit != memo.end()) return hit->second;
  std::string stored = key;  // make() may ask this memo too
  Value value = make();
  if (memo.size() >= memo_cap) memo.clear();
  memo.emplace(std::move(stored), value);
  return value;
}

}  // namespace base::xml
