#include "vornel/validation/doc_family.hpp"

#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"

namespace vornel::validation::doc_family {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TOC_WORDS[] = {"目录", "目 录", "Contents", "CONTENTS"};
constexpr std::string_view ABS_WORDS[] = {"摘要", "摘 要", "Abstract", "ABSTRACT"};
constexpr std::string_view KW_WORDS[] = {"关键词", "关键字", "Key words", "Keywords", "KEY WORDS", "Index Terms"};

std::string compact(std::string_view s) {
  std::string out;
  for (char32_t c : base::text::to_u32(s))
    if (!base::text::is_space(c)) out += base::text::to_utf8(c);
  return out;
}

template <std::size_t N>
bool any_in(const std::string& text, const std::string_view (&words)[N]) {
  for (auto w : words)
    if (text.find(compact(w)) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string template_text(const fs::path& template_path) {
  try {
    auto archive = base::zip::Archive::open(template_path);
    auto part = archive.read("word/document.xml");
    if (!part) return {};
    auto doc = base::xml::Document::parse(*part, "word/document.xml");
    namespace ns = base::xml::ns;
    std::string out;
    bool first = true;
    auto para_text = [](base::xml::Element p) {
      std::string s;
      for (auto t : p.descendants(ns::W, "t")) s += t.text();
      return s;
    };
    auto add = [&](base::xml::Element p) {
      if (!first) out += '\n';
      out += para_text(p);
      first = false;
    };
    if (doc.root().is(ns::W, "p")) add(doc.root());
    for (auto p : doc.root().descendants(ns::W, "p")) add(p);
    return out;
  } catch (...) {
    return {};
  }
}

std::string detect_doc_family(const fs::path& template_path) {
  std::error_code ec;
  if (!fs::exists(template_path, ec)) return "other";
  if (base::text::lower(template_path.extension().string()) != ".docx") return "other";
  std::string text = template_text(template_path);
  if (text.empty()) return "other";
  std::string c = compact(text);
  bool toc = any_in(c, TOC_WORDS);
  bool abs = any_in(c, ABS_WORDS);
  bool kw = any_in(c, KW_WORDS);
  if (toc && abs) return "thesis";
  if (!toc && abs && kw) return "journal";
  return "other";
}

std::string continued_label_for(const fs::path& template_path) {
  std::string family = detect_doc_family(template_path);
  for (auto f : CONTINUED_FAMILIES)
    if (family == f) return std::string(CONTINUED_LABEL);
  return {};
}

}  // namespace vornel::validation::doc_family
