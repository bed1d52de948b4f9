#include "vornel/actions/new_actions_residue.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/spec/decompiler_rules.hpp"

namespace vornel::actions::new_actions {

namespace {

using base::json::OJson;
using base::xml::Element;
namespace ns = base::xml::ns;
using NameSet = std::set<std::string, std::less<>>;

NameSet text_set(const OJson& params, const char* key, bool normalise) {
  NameSet out;
  if (!params.is_object()) return out;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    const std::string s = v.get<std::string>();  // a non-text entry is the caller's error
    if (!normalise) {
      out.insert(s);
    } else if (!s.empty()) {
      out.insert(spec::decompiler::norm_residual(s));
    }
  }
  return out;
}

// A year (and month) alone: the user's real cover date has the same shape as
// the template's example date, so such a line is never taken for residue.
const base::regex::Regex& cover_date_re() {
  static const base::regex::Regex re(
      "^[\\s\u3000]*[一二三四五六七八九○〇零\\d]{4}[\\s\u3000]*年(?:[\\s\u3000]*[一二三四五六七八九十○〇零\\d]{1,3}[\\s\u3000]*月)?[\\s\u3000]*$");
  return re;
}

// What deleting a paragraph must never take with it: a picture or embedded
// object, one end of a field (the rest would be left unbalanced), or a
// bookmark a reference may point at.
bool holds_content_or_anchor(Element p) {
  static constexpr std::string_view kept[] = {"drawing", "pict",          "object",     "fldChar",
                                              "fldSimple", "bookmarkStart", "bookmarkEnd"};
  bool found = false;
  p.walk([&](Element e) {
    found = found || (e.ns() == ns::W && std::find(std::begin(kept), std::end(kept), e.local()) != std::end(kept));
    return !found;
  });
  return found;
}

bool protected_line(Element p) {
  if (!p.children(ns::W, "hyperlink").empty()) return true;  // a contents entry
  if (!p.descendants(ns::M, "oMath").empty() || !p.descendants(ns::M, "oMathPara").empty()) return true;
  if (holds_content_or_anchor(p)) return true;
  const std::string text = text_of(p);
  const std::string trimmed = base::text::strip(text);
  if (text.find("签名") != std::string::npos) return true;
  if (trimmed.starts_with("日期") || trimmed.starts_with("论文提交日期")) return true;
  return cover_date_re().matches(trimmed);
}

}  // namespace

std::string latin_concat(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += static_cast<char>(c | 0x20);
  }
  return out;
}

NameSet residual_latin_set(const NameSet& residuals) {
  static const base::regex::Regex run("[A-Za-z]{4,}");
  NameSet out;
  for (const auto& r : residuals) {
    if (!run.contains(r)) continue;
    std::string key = latin_concat(r);
    if (key.size() >= 8) out.insert(std::move(key));
  }
  return out;
}

bool is_residual_text(std::string_view text, const NameSet& residuals, const NameSet& latin_set) {
  if (residuals.contains(spec::decompiler::norm_residual(text))) return true;
  if (latin_set.empty()) return false;
  const std::string key = latin_concat(text);
  if (key.size() < 8) return false;
  for (const auto& k : latin_set) {
    if (key.find(k) != std::string::npos) return true;
  }
  return false;
}

OJson remove_example_residuals(const fs::path& target_path, const OJson& params) {
  const NameSet residuals = text_set(params, "residuals", false);
  OJson out = OJson::object();
  out["changed"] = false;
  out["removed"] = OJson::array();
  if (residuals.empty()) return out;
  const NameSet keep = text_set(params, "keep_texts", true);
  const NameSet latin = residual_latin_set(residuals);

  base::xml::Document doc = read_part(target_path, "word/document.xml");
  const Element body = doc.root().child(ns::W, "body");
  if (!body) throw std::runtime_error("word/document.xml has no w:body");
  for (Element child : body.children()) {
    if (!child.is(ns::W, "p") || protected_line(child)) continue;
    const std::string text = text_of(child);
    if (!keep.empty() && keep.contains(spec::decompiler::norm_residual(text))) continue;
    if (!is_residual_text(text, residuals, latin)) continue;
    out["removed"].push_back(base::text::cp_prefix(base::text::strip(text), 48));
    child.remove();
  }
  write_part(target_path, "word/document.xml", doc.root());
  out["changed"] = !out["removed"].empty();
  return out;
}

bool verify_remove_residuals(const fs::path& target_path, const OJson& params) {
  const NameSet residuals = text_set(params, "residuals", false);
  if (residuals.empty()) return true;
  const NameSet latin = residual_latin_set(residuals);
  const base::xml::Document doc = read_part(target_path, "word/document.xml");
  const Element body = doc.root().child(ns::W, "body");
  if (!body) throw std::runtime_error("word/document.xml has no w:body");
  for (const Element& p : body.descendants(ns::W, "p")) {
    if (is_residual_text(text_of(p), residuals, latin)) return false;
  }
  return true;
}

}  // namespace vornel::actions::new_actions
