#include "vornel/spec/packs.hpp"

#include <sys/stat.h>
#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "host/artifacts.hpp"

namespace vornel::spec::packs {

namespace {

// Sidecars and pack files are small; anything larger is not ours to parse.
constexpr std::uint64_t MAX_META_BYTES = 1u << 20;
constexpr std::uint64_t MAX_PACK_BYTES = 16u << 20;

constexpr std::string_view USER_PREFIX = "user:";

// A metadata value as display text: strings as they are, other non-empty
// values as Python prints them; empty for absent, null and falsy values.
std::string text_of(const OJson& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(key));
  if (it == object.end() || !base::py::truthy(*it)) return {};
  if (it->is_string()) return it->get<std::string>();
  return base::py::str(*it);
}

// A sidecar `order` that is not an integer sorts as 0, so one odd sidecar
// never hides or reorders the other packs.
std::int64_t order_of(const OJson& meta) {
  auto it = meta.find("order");
  if (it == meta.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

// A file name without its last extension; a dot that opens or ends the name
// is not an extension.
std::string stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string file_name(const fs::path& p) { return p.filename().string(); }

// Regular files directly in `folder` whose names pass `keep`, by name.
template <class Keep>
std::vector<fs::path> files_in(const fs::path& folder, Keep keep) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    if (keep(file_name(entry.path()))) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return file_name(a) < file_name(b); });
  return out;
}

std::string read_utf8(const fs::path& path, std::uint64_t max_bytes) {
  std::string data = base::files::read_file(path, max_bytes);
  if (!base::text::is_valid_utf8(data)) throw std::runtime_error("'utf-8' codec can't decode " + path.string());
  return data;
}

// The hexadecimal part of a "user:" id: up to its first "__" (a legacy id).
std::optional<std::string> user_hex_part(std::string_view pack_id) {
  if (!base::text::starts_with(pack_id, USER_PREFIX)) return std::nullopt;
  std::string_view rest = pack_id.substr(USER_PREFIX.size());
  auto cut = rest.find("__");
  std::string hex(cut == std::string_view::npos ? rest : rest.substr(0, cut));
  if (!base::regex::cached("[0-9a-f]{6,64}").fullmatch(hex)) return std::nullopt;
  return hex;
}

// The full digest a user pack's sidecar records; empty when there is none.
std::string recorded_sha1(const fs::path& sidecar) {
  auto text = base::files::try_read_file(sidecar, MAX_META_BYTES);
  if (!text) return {};
  auto meta = base::json::try_parse(*text);
  if (!meta || !meta->is_object()) return {};
  auto it = meta->find("sha1");
  return (it != meta->end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// The engine program's own path. Without /proc the working folder stands in
// for the program's folder.
fs::path exe_path() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) / "server" : exe;
}

// ---------------------------------------------------------------------------
// YAML: plain data only, resolved as YAML 1.1 resolves untagged scalars.
// ---------------------------------------------------------------------------

constexpr std::string_view TAG_STR = "tag:yaml.org,2002:str";
constexpr std::string_view TAG_INT = "tag:yaml.org,2002:int";
constexpr std::string_view TAG_FLOAT = "tag:yaml.org,2002:float";
constexpr std::string_view TAG_BOOL = "tag:yaml.org,2002:bool";
constexpr std::string_view TAG_NULL = "tag:yaml.org,2002:null";
constexpr std::string_view TAG_MAP = "tag:yaml.org,2002:map";
constexpr std::string_view TAG_SEQ = "tag:yaml.org,2002:seq";
constexpr std::string_view TAG_TIMESTAMP = "tag:yaml.org,2002:timestamp";

// Nodes one sidecar may produce, alias copies included: a few aliases of
// aliases must not blow up into gigabytes.
constexpr std::size_t YAML_NODE_BUDGET = 10000;
constexpr std::size_t YAML_MAX_DEPTH = 256;

const base::regex::Regex& YAML_NULL_RE() { return base::regex::cached("~|null|Null|NULL|"); }
const base::regex::Regex& YAML_BOOL_RE() {
  return base::regex::cached("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
}
const base::regex::Regex& YAML_INT_RE() {
  return base::regex::cached(
      "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
}
const base::regex::Regex& YAML_FLOAT_RE() {
  return base::regex::cached(
      "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
}

std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

OJson yaml_bool(std::string_view s) {
  if (!YAML_BOOL_RE().fullmatch(s)) throw std::runtime_error("invalid YAML boolean: " + std::string(s));
  const char c = s.empty() ? 'n' : static_cast<char>(s[0] | 0x20);
  return c == 'y' || c == 't' || (c == 'o' && s.size() == 2 && (s[1] | 0x20) == 'n');
}

OJson yaml_int(std::string_view text) {
  if (!YAML_INT_RE().fullmatch(text)) throw std::runtime_error("invalid YAML integer: " + std::string(text));
  std::string s = without_underscores(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  long double value = 0;
  if (s.find(':') != std::string::npos) {
    for (const auto& part : base::text::split(s, ":")) value = value * 60 + std::stoll(part);
  } else {
    int base = 10;
    std::size_t skip = 0;
    if (s.rfind("0b", 0) == 0) {
      base = 2, skip = 2;
    } else if (s.rfind("0x", 0) == 0) {
      base = 16, skip = 2;
    } else if (s.size() > 1 && s[0] == '0') {
      base = 8, skip = 1;
    }
    for (char c : s.substr(skip)) {
      int digit = (c >= '0' && c <= '9') ? c - '0' : ((c | 0x20) - 'a' + 10);
      value = value * base + digit;
    }
  }
  if (negative) value = -value;
  if (value < static_cast<long double>(std::numeric_limits<std::int64_t>::min()) ||
      value > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<double>(value);
  }
  return static_cast<std::int64_t>(value);
}

OJson yaml_float(std::string_view text) {
  if (!YAML_FLOAT_RE().fullmatch(text)) throw std::runtime_error("invalid YAML float: " + std::string(text));
  std::string s = base::text::ascii_lower(without_underscores(text));
  double sign = 1;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    sign = s[0] == '-' ? -1 : 1;
    s.erase(0, 1);
  }
  if (s == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (s == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (s.find(':') != std::string::npos) {
    double value = 0;
    for (const auto& part : base::text::split(s, ":")) value = value * 60 + std::stod(part);
    return sign * value;
  }
  return sign * std::stod(s);
}

OJson resolve_scalar(const yaml_event_t& e) {
  std::string value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  if (e.data.scalar.tag != nullptr) {
    std::string_view tag(reinterpret_cast<const char*>(e.data.scalar.tag));
    if (tag == "!" || tag == TAG_STR || tag == TAG_TIMESTAMP) return value;
    if (tag == TAG_NULL) return nullptr;
    if (tag == TAG_BOOL) return yaml_bool(value);
    if (tag == TAG_INT) return yaml_int(value);
    if (tag == TAG_FLOAT) return yaml_float(value);
    throw std::runtime_error("unsupported YAML tag " + std::string(tag));
  }
  if (!e.data.scalar.plain_implicit || e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return value;
  if (YAML_NULL_RE().fullmatch(value)) return nullptr;
  if (YAML_BOOL_RE().fullmatch(value)) return yaml_bool(value);
  if (YAML_INT_RE().fullmatch(value)) return yaml_int(value);
  if (YAML_FLOAT_RE().fullmatch(value)) return yaml_float(value);
  return value;
}

std::size_t count_nodes(const OJson& v) {
  std::size_t n = 0;
  std::vector<const OJson*> todo{&v};
  while (!todo.empty()) {
    const OJson* node = todo.back();
    todo.pop_back();
    ++n;
    if (node->is_structured()) {
      for (const auto& child : *node) todo.push_back(&child);
    }
  }
  return n;
}

std::string key_text(const OJson& v) { return v.is_string() ? v.get<std::string>() : base::py::str(v); }

class YamlBuilder {
 public:
  void scalar(const yaml_event_t& e) {
    spend(1);
    OJson value = resolve_scalar(e);
    remember(e.data.scalar.anchor, value, 1);
    if (expecting_key()) {
      // Keys keep the text they were written with.
      stack_.back().key = std::string(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
      return;
    }
    complete(std::move(value));
  }

  void alias(const yaml_event_t& e) {
    auto it = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
    if (it == anchors_.end()) throw std::runtime_error("found undefined YAML alias");
    spend(it->second.second);
    if (expecting_key()) {
      if (it->second.first.is_structured()) throw std::runtime_error("YAML mapping key is not a scalar");
      stack_.back().key = key_text(it->second.first);
      return;
    }
    complete(it->second.first);
  }

  void open(const yaml_event_t& e, bool mapping) {
    const yaml_char_t* tag = mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag;
    if (tag != nullptr) {
      std::string_view t(reinterpret_cast<const char*>(tag));
      if (t != (mapping ? TAG_MAP : TAG_SEQ)) throw std::runtime_error("unsupported YAML tag " + std::string(t));
    }
    if (expecting_key()) throw std::runtime_error("YAML mapping key is not a scalar");
    if (stack_.size() >= YAML_MAX_DEPTH) throw std::runtime_error("YAML nesting too deep");
    spend(1);
    const yaml_char_t* anchor = mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
    stack_.push_back(Frame{mapping ? OJson::object() : OJson::array(), mapping, std::nullopt,
                           anchor ? reinterpret_cast<const char*>(anchor) : ""});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (!frame.anchor.empty()) {
      std::size_t n = count_nodes(frame.value);
      anchors_[frame.anchor] = {frame.value, n};
    }
    complete(std::move(frame.value));
  }

  void begin_document() {
    if (++documents_ > 1) throw std::runtime_error("expected a single document in the stream");
  }

  [[nodiscard]] OJson result() { return root_.value_or(OJson::object()); }

 private:
  struct Frame {
    OJson value;
    bool mapping;
    std::optional<std::string> key;
    std::string anchor;
  };

  bool expecting_key() const { return !stack_.empty() && stack_.back().mapping && !stack_.back().key; }

  void spend(std::size_t n) {
    if (n > budget_) throw std::runtime_error("YAML document too large");
    budget_ -= n;
  }

  void remember(const yaml_char_t* anchor, const OJson& value, std::size_t nodes) {
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = {value, nodes};
  }

  void complete(OJson value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    if (top.mapping) {
      top.value[*top.key] = std::move(value);
      top.key.reset();
    } else {
      top.value.push_back(std::move(value));
    }
  }

  std::vector<Frame> stack_;
  std::map<std::string, std::pair<OJson, std::size_t>> anchors_;
  std::optional<OJson> root_;
  std::size_t budget_ = YAML_NODE_BUDGET;
  int documents_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

OJson PackMeta::to_json() const {
  OJson out = OJson::object();
  out["id"] = id;
  out["name"] = name;
  out["description"] = description;
  out["domain"] = domain;
  out["rule_count"] = rule_count;
  out["trust"] = trust;
  out["order"] = order;
  out["broken"] = broken ? OJson(*broken) : OJson(nullptr);
  out["file"] = file ? OJson(*file) : OJson(nullptr);
  return out;
}

namespace detail {

OJson load_yaml(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) throw std::runtime_error("YAML parser unavailable");
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

  YamlBuilder builder;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      std::string problem = parser.problem ? parser.problem : "malformed YAML";
      throw std::runtime_error(problem + " (line " + std::to_string(parser.problem_mark.line + 1) + ")");
    }
    std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> event_guard(&event, yaml_event_delete);
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        return builder.result();
      case YAML_DOCUMENT_START_EVENT:
        builder.begin_document();
        break;
      case YAML_SCALAR_EVENT:
        builder.scalar(event);
        break;
      case YAML_ALIAS_EVENT:
        builder.alias(event);
        break;
      case YAML_MAPPING_START_EVENT:
        builder.open(event, true);
        break;
      case YAML_SEQUENCE_START_EVENT:
        builder.open(event, false);
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        builder.close();
        break;
      default:
        break;
    }
  }
}

OJson read_meta(const fs::path& pack_file) {
  const fs::path base = pack_file.parent_path() / stem_of(file_name(pack_file));
  for (std::string_view suffix : {".meta.yml", ".meta.json"}) {
    fs::path candidate = base;
    candidate += std::string(suffix);
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    // The first sidecar that exists decides alone, damaged or not.
    try {
      std::string text = read_utf8(candidate, MAX_META_BYTES);
      OJson value = suffix == ".meta.yml" ? load_yaml(text) : base::json::parse(text);
      return value.is_object() ? value : OJson::object();
    } catch (const std::exception&) {
      return OJson::object();
    }
  }
  return OJson::object();
}

PackMeta scan_pack_file(const fs::path& p) {
  const std::string stem = stem_of(file_name(p));
  const auto cut = stem.rfind("_pack");
  PackMeta meta;
  meta.id = cut == std::string::npos ? stem : stem.substr(0, cut);
  meta.trust = "system";

  OJson data;
  try {
    data = base::json::parse(read_utf8(p, MAX_PACK_BYTES));
    if (!data.is_object()) throw std::runtime_error("pack file is not a JSON object");
  } catch (const std::exception& e) {
    meta.name = stem;
    meta.description = std::string("模板文件损坏：") + e.what();
    meta.broken = e.what();
    return meta;
  }

  const OJson sidecar = read_meta(p);
  meta.name = text_of(sidecar, "name");
  if (meta.name.empty()) meta.name = text_of(data, "name");
  if (meta.name.empty()) meta.name = meta.id;
  meta.description = text_of(sidecar, "description");
  if (meta.description.empty()) meta.description = text_of(data, "description");
  meta.domain = text_of(data, "domain");
  meta.order = order_of(sidecar);
  auto rules = data.find("rules");
  meta.rule_count = (rules != data.end() && rules->is_array()) ? static_cast<std::int64_t>(rules->size()) : 0;
  return meta;
}

fs::path packs_dir_beside(const fs::path& exe) { return exe.parent_path() / "vornel" / "spec" / "packs"; }

}  // namespace detail

const fs::path& PACKS_DIR() {
  static const fs::path dir = [] {
    const char* override_dir = std::getenv("VORNEL_PACKS_DIR");
    if (override_dir != nullptr && *override_dir != '\0') return fs::absolute(override_dir);
    return detail::packs_dir_beside(exe_path());
  }();
  return dir;
}

const fs::path& USER_PACKS() {
  static const fs::path dir = host::artifacts::DATA_DIR() / "packs_user";
  return dir;
}

bool is_builtin_pack_id(std::string_view id) { return base::regex::cached("[a-z0-9_-]+").fullmatch(id).has_value(); }

std::optional<fs::path> builtin_pack_file(std::string_view pack_id) {
  if (!is_builtin_pack_id(pack_id)) return std::nullopt;
  fs::path file = PACKS_DIR() / (std::string(pack_id) + "_pack.json");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::vector<PackMeta> list_packs() {
  std::vector<PackMeta> packs;
  auto files = files_in(PACKS_DIR(), [](const std::string& name) { return base::text::ends_with(name, "_pack.json"); });
  for (const auto& file : files) packs.push_back(detail::scan_pack_file(file));
  std::stable_sort(packs.begin(), packs.end(), [](const PackMeta& a, const PackMeta& b) { return a.order < b.order; });
  return packs;
}

OJson list_packs_dict() {
  OJson out = OJson::array();
  for (const auto& pack : list_packs()) out.push_back(pack.to_json());
  return out;
}

std::vector<PackMeta> list_user_packs() {
  fs::create_directories(USER_PACKS());
  std::vector<PackMeta> packs;
  auto files = files_in(USER_PACKS(), [](const std::string& name) { return base::text::ends_with(name, ".docx"); });
  for (const auto& file : files) {
    const std::string name = file_name(file);
    const std::string stem = name.substr(0, name.rfind(".docx"));
    const auto legacy = stem.find("__");
    const std::string hex = legacy == std::string::npos ? stem : stem.substr(0, legacy);

    std::string display;
    fs::path sidecar = file;
    sidecar.replace_extension(".meta.json");
    std::error_code ec;
    if (fs::exists(sidecar, ec)) {
      try {
        OJson meta = base::json::parse(read_utf8(sidecar, MAX_META_BYTES));
        if (!base::py::truthy(meta)) meta = OJson::object();
        if (!meta.is_object()) throw std::runtime_error("sidecar is not an object");
        display = text_of(meta, "name");
      } catch (const std::exception&) {
        display.clear();
      }
    }
    if (display.empty()) {
      auto cut = name.find("__");
      display = cut == std::string::npos ? hex : name.substr(cut + 2);
    }
    if (base::text::ends_with(display, ".docx")) display = display.substr(0, display.rfind(".docx"));

    PackMeta meta;
    meta.id = std::string(USER_PREFIX) + hex;
    meta.name = display;
    meta.description = "用户上传的模板";
    meta.trust = "user";
    meta.file = (USER_PACKS() / name).string();
    packs.push_back(std::move(meta));
  }
  return packs;
}

OJson pack_stamp(std::string_view pack_id) {
  auto file = builtin_pack_file(pack_id);
  if (!file) throw PackNotFoundError("未知内置规范包: " + std::string(pack_id));
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0) throw PackNotFoundError("未知内置规范包: " + std::string(pack_id));
  const std::string bytes = base::files::read_file(*file);
  OJson stamp = OJson::object();
  stamp["mtime_ms"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  stamp["size"] = static_cast<std::int64_t>(bytes.size());
  stamp["sha1"] = base::hash::sha1_hex(bytes);
  return stamp;
}

std::optional<fs::path> find_user_pack_file(std::string_view pack_id) {
  auto hex = user_hex_part(pack_id);
  if (!hex) return std::nullopt;
  fs::path current = USER_PACKS() / (*hex + ".docx");
  std::error_code ec;
  if (fs::is_regular_file(current, ec)) return current;

  const std::string prefix = *hex + "__";
  auto legacy = files_in(USER_PACKS(), [&](const std::string& name) {
    return name.size() >= prefix.size() + 5 && base::text::starts_with(name, prefix) &&
           base::text::ends_with(name, ".docx");
  });
  if (legacy.size() != 1) return std::nullopt;
  return legacy.front();
}

std::string user_pack_name(std::string_view pack_id) {
  auto file = find_user_pack_file(pack_id);
  if (!file) return {};
  std::string name = text_of(detail::read_meta(*file), "name");
  return name.empty() ? stem_of(file_name(*file)) : name;
}

std::optional<OJson> save_user_pack(std::string_view docx_bytes, std::string_view original_name) {
  try {
    fs::create_directories(USER_PACKS());
    const std::string sha1 = base::hash::sha1_hex(docx_bytes);
    const fs::path dest = USER_PACKS() / (sha1.substr(0, 12) + ".docx");

    fs::path sidecar_path = dest;
    sidecar_path.replace_extension(".meta.json");

    // A file already holding these bytes is kept. One that does not is a
    // damaged copy (a save cut short) and is replaced, unless its sidecar
    // vouches for it as another template whose digest shares these 12
    // digits: that pack is never overwritten.
    bool created = true;
    if (auto existing = base::files::try_read_file(dest)) {
      const std::string existing_sha1 = base::hash::sha1_hex(*existing);
      created = existing_sha1 != sha1;
      if (created && recorded_sha1(sidecar_path) == existing_sha1) return std::nullopt;
    }
    if (created) base::files::atomic_write(dest, docx_bytes);

    std::string_view base_name = original_name;
    auto sep = base_name.find_last_of("/\\");
    if (sep != std::string_view::npos) base_name.remove_prefix(sep + 1);
    const std::string name = stem_of(base_name);

    OJson sidecar = OJson::object();
    sidecar["name"] = name;
    sidecar["sha1"] = sha1;
    base::json::DumpOptions options;
    options.ensure_ascii = false;
    base::files::atomic_write(sidecar_path, base::json::dumps(sidecar, options));

    OJson result = OJson::object();
    result["id"] = std::string(USER_PREFIX) + sha1.substr(0, 12);
    result["name"] = name;
    result["trust"] = "user";
    result["file"] = dest.string();
    result["created"] = created;
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool delete_user_pack(std::string_view pack_id) {
  auto file = find_user_pack_file(pack_id);
  if (!file) return false;
  std::error_code ec;
  if (!fs::remove(*file, ec) || ec) return false;
  fs::path sidecar = *file;
  sidecar.replace_extension(".meta.json");
  if (fs::exists(sidecar, ec)) {
    fs::remove(sidecar, ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace vornel::spec::packs
