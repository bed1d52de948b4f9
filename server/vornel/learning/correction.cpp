#include "vornel/learning/correction.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/py.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/suggest/proposals.hpp"

namespace vornel::learning::correction {

namespace {

// Python's str() of a value: texts bare, 12.0 for a whole real, True/False.
std::string text_form(const OJson& v) { return v.is_string() ? v.get<std::string>() : base::py::str(v); }

std::int64_t whole(const OJson& v, std::string_view what) {
  if (const auto n = base::py::to_int(v)) return *n;
  throw std::invalid_argument(std::string(what) + " is no whole number: " + base::py::repr(v));
}

OJson field_json(const ir::models::FormatProperties& fp, const std::string& name) {
  if (!ir::models::FormatProperties::is_field(name)) return nullptr;
  const auto v = fp.get(name);
  return v ? v->to_json() : OJson();
}

OJson level_field(const ir::models::ListLevelNode& level, const std::string& name) {
  const auto text = [](const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(); };
  if (name == "num_fmt") return text(level.num_fmt);
  if (name == "lvl_text") return text(level.lvl_text);
  if (name == "start") return level.start ? OJson(*level.start) : OJson();
  if (name == "style_link") return text(level.style_link);
  if (name == "level_extra_xml") return text(level.level_extra_xml);
  if (name == "level") return level.level;
  if (name == "node_id") return level.node_id;
  return nullptr;
}

// True when `path` lies inside `folder`, both resolved with links followed.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) return false;
  const fs::path root = fs::weakly_canonical(fs::absolute(folder), ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;
    if (pi == p.end() || *pi != *ri) return false;
  }
  return pi != p.end();
}

// An exclusive lock on "<file>.lock", held for the object's life.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw base::files::FileError("cannot open lock file " + lock.string());
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw base::files::FileError("cannot lock " + lock.string());
      }
    }
  }
  ~FileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

OJson CorrectionProposal::to_dict() const {
  OJson out = OJson::object();
  out["proposal_id"] = proposal_id;
  out["rule"] = rule;
  out["context"] = context;
  out["property"] = property;
  out["expected_value"] = expected_value;
  out["actual_value"] = actual_value;
  out["source_document"] = source_document;
  out["status"] = status;
  return out;
}

namespace detail {

std::string rule_id(const OJson& context, const std::string& prop) {
  if (!context.is_object() || context.empty()) return "rule:doc." + prop;
  std::string id = "rule:" + text_form(context.begin().value()) + "." + prop;
  if (context.size() > 1) {
    base::json::DumpOptions canonical;
    canonical.sort_keys = true;
    canonical.ensure_ascii = false;
    id += "@" + base::hash::sha1_hex(base::json::dumps(context, canonical)).substr(0, 8);
  }
  return id;
}

OJson build_rule(const OJson& context, const std::string& prop, const OJson& expected_value,
                 const std::string& source_doc) {
  OJson rule = OJson::object();
  rule["rule_id"] = rule_id(context, prop);
  rule["selector"] = context.is_object() ? context : OJson::object();
  rule["expected"] = OJson{{prop, expected_value}};
  rule["severity"] = "error";
  rule["auto_fix"] = true;
  rule["risk_ceiling"] = "R2";
  OJson provenance = OJson::object();
  provenance["source"] = "user_confirmed";
  provenance["detail"] = "用户纠正：" + prop + " → " + text_form(expected_value);
  provenance["artifact_id"] = source_doc;
  rule["provenance"] = std::move(provenance);
  rule["confidence"] = 1.0;
  return rule;
}

}  // namespace detail

CorrectionProposal propose_correction(const fs::path& document, const OJson& context,
                                      const std::string& property_name, const OJson& expected_value,
                                      const std::string& /*domain*/) {
  const ir::models::DocumentIR ir = ir::analyzer::analyze_document(document);
  const OJson ctx = context.is_object() ? context : OJson::object();
  OJson actual = nullptr;
  const auto has = [&](std::string_view key) { return ctx.contains(key); };
  if (has("semantic_role")) {
    for (const auto& p : ir.paragraphs) {
      if (OJson(p.semantic_role ? OJson(*p.semantic_role) : OJson()) != ctx["semantic_role"]) continue;
      actual = field_json(p.direct_format, property_name);
      break;
    }
  } else if (has("style_id")) {
    for (const auto& s : ir.styles) {
      if (OJson(s.style_id) != ctx["style_id"]) continue;
      actual = field_json(s.style_format, property_name);
      break;
    }
  } else if (has("abstract_num_id")) {
    const std::int64_t aid = whole(ctx["abstract_num_id"], "abstract_num_id");
    const std::int64_t level = has("level") ? whole(ctx["level"], "level") : 0;
    for (const auto& def : ir.numbering) {
      if (def.abstract_num_id != aid) continue;
      for (const auto& l : def.levels) {
        if (l.level == level) actual = level_field(l, property_name);
      }
      break;
    }
  }
  CorrectionProposal proposal;
  proposal.proposal_id = "cp_" + base::files::random_hex(5);
  proposal.rule = detail::build_rule(ctx, property_name, expected_value, document.string());
  proposal.context = ctx;
  proposal.property = property_name;
  proposal.expected_value = expected_value;
  proposal.actual_value = std::move(actual);
  proposal.source_document = document.string();
  return proposal;
}

fs::path confirm_correction(CorrectionProposal& proposal, const fs::path& spec_json_path) {
  // The user's rules live in one folder; a path from elsewhere is refused
  // before anything is opened.
  if (!lies_inside(spec_json_path, suggest::proposals::RULES_DIR())) {
    throw SpecJsonError("spec json outside the rules folder: " + spec_json_path.string());
  }
  if (!fs::exists(spec_json_path)) throw SpecJsonNotFoundError("spec json not found: " + spec_json_path.string());
  const FileLock lock(spec_json_path);
  OJson spec = base::json::load_file(spec_json_path);
  if (!spec.is_object()) throw SpecJsonError("spec json is no object: " + spec_json_path.string());
  if (!spec.contains("rules")) spec["rules"] = OJson::array();
  OJson& rules = spec["rules"];
  if (!rules.is_array()) throw SpecJsonError("spec json rules is no list: " + spec_json_path.string());
  const OJson& id = proposal.rule["rule_id"];
  for (const OJson& rule : rules) {
    if (!rule.is_object()) throw SpecJsonError("spec json rule is no object: " + spec_json_path.string());
    if (rule.contains("rule_id") && rule["rule_id"] == id) {
      proposal.status = "already_present";
      return spec_json_path;
    }
  }
  rules.push_back(proposal.rule);
  base::json::save_file(spec_json_path, spec, 2);
  proposal.status = "confirmed";
  return spec_json_path;
}

std::vector<OJson> load_user_rules(const fs::path& spec_json_path) {
  const OJson spec = base::json::load_file(spec_json_path);
  if (!spec.is_object()) throw SpecJsonError("spec json is no object: " + spec_json_path.string());
  std::vector<OJson> out;
  if (!spec.contains("rules")) return out;
  const OJson& rules = spec["rules"];
  if (!rules.is_array()) throw SpecJsonError("spec json rules is no list: " + spec_json_path.string());
  for (const OJson& rule : rules) {
    if (!rule.is_object()) throw SpecJsonError("spec json rule is no object: " + spec_json_path.string());
    if (!rule.contains("provenance")) continue;
    const OJson& prov = rule["provenance"];
    if (!prov.is_object()) throw SpecJsonError("spec json provenance is no object: " + spec_json_path.string());
    if (prov.contains("source") && prov["source"] == "user_confirmed") out.push_back(rule);
  }
  return out;
}

}  // namespace vornel::learning::correction
