#include "vornel/roles.hpp"

#include <exception>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"

namespace vornel::roles {

namespace {

using base::regex::Regex;
using OJson = nlohmann::ordered_json;

// The patterns read the part as Word writes it: the "w:" prefix, attributes
// in double quotes. Entities are left undecoded.
const Regex& wt_re() {
  static const Regex re("<w:t[^>]*>([^<]*)</w:t>");
  return re;
}

const Regex& placeholder_re() {
  static const Regex re(
      R"(此处填写|请填写|请输入|填写说明|本模板|示例[:：]|说明[:：]|注意[:：]|（说明|\(说明|请按|请勿|删除本|删去本|按照本)");
  return re;
}

const Regex& style_annot_re() {
  static const Regex re(
      "字体为|字号|号黑体|号宋体|号楷体|号仿宋|Times New Roman|居中|倍行距|行距|段前|段后|页边距|页码|页眉|"
      "小四|小五|五号|四号|三号|二号|一号|黑体|宋体|仿宋|楷体|加粗|斜体|对齐|缩进|首行");
  return re;
}

const Regex& heading_style_re() {
  static const Regex re(R"re(<w:pStyle w:val="(?:[^"]*?(?:Heading|heading|标题|TOC)[^"]*)")re");
  return re;
}

const Regex& outline_re() {
  static const Regex re(R"re(<w:outlineLvl w:val="[0-8]")re");
  return re;
}

const Regex& instr_re() {
  static const Regex re("<w:instrText");
  return re;
}

const Regex& fld_re() {
  static const Regex re(R"re(<w:fldChar w:fldCharType="begin")re");
  return re;
}

// Calls fn on each non-overlapping match from left to right. None of the
// probe's patterns matches the empty text, so each search starts where the
// last match ended.
template <class Fn>
void each_match(const Regex& re, std::string_view subject, Fn&& fn) {
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = re.search(subject, pos);
    if (!m) return;
    fn(*m);
    pos = m->end() > m->start() ? m->end() : m->end() + 1;
  }
}

std::int64_t count(const Regex& re, std::string_view subject) {
  std::int64_t n = 0;
  each_match(re, subject, [&](const base::regex::Match&) { ++n; });
  return n;
}

// Python's decode("utf-8", errors="ignore"): bytes that are not UTF-8 are
// dropped, so the text around them joins up.
std::string decode_dropping_invalid(std::string bytes) {
  if (base::text::is_valid_utf8(bytes)) return bytes;
  return base::text::replace(base::text::decode_utf8_lossy(bytes), "\xEF\xBF\xBD", "");
}

OJson evidence_json(const ProbeEvidence& e) {
  return OJson{{"text_chars", e.text_chars},
               {"placeholder_hits", e.placeholder_hits},
               {"style_annotations", e.style_annotations},
               {"fields", e.fields},
               {"heading_paras", e.heading_paras},
               {"score", e.score}};
}

OJson reply(bool ok, std::string_view hint, std::string_view strength, OJson evidence) {
  return OJson{{"ok", ok}, {"role_hint", hint}, {"strength", strength}, {"evidence", std::move(evidence)}};
}

}  // namespace

Classification classify(std::string_view document_xml) {
  ProbeEvidence e;
  // A phrase split over several runs still counts once.
  std::string text;
  each_match(wt_re(), document_xml, [&](const base::regex::Match& m) { text += m.group(1); });

  for (char32_t cp : base::text::to_u32(text)) {
    if (!base::text::is_space(cp)) ++e.text_chars;
  }
  e.placeholder_hits = count(placeholder_re(), text);
  e.style_annotations = count(style_annot_re(), text);
  e.fields = count(instr_re(), document_xml) + count(fld_re(), document_xml);
  e.heading_paras = count(heading_style_re(), document_xml) + count(outline_re(), document_xml);

  std::int64_t score = 0;
  if (e.text_chars < 2500) {
    score += 2;
  } else if (e.text_chars < 8000) {
    score += 1;
  } else if (e.text_chars >= 30000) {
    score -= 2;
  } else if (e.text_chars >= 12000) {
    score -= 1;
  }
  const std::int64_t instruction_hits = e.placeholder_hits + e.style_annotations;
  if (instruction_hits >= 10) {
    score += 2;
  } else if (instruction_hits >= 4) {
    score += 1;
  }
  if (e.fields >= 20) score -= 1;
  if (e.heading_paras >= 8 && e.text_chars < 12000 && e.placeholder_hits >= 1) score += 1;
  e.score = score;

  Classification c{"unknown", "none", e};
  if (score >= TEMPLATE_STRONG) {
    c.role_hint = "template";
    c.strength = "strong";
  } else if (score >= TEMPLATE_WEAK) {
    c.role_hint = "template";
    c.strength = "weak";
  } else if (score <= DOCUMENT_STRONG) {
    c.role_hint = "document";
    c.strength = "strong";
  } else if (score <= DOCUMENT_WEAK) {
    c.role_hint = "document";
    c.strength = "weak";
  }
  return c;
}

OJson probe_role(const std::filesystem::path& path) {
  if (base::text::lower(path.extension().string()) != ".docx") {
    return reply(true, "unknown", "none", OJson{{"reason", "non-docx"}});
  }
  // The probe only advises: whatever goes wrong, the upload goes on.
  try {
    const auto archive = base::zip::Archive::open(path);
    auto bytes = archive.read("word/document.xml");
    if (!bytes) throw base::zip::ZipError("no word/document.xml in " + path.filename().string());
    const Classification c = classify(decode_dropping_invalid(std::move(*bytes)));
    return reply(true, c.role_hint, c.strength, evidence_json(c.evidence));
  } catch (const std::exception& e) {
    return reply(false, "unknown", "none", OJson{{"error", e.what()}});
  }
}

}  // namespace vornel::roles
