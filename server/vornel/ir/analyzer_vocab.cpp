#include "vornel/ir/analyzer_vocab.hpp"

#include <string>

namespace vornel::ir::analyzer {

const base::regex::Regex& TOC_ENTRY_RE() {
  static const base::regex::Regex re(R"((…|\.\.|→|—)\s*\d+\s*$|[\dIVX]{1,4}\s*$)");
  return re;
}

const base::regex::Regex& TITLE_STYLE_RE() {
  static const base::regex::Regex re(R"(^(?:title|title1|subtitle)\b)", base::regex::IGNORECASE);
  return re;
}

const base::regex::Regex& AUTHORS_RE() {
  static const base::regex::Regex re(R"(^\s*(?:authors?|作者名|作者)\s*[:：])", base::regex::IGNORECASE);
  return re;
}

const base::regex::Regex& HEADING_INNER_PUNCT_RE() {
  static const base::regex::Regex re("[。；，、！？：]");
  return re;
}

}  // namespace vornel::ir::analyzer
