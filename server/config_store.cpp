#include "config_store.hpp"

#include <cmath>
#include <ctime>
#include <iostream>
#include <map>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "host/artifacts.hpp"
#include "model_marker.hpp"
#include "providers.hpp"

namespace config_store {

namespace fs = std::filesystem;

namespace {

std::recursive_mutex& config_lock() {
  static std::recursive_mutex m;
  return m;
}
using Guard = std::lock_guard<std::recursive_mutex>;

std::mutex last_good_mutex;
std::optional<OJson> last_good;  // the content last read or written successfully

const char* SYNTH_ID = "default";
const std::vector<std::string> LLM_SOURCES = {"builtin", "preset", "custom", "local", "route", "follow"};
const std::vector<std::string> LLM_PROTOCOLS = {"chat_completions", "anthropic_messages"};
const std::vector<std::string> FOLLOW_SLOTS = {"claude", "codex"};
// The cc-switch follow reader lives with the provider import, which this
// engine does not carry yet; follow profiles report it as unavailable.
const char* FOLLOW_UNAVAILABLE = "本机引擎尚未提供 cc-switch 跟随";

const base::regex::Regex& id_re() {
  static const base::regex::Regex re("^[a-z0-9][a-z0-9_-]{0,63}$");
  return re;
}

struct Registry {
  std::vector<std::pair<std::string, OJson>> entries;
};
Registry& namespaces() {
  static Registry r = [] {
    Registry reg;
    OJson llm;
    llm["provider"] = {{"default", providers::DEFAULT_PROVIDER_ID}};
    llm["base_url"] = {{"default", nullptr}};
    llm["api_key"] = {{"default", ""}};
    llm["model"] = {{"default", nullptr}};
    llm["api_mode"] = {{"default", nullptr}};
    llm["expert_mode"] = {{"default", false}};
    llm["context_window"] = {{"default", nullptr}};
    llm["active_id"] = {{"default", ""}};
    llm["providers"] = {{"default", nullptr}};
    reg.entries.emplace_back("llm", llm);
    OJson cap;
    cap["render_provider"] = {{"default", nullptr}};
    cap["ocr_provider"] = {{"default", nullptr}};
    reg.entries.emplace_back("capability", cap);
    return reg;
  }();
  return r;
}

OJson schema_of(const std::string& ns) {
  for (const auto& [name, schema] : namespaces().entries) {
    if (name == ns) return schema;
  }
  return OJson::object();
}

// --- value helpers: Python's readings of loosely typed settings ---

const OJson& member(const OJson& m, const char* key) {
  static const OJson null_value;
  if (!m.is_object()) return null_value;
  auto it = m.find(key);
  return it == m.end() ? null_value : *it;
}

bool has(const OJson& m, const char* key) { return m.is_object() && m.contains(key); }

std::string as_text(const OJson& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return base::py::str(v);
}

bool truthy(const OJson& v) { return base::py::truthy(v); }

std::string strip(const std::string& s) { return base::text::strip(s); }
std::string lower(const std::string& s) { return base::text::lower(s); }

std::string rstrip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// An integer from an integer, a float (truncated), a boolean or a text of
// an optionally signed decimal integer; empty otherwise.
std::optional<std::int64_t> as_int(const OJson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) return base::py::parse_int(v.get<std::string>());
  return std::nullopt;
}

bool in(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string key_hint(const std::string& key) {
  std::size_t n = base::text::cp_len(key);
  if (n == 0) return "";
  if (n <= 4) return "****";
  return "****" + base::text::cp_slice(key, static_cast<long long>(n) - 4, static_cast<long long>(n));
}

std::string dumps_file(const OJson& v) {
  base::json::DumpOptions o;
  o.indent = 2;
  o.ensure_ascii = false;
  return base::json::dumps(v, o);
}

// --- settings file ---

// The file's object; empty map when missing; empty optional when the file
// exists but cannot be read or parsed.
std::optional<OJson> read_file_checked() {
  std::error_code ec;
  if (!fs::exists(CONFIG_PATH(), ec)) return OJson::object();
  auto text = base::files::try_read_file(CONFIG_PATH(), 64u << 20);
  if (!text) return std::nullopt;
  auto parsed = base::json::try_parse(base::text::decode_utf8_lossy(*text), true);
  if (!parsed) return std::nullopt;
  if (!parsed->is_object()) return OJson::object();
  if (!parsed->contains("namespaces")) (*parsed)["namespaces"] = OJson::object();
  if (!parsed->contains("revision")) (*parsed)["revision"] = 0;
  return parsed;
}

OJson read_disk_direct() { return read_file_checked().value_or(OJson::object()); }

OJson read_disk() {
  OJson d = read_disk_direct();
  std::lock_guard<std::mutex> g(last_good_mutex);
  if (!d.empty()) {
    last_good = d;
    return d;
  }
  return last_good ? *last_good : OJson::object();
}

// The record a writer starts from; refuses when the file exists but is
// unreadable and no last-good view can stand in for it.
OJson read_disk_for_write() {
  auto checked = read_file_checked();
  std::lock_guard<std::mutex> g(last_good_mutex);
  if (checked && !checked->empty()) {
    last_good = *checked;
    return *checked;
  }
  if (last_good) return *last_good;
  if (!checked) {
    throw SettingsUnreadableError("设置文件无法读取，已保留原文件未覆盖: " + CONFIG_PATH().string());
  }
  return OJson::object();
}

void write_disk(const OJson& data) {
  fs::create_directories(CONFIG_DIR());
  // Unique temporary sibling, fsync of file and folder, one replacing rename.
  base::files::atomic_write(CONFIG_PATH(), dumps_file(data));
  std::lock_guard<std::mutex> g(last_good_mutex);
  last_good = data;
}

OJson legacy_llm_layer() {
  std::error_code ec;
  if (!fs::exists(LEGACY_LLM_PATH(), ec)) return OJson::object();
  auto text = base::files::try_read_file(LEGACY_LLM_PATH(), 64u << 20);
  if (!text) return OJson::object();
  auto parsed = base::json::try_parse(base::text::decode_utf8_lossy(*text), true);
  if (!parsed || !parsed->is_object()) return OJson::object();
  return *parsed;
}

OJson user_layer(const std::string& ns) {
  OJson disk = read_disk();
  const OJson& stored = member(member(disk, "namespaces"), ns.c_str());
  if (stored.is_object() && !stored.empty()) return stored;
  if (ns == "llm") {
    OJson legacy = legacy_llm_layer();
    if (!legacy.empty()) return legacy;
  }
  if (stored.is_object()) return stored;
  return OJson::object();
}

std::int64_t revision_of(const OJson& disk) {
  const OJson& r = member(disk, "revision");
  if (r.is_null()) return 0;
  auto v = as_int(r);
  if (!v || r.is_boolean()) throw std::invalid_argument("settings revision is not an integer");
  return *v;
}

// The llm namespace map inside `disk`, created where absent.
OJson& llm_ns(OJson& disk) {
  if (!disk["namespaces"].is_object()) disk["namespaces"] = OJson::object();
  OJson& ns = disk["namespaces"]["llm"];
  if (!ns.is_object()) ns = OJson::object();
  return ns;
}

std::shared_ptr<secure_storage::SecureConfigStore> secure_store() { return secure_storage::get_store(CONFIG_DIR()); }

// Removes plaintext api_key copies from settings.json and llm_config.json.
bool erase_plaintext_api_key() {
  Guard g(config_lock());
  auto checked = read_file_checked();
  bool changed = false;
  OJson legacy = legacy_llm_layer();
  if (checked) {
    OJson disk = *checked;
    bool settings_changed = false;
    OJson* stored = nullptr;
    if (disk["namespaces"].is_object() && disk["namespaces"].contains("llm")) stored = &disk["namespaces"]["llm"];
    if (stored && stored->is_object() && stored->contains("api_key")) {
      stored->erase("api_key");
      settings_changed = true;
    }
    bool stored_empty = !stored || !truthy(*stored);
    if (legacy.contains("api_key") && stored_empty) {
      OJson rest = OJson::object();
      for (auto it = legacy.begin(); it != legacy.end(); ++it) {
        if (it.key() != "api_key") rest[it.key()] = it.value();
      }
      if (!rest.empty()) {
        llm_ns(disk) = rest;
        settings_changed = true;
      }
    }
    if (settings_changed) {
      disk["revision"] = revision_of(disk) + 1;
      write_disk(disk);
      changed = true;
    }
  }
  if (legacy.contains("api_key")) {
    legacy.erase("api_key");
    base::files::atomic_write(LEGACY_LLM_PATH(), dumps_file(legacy));
    changed = true;
  }
  return changed;
}

// --- provider profiles ---

struct UrlParts {
  std::string scheme;
  std::string host;
  bool ok = true;
};

// urllib.parse.urlsplit's scheme and host name.
UrlParts split_url(const std::string& url) {
  UrlParts p;
  std::string rest = url;
  auto colon = url.find(':');
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]))) {
    bool valid = true;
    for (std::size_t i = 0; i < colon; ++i) {
      char c = url[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (valid) {
      p.scheme = base::text::ascii_lower(url.substr(0, colon));
      rest = url.substr(colon + 1);
    }
  }
  if (rest.rfind("//", 0) != 0) return p;
  std::string netloc = rest.substr(2);
  auto end = netloc.find_first_of("/?#");
  if (end != std::string::npos) netloc = netloc.substr(0, end);
  auto at = netloc.rfind('@');
  if (at != std::string::npos) netloc = netloc.substr(at + 1);
  bool open_bracket = netloc.find('[') != std::string::npos;
  bool close_bracket = netloc.find(']') != std::string::npos;
  if (open_bracket != close_bracket) {
    p.ok = false;
    return p;
  }
  if (!netloc.empty() && netloc[0] == '[') {
    auto close = netloc.find(']');
    p.host = netloc.substr(1, close - 1);
  } else {
    auto c = netloc.find(':');
    p.host = c == std::string::npos ? netloc : netloc.substr(0, c);
  }
  p.host = base::text::ascii_lower(p.host);
  return p;
}

const OJson* find_profile(const std::vector<OJson>& list, const std::string& id) {
  for (const auto& p : list) {
    if (as_text(member(p, "id")) == id) return &p;
  }
  return nullptr;
}

OJson synth_from_legacy(const OJson& ns, const OJson& raw) {
  if (!has(ns, "provider") && !has(ns, "base_url") && !has(ns, "model")) return nullptr;
  std::string provider_id = truthy(member(ns, "provider")) ? as_text(member(ns, "provider"))
                            : truthy(member(raw, "provider")) ? as_text(member(raw, "provider"))
                                                              : "";
  provider_id = strip(provider_id);
  const providers::Preset* preset = providers::get_provider(provider_id);
  bool anthropic = as_text(member(ns, "api_mode")) == "anthropic_messages" ||
                   (preset && preset->api_mode.value_or("") == "anthropic_messages");
  std::string base_url = truthy(member(ns, "base_url")) ? as_text(member(ns, "base_url"))
                         : preset                        ? preset->base_url
                                                         : "";
  base_url = rstrip_slashes(strip(base_url));
  std::string model = truthy(member(ns, "model")) ? as_text(member(ns, "model"))
                      : preset                     ? preset->default_model
                                                   : "";
  model = strip(model);
  OJson cw = nullptr;
  const OJson& ncw = member(ns, "context_window");
  if (!ncw.is_null() && !(ncw.is_string() && ncw.get<std::string>().empty())) {
    auto v = as_int(ncw);
    if (v) cw = *v;
  }
  OJson p;
  p["id"] = SYNTH_ID;
  p["name"] = preset ? preset->name : "默认供应商";
  p["source"] = preset ? "preset" : "custom";
  p["protocol"] = anthropic ? "anthropic_messages" : "chat_completions";
  p["provider"] = provider_id;
  p["base_url"] = base_url;
  p["model"] = model;
  p["models"] = model.empty() ? OJson::array() : OJson::array({model});
  p["context_window"] = cw;
  p["model_windows"] = OJson::object();
  p["key_ref"] = SYNTH_ID;
  return p;
}

std::pair<std::vector<OJson>, std::string> resolve_providers(const OJson& ns, const OJson& raw) {
  std::vector<OJson> list;
  std::string active;
  const OJson& stored = member(ns, "providers");
  if (stored.is_array()) {
    for (const auto& e : stored) list.push_back(coerce_profile(e, false));
    active = lower(strip(as_text(member(ns, "active_id"))));
  } else {
    OJson synth = synth_from_legacy(ns, raw);
    if (!synth.is_null()) {
      list.push_back(synth);
      active = SYNTH_ID;
    }
  }
  if (!list.empty() && !find_profile(list, active)) active = as_text(list.front()["id"]);
  return {list, active};
}

// The address of the legacy single-slot configuration: its base_url, else
// the address of its vendor preset.
std::string legacy_address(const OJson& raw) {
  if (truthy(member(raw, "base_url"))) return as_text(member(raw, "base_url"));
  const providers::Preset* preset = providers::get_provider(strip(as_text(member(raw, "provider"))));
  return preset ? preset->base_url : "";
}

std::string profile_key(const OJson& profile, const OJson* raw = nullptr) {
  std::string ref = truthy(member(profile, "key_ref")) ? as_text(member(profile, "key_ref"))
                    : truthy(member(profile, "id"))     ? as_text(member(profile, "id"))
                                                        : "";
  ref = lower(strip(ref));
  if (ref.empty()) return "";
  auto store = secure_store();
  std::string key = strip(store->get_secure("llm_key", ref));
  if (!key.empty()) return key;
  if (ref == SYNTH_ID || as_text(member(profile, "id")) == SYNTH_ID) {
    // The legacy key belongs to the legacy address only: a later profile
    // that took the id "default" for another endpoint must not carry it there.
    if (raw && norm_url(legacy_address(*raw)) != norm_url(as_text(member(profile, "base_url")))) return "";
    return strip(store->get_secure("llm", "api_key"));
  }
  return "";
}

OJson follow_failure(const std::string& slot, const std::string& error) {
  OJson f;
  f["ok"] = false;
  f["slot"] = slot;
  f["error"] = error;
  f["hint"] = "";
  return f;
}

OJson public_profile(const OJson& p, const std::string& active_id, const OJson* raw) {
  std::string key = profile_key(p, raw);
  OJson r;
  r["id"] = member(p, "id");
  r["name"] = member(p, "name");
  r["source"] = member(p, "source");
  r["protocol"] = member(p, "protocol");
  r["provider"] = as_text(member(p, "provider"));
  r["base_url"] = as_text(member(p, "base_url"));
  r["model"] = as_text(member(p, "model"));
  r["models"] = member(p, "models").is_array() ? member(p, "models") : OJson::array();
  r["context_window"] = member(p, "context_window");
  r["model_windows"] = member(p, "model_windows").is_object() ? member(p, "model_windows") : OJson::object();
  r["has_key"] = !key.empty();
  r["key_hint"] = key_hint(key);
  r["is_active"] = as_text(member(p, "id")) == active_id;
  if (as_text(member(p, "source")) == "follow") {
    std::string slot = truthy(member(p, "follow_slot")) ? as_text(member(p, "follow_slot")) : "claude";
    r["follow_slot"] = slot;
    r["follow"] = follow_failure(slot, FOLLOW_UNAVAILABLE);
  }
  return r;
}

void mirror_active(OJson& ns, const std::vector<OJson>& list, const std::string& active_id) {
  const OJson* active = find_profile(list, active_id);
  if (!active) {
    for (const char* k : {"provider", "base_url", "model", "api_mode", "context_window", "model_windows"}) ns.erase(k);
    return;
  }
  const OJson& p = *active;
  std::string provider = as_text(member(p, "provider"));
  if (provider.empty()) provider = as_text(member(p, "id"));
  ns["provider"] = provider;
  ns["base_url"] = as_text(member(p, "base_url"));
  std::string model = as_text(member(p, "model"));
  if (model.empty() && member(p, "models").is_array() && !member(p, "models").empty())
    model = as_text(member(p, "models")[0]);
  ns["model"] = model;
  std::string protocol = as_text(member(p, "protocol"));
  ns["api_mode"] = protocol.empty() ? "chat_completions" : protocol;
  if (!member(p, "context_window").is_null()) ns["context_window"] = member(p, "context_window");
  else ns.erase("context_window");
  if (truthy(member(p, "model_windows"))) ns["model_windows"] = member(p, "model_windows");
  else ns.erase("model_windows");
}

void persist_providers(OJson& disk, const std::vector<OJson>& list, const std::string& active_id) {
  OJson& ns = llm_ns(disk);
  ns["providers"] = OJson(list);
  ns["active_id"] = active_id;
  mirror_active(ns, list, active_id);
  disk["revision"] = revision_of(disk) + 1;
  write_disk(disk);
}

void migrate_synth_key() {
  auto store = secure_store();
  std::string legacy = strip(store->get_secure("llm", "api_key"));
  if (legacy.empty()) return;
  if (!strip(store->get_secure("llm_key", SYNTH_ID)).empty()) return;
  store->set_secure("llm_key", SYNTH_ID, legacy);
  if (strip(store->get_secure("llm_key", SYNTH_ID)) != legacy) {
    store->set_secure("llm_key", SYNTH_ID, "");
    throw SecureStorageError("Key 迁移验证失败，已保留原密文");
  }
  store->set_secure("llm", "api_key", "");
}

void maybe_migrate_synth(const std::vector<OJson>& list) {
  if (list.empty()) return;
  if (as_text(member(list.front(), "id")) == SYNTH_ID && as_text(member(list.front(), "key_ref")) == SYNTH_ID)
    migrate_synth_key();
}

const OJson* choose_active(const std::vector<OJson>& list, const std::string& active_id) {
  const OJson* p = find_profile(list, active_id);
  if (p) return p;
  return list.empty() ? nullptr : &list.front();
}

OJson apply_patch_filter(const std::string& ns, const OJson& patch) {
  OJson schema = schema_of(ns);
  if (schema.empty()) return patch.is_object() ? patch : OJson::object();
  OJson out = OJson::object();
  if (!patch.is_object()) return out;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (schema.contains(it.key())) out[it.key()] = it.value();
  }
  return out;
}

std::string local_time(const char* fmt) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

fs::path CONFIG_DIR() { return host::artifacts::DATA_DIR() / "config"; }
fs::path CONFIG_PATH() { return CONFIG_DIR() / "settings.json"; }
fs::path LEGACY_LLM_PATH() { return CONFIG_DIR() / "llm_config.json"; }

void register_namespace(const std::string& name, const OJson& schema) {
  OJson s = (schema.is_object() && !schema.empty()) ? schema : OJson::object();
  for (auto& [n, existing] : namespaces().entries) {
    if (n == name) {
      existing = s;
      return;
    }
  }
  namespaces().entries.emplace_back(name, s);
}

std::vector<std::string> list_namespaces() {
  std::vector<std::string> out;
  for (const auto& [n, s] : namespaces().entries) out.push_back(n);
  return out;
}

std::int64_t get_revision() { return revision_of(read_disk()); }

OJson load_raw() {
  Guard g(config_lock());
  OJson raw = user_layer("llm");
  auto store = secure_store();
  std::string stored = strip(store->get_secure("llm", "api_key"));
  if (!stored.empty()) {
    raw["api_key"] = stored;
    erase_plaintext_api_key();
    return raw;
  }
  if (truthy(member(raw, "api_key"))) {
    try {
      store->set_secure("llm", "api_key", as_text(raw["api_key"]));
    } catch (const SecureStorageError&) {
      std::cerr << "api_key 加密迁移失败，保留原配置待下次重试\n";
      return raw;
    }
    erase_plaintext_api_key();
  }
  return raw;
}

OJson get_settings(const std::string& ns) {
  OJson layer = ns == "llm" ? load_raw() : user_layer(ns);
  OJson schema = schema_of(ns);
  OJson out = OJson::object();
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    out[it.key()] = layer.contains(it.key()) ? layer[it.key()] : member(it.value(), "default");
  }
  for (auto it = layer.begin(); it != layer.end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = it.value();
  }
  return out;
}

OJson describe_settings(const std::string& ns) {
  OJson layer = ns == "llm" ? load_raw() : user_layer(ns);
  OJson schema = schema_of(ns);
  OJson out = OJson::object();
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    bool user = layer.contains(it.key());
    out[it.key()] = {{"value", user ? layer[it.key()] : member(it.value(), "default")},
                     {"layer", user ? "user" : "default"}};
  }
  for (auto it = layer.begin(); it != layer.end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = {{"value", it.value()}, {"layer", "user"}};
  }
  if (ns == "llm" && out.contains("api_key")) {
    out["api_key"]["value"] = key_hint(as_text(member(layer, "api_key")));
  }
  return out;
}

std::int64_t save_settings(const std::string& ns, const OJson& patch, std::optional<std::int64_t> revision) {
  Guard g(config_lock());
  OJson disk = read_disk_for_write();
  std::int64_t current = revision_of(disk);
  if (revision && *revision != current) {
    throw SettingsConflictError("settings revision mismatch: expected " + std::to_string(*revision) + ", current " +
                                std::to_string(current));
  }
  OJson filtered = apply_patch_filter(ns, patch);
  if (!disk["namespaces"].is_object()) disk["namespaces"] = OJson::object();
  OJson& target = disk["namespaces"][ns];
  if (!target.is_object()) target = OJson::object();
  bool patch_had_key = false;
  if (ns == "llm") {
    auto store = secure_store();
    if (filtered.contains("api_key")) {
      patch_had_key = true;
      OJson v = filtered["api_key"];
      filtered.erase("api_key");
      std::string key;
      if (truthy(v)) {
        if (!v.is_string()) throw std::invalid_argument("api_key must be a string");
        key = v.get<std::string>();
      }
      store->set_secure("llm", "api_key", key);
    } else if (truthy(member(target, "api_key")) && store->get_secure("llm", "api_key").empty()) {
      store->set_secure("llm", "api_key", as_text(target["api_key"]));
    }
    target.erase("api_key");
  }
  for (auto it = filtered.begin(); it != filtered.end(); ++it) target[it.key()] = it.value();
  disk["revision"] = current + 1;
  write_disk(disk);
  if (ns == "llm" && (patch_had_key || !secure_store()->get_secure("llm", "api_key").empty())) erase_plaintext_api_key();
  return get_revision();
}

std::string slugify_provider_id(const std::string& name) {
  static const base::regex::Regex non_id("[^a-z0-9_-]+", base::regex::ASCII);
  static const base::regex::Regex dashes("-{2,}");
  std::string s = lower(strip(name));
  s = non_id.sub("-", s);
  s = base::text::strip(s, "-");
  s = dashes.sub("-", s);
  s = base::text::strip(base::text::cp_prefix(s, 64), "-");
  return s.empty() ? "provider" : s;
}

bool is_local_base_url(const std::string& url) {
  static const base::regex::Regex private172(R"(^172\.(1[6-9]|2\d|3[01])\.)", base::regex::ASCII);
  UrlParts p = split_url(url);
  if (!p.ok || p.host.empty()) return false;
  const std::string& h = p.host;
  return h == "localhost" || h == "127.0.0.1" || h == "::1" || h.rfind("192.168.", 0) == 0 ||
         h.rfind("10.", 0) == 0 || private172.match(h).has_value();
}

void validate_base_url(const std::string& url) {
  std::string u = strip(url);
  if (u.empty()) return;
  UrlParts p = split_url(u);
  if (!p.ok) throw LLMConfigError("接口地址格式不正确");
  if (p.scheme == "https") {
    if (p.host.empty()) throw LLMConfigError("接口地址缺少主机名");
    return;
  }
  if (p.scheme != "http") throw LLMConfigError("接口地址必须以 http:// 或 https:// 开头");
  if (p.host.empty()) throw LLMConfigError("接口地址缺少主机名");
  if (is_local_base_url(u)) return;
  throw LLMConfigError("公网地址请使用 https://；http:// 仅支持本机或局域网地址");
}

OJson coerce_profile(const OJson& raw_in, bool strict) {
  if (!raw_in.is_object() && strict) throw LLMConfigError("供应商数据格式不正确");
  const OJson raw = raw_in.is_object() ? raw_in : OJson::object();
  std::string name = strip(as_text(member(raw, "name")));
  std::string id = lower(strip(as_text(member(raw, "id"))));
  if (!id_re().match(id)) id = slugify_provider_id(name);
  std::string source = truthy(member(raw, "source")) ? lower(strip(as_text(member(raw, "source")))) : "custom";
  if (!in(LLM_SOURCES, source)) {
    if (strict) throw LLMConfigError("未知的供应商来源: " + source);
    source = "custom";
  }
  std::string protocol = truthy(member(raw, "protocol")) ? as_text(member(raw, "protocol"))
                         : truthy(member(raw, "api_mode")) ? as_text(member(raw, "api_mode"))
                                                           : "chat_completions";
  protocol = strip(protocol);
  if (!in(LLM_PROTOCOLS, protocol)) {
    if (strict) throw LLMConfigError("未知的协议: " + protocol);
    protocol = "chat_completions";
  }
  std::string base_url = rstrip_slashes(strip(as_text(member(raw, "base_url"))));
  if (strict) validate_base_url(base_url);
  OJson model_list = OJson::array();
  if (member(raw, "models").is_array()) {
    for (const auto& m : raw["models"]) {
      std::string t = strip(as_text(m));
      if (!t.empty()) model_list.push_back(t);
    }
  }
  std::string model = strip(as_text(member(raw, "model")));
  if (!model.empty()) model_list.insert(model_list.begin(), model);
  auto [models, marker_windows] = model_marker::normalize_models(model_list);
  if (!model.empty()) model = model_marker::split_model_marker(model).first;
  OJson cw = nullptr;
  const OJson& rcw = member(raw, "context_window");
  if (!rcw.is_null() && !(rcw.is_string() && rcw.get<std::string>().empty())) {
    auto v = as_int(rcw);
    if (v && *v > 0) cw = *v;
  }
  OJson windows = OJson::object();
  if (member(raw, "model_windows").is_object()) {
    for (auto it = raw["model_windows"].begin(); it != raw["model_windows"].end(); ++it) {
      auto v = as_int(it.value());
      if (!v || *v <= 0) continue;
      std::string k = strip(it.key());
      if (k.empty()) continue;
      windows[model_marker::split_model_marker(k).first] = *v;
    }
  }
  for (const auto& [k, v] : marker_windows) {
    if (!windows.contains(k)) windows[k] = v;
  }
  std::string key_ref = lower(strip(as_text(member(raw, "key_ref"))));
  if (!id_re().match(key_ref)) key_ref = id;
  std::string slot = truthy(member(raw, "follow_slot")) ? lower(strip(as_text(member(raw, "follow_slot")))) : "claude";
  if (source != "follow") slot = "";
  else if (!in(FOLLOW_SLOTS, slot)) slot = "claude";
  OJson p;
  p["id"] = id;
  p["name"] = name.empty() ? id : name;
  p["source"] = source;
  p["protocol"] = protocol;
  p["provider"] = strip(as_text(member(raw, "provider")));
  p["base_url"] = base_url;
  p["model"] = model;
  p["models"] = models;
  p["context_window"] = cw;
  p["model_windows"] = windows;
  p["key_ref"] = key_ref;
  p["follow_slot"] = slot;
  return p;
}

std::pair<std::vector<OJson>, std::string> effective_providers() {
  OJson raw = load_raw();
  return resolve_providers(user_layer("llm"), raw);
}

OJson list_llm_providers() {
  OJson raw = load_raw();
  auto [list, active] = resolve_providers(user_layer("llm"), raw);
  OJson out = OJson::array();
  for (const auto& p : list) out.push_back(public_profile(p, active, &raw));
  return out;
}

std::optional<OJson> get_llm_provider(const std::string& provider_id) {
  std::string id = lower(strip(provider_id));
  OJson raw = load_raw();
  auto [list, active] = resolve_providers(user_layer("llm"), raw);
  const OJson* p = find_profile(list, id);
  if (!p || id.empty()) return std::nullopt;
  return public_profile(*p, active, &raw);
}

std::string unique_provider_id(const std::string& base, const std::vector<std::string>& existing) {
  if (!in(existing, base)) return base;
  for (int n = 2;; ++n) {
    std::string suffix = "-" + std::to_string(n);
    // Cut the base so the suffixed id stays within the 64 characters of a valid id.
    std::string head = base.size() + suffix.size() > 64 ? base.substr(0, 64 - suffix.size()) : base;
    std::string candidate = head + suffix;
    if (!in(existing, candidate)) return candidate;
  }
}

OJson upsert_llm_provider(const OJson& profile, const std::optional<OJson>& api_key) {
  Guard g(config_lock());
  if (api_key && !api_key->is_null() && !api_key->is_string()) throw LLMConfigError("API Key 必须是字符串");
  OJson raw = load_raw();
  OJson disk = read_disk_for_write();
  OJson& ns = llm_ns(disk);
  auto [list, active] = resolve_providers(ns, raw);
  maybe_migrate_synth(list);
  OJson incoming = profile.is_null() || (profile.is_object() && profile.empty()) ? OJson::object() : profile;
  std::string id = lower(strip(as_text(member(incoming, "id"))));
  const OJson* existing = id.empty() ? nullptr : find_profile(list, id);
  OJson rec = coerce_profile(incoming, true);
  bool key_given = api_key && api_key->is_string();
  bool address_changed = false;
  if (existing) {
    rec["id"] = id;
    rec["key_ref"] = member(*existing, "key_ref");
    std::string old_url = as_text(member(*existing, "base_url"));
    address_changed = !old_url.empty() && norm_url(old_url) != norm_url(as_text(rec["base_url"]));
  } else {
    std::vector<std::string> ids;
    for (const auto& p : list) ids.push_back(as_text(member(p, "id")));
    rec["id"] = unique_provider_id(as_text(rec["id"]), ids);
    rec["key_ref"] = rec["id"];
  }
  bool replaced = false;
  for (auto& p : list) {
    if (as_text(member(p, "id")) == as_text(rec["id"])) {
      p = rec;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(rec);
  if (active.empty()) active = as_text(rec["id"]);
  auto store = secure_store();
  if (key_given) {
    store->set_secure("llm_key", as_text(rec["key_ref"]), api_key->get<std::string>());
  } else if (address_changed) {
    // A key typed for one endpoint must never travel to another: a moved
    // profile keeps no key unless a new one comes with the move.
    store->set_secure("llm_key", as_text(rec["key_ref"]), "");
  }
  persist_providers(disk, list, active);
  if (key_given || address_changed) erase_plaintext_api_key();
  return public_profile(rec, active, &raw);
}

std::string activate_llm_provider(const std::string& provider_id) {
  Guard g(config_lock());
  std::string id = lower(strip(provider_id));
  OJson raw = load_raw();
  OJson disk = read_disk_for_write();
  auto [list, active] = resolve_providers(llm_ns(disk), raw);
  if (!find_profile(list, id)) throw LLMConfigError("供应商不存在");
  maybe_migrate_synth(list);
  persist_providers(disk, list, id);
  return id;
}

std::string delete_llm_provider(const std::string& provider_id) {
  Guard g(config_lock());
  std::string id = lower(strip(provider_id));
  OJson raw = load_raw();
  OJson disk = read_disk_for_write();
  auto [list, active] = resolve_providers(llm_ns(disk), raw);
  const OJson* target_ptr = find_profile(list, id);
  if (!target_ptr) throw LLMConfigError("供应商不存在");
  OJson target = *target_ptr;
  std::vector<OJson> kept;
  for (const auto& p : list) {
    if (as_text(member(p, "id")) != id) kept.push_back(p);
  }
  if (active == id) active = kept.empty() ? "" : as_text(kept.front()["id"]);
  persist_providers(disk, kept, active);
  std::string ref = as_text(member(target, "key_ref"));
  if (!ref.empty()) {
    try {
      secure_store()->set_secure("llm_key", ref, "");
    } catch (const std::exception&) {
      std::cerr << "删除供应商后清理 Key 槽失败（已忽略）: " << ref << "\n";
    }
  }
  return active;
}

std::string norm_url(const std::string& u) { return lower(rstrip_slashes(strip(u))); }

OJson get_active_config() {
  OJson raw = load_raw();
  auto [list, active_id] = effective_providers();
  const OJson* active = choose_active(list, active_id);
  OJson cfg;
  if (!active) {
    const providers::Preset* preset = providers::get_provider(providers::DEFAULT_PROVIDER_ID);
    std::string key = truthy(member(raw, "api_key")) ? strip(as_text(raw["api_key"])) : "";
    cfg["provider"] = providers::DEFAULT_PROVIDER_ID;
    cfg["base_url"] = preset ? preset->base_url : "";
    cfg["api_key"] = key;
    cfg["model"] = preset ? preset->default_model : "";
    cfg["api_mode"] = preset ? preset->api_mode.value_or("chat_completions") : "chat_completions";
    cfg["source_key"] = key.empty() ? "none" : "config";
    cfg["source"] = "";
    cfg["context_window"] = nullptr;
    cfg["model_windows"] = OJson::object();
    return cfg;
  }
  const OJson& p = *active;
  std::string provider = truthy(member(p, "provider")) ? as_text(p["provider"]) : as_text(member(p, "id"));
  std::string model = as_text(member(p, "model"));
  if (model.empty() && member(p, "models").is_array() && !p["models"].empty()) model = as_text(p["models"][0]);
  std::string protocol = truthy(member(p, "protocol")) ? as_text(p["protocol"]) : "chat_completions";
  OJson windows = truthy(member(p, "model_windows")) ? p["model_windows"] : OJson::object();
  if (as_text(member(p, "source")) == "follow") {
    cfg["provider"] = provider;
    cfg["model"] = model;
    cfg["api_mode"] = protocol;
    cfg["source"] = "follow";
    cfg["context_window"] = member(p, "context_window");
    cfg["model_windows"] = windows;
    cfg["base_url"] = "";
    cfg["api_key"] = "";
    cfg["source_key"] = "none";
    cfg["follow_error"] = std::string("读取 cc-switch 配置失败：") + FOLLOW_UNAVAILABLE;
    cfg["follow_hint"] = "";
    return cfg;
  }
  std::string key = profile_key(p, &raw);
  if (key.empty() && truthy(member(raw, "api_key")) &&
      norm_url(legacy_address(raw)) == norm_url(as_text(member(p, "base_url")))) {
    // The legacy single key serves only the profile at the legacy address.
    key = strip(as_text(raw["api_key"]));
  }
  if (model.empty()) {
    const providers::Preset* preset = providers::get_provider(truthy(member(p, "provider")) ? as_text(p["provider"]) : "");
    if (preset) model = preset->default_model;
  }
  cfg["provider"] = provider;
  cfg["base_url"] = as_text(member(p, "base_url"));
  cfg["api_key"] = key;
  cfg["model"] = model;
  cfg["api_mode"] = protocol;
  cfg["source_key"] = key.empty() ? "none" : "config";
  cfg["source"] = as_text(member(p, "source"));
  cfg["context_window"] = member(p, "context_window");
  cfg["model_windows"] = windows;
  return cfg;
}

std::string stored_key_for_profile(const std::string& base_url, const std::string& provider_id) {
  std::string id = lower(strip(provider_id));
  OJson raw = load_raw();
  auto [list, active] = resolve_providers(user_layer("llm"), raw);
  const OJson* p = find_profile(list, id);
  if (!p) return "";
  if (norm_url(base_url) != norm_url(as_text(member(*p, "base_url")))) return "";
  return profile_key(*p, &raw);
}

std::string stored_key_for(const std::string& base_url) {
  auto [list, active_id] = effective_providers();
  const OJson* active = choose_active(list, active_id);
  if (active) return stored_key_for_profile(base_url, as_text(member(*active, "id")));
  OJson cfg = get_active_config();
  std::string key = as_text(member(cfg, "api_key"));
  if (key.empty() || norm_url(base_url).empty()) return "";
  return norm_url(base_url) == norm_url(as_text(member(cfg, "base_url"))) ? key : "";
}

OJson save_config(const OJson& cfg) {
  Guard g(config_lock());
  static const char* allowed[] = {"provider", "base_url", "api_key", "model", "api_mode", "expert_mode", "context_window"};
  OJson patch = OJson::object();
  if (cfg.is_object()) {
    for (auto it = cfg.begin(); it != cfg.end(); ++it) {
      if (std::find_if(std::begin(allowed), std::end(allowed), [&](const char* a) { return it.key() == a; }) !=
          std::end(allowed))
        patch[it.key()] = it.value();
    }
  }
  OJson disk = read_disk_for_write();
  if (member(llm_ns(disk), "providers").is_array()) {
    OJson raw = load_raw();
    disk = read_disk_for_write();
    OJson& ns = llm_ns(disk);
    auto [list, active_id] = resolve_providers(ns, raw);
    const OJson* active = find_profile(list, active_id);
    if (!active && !list.empty()) {
      active = &list.front();
      active_id = as_text(list.front()["id"]);
    }
    if (active) {
      OJson current = *active;
      OJson updates = OJson::object();
      if (patch.contains("provider")) updates["provider"] = patch["provider"];
      if (patch.contains("base_url")) {
        validate_base_url(truthy(patch["base_url"]) ? as_text(patch["base_url"]) : "");
        updates["base_url"] = patch["base_url"];
      }
      if (patch.contains("model")) updates["model"] = patch["model"];
      if (patch.contains("api_mode")) updates["protocol"] = patch["api_mode"];
      if (patch.contains("context_window")) updates["context_window"] = patch["context_window"];
      std::optional<std::string> new_key;
      if (patch.contains("api_key")) {
        const OJson& v = patch["api_key"];
        if (truthy(v) && !v.is_string()) throw std::invalid_argument("api_key must be a string");
        new_key = truthy(v) ? v.get<std::string>() : "";
      }
      bool address_changed = false;
      if (!updates.empty()) {
        OJson merged = current;
        for (auto it = updates.begin(); it != updates.end(); ++it) merged[it.key()] = it.value();
        OJson result = coerce_profile(merged, false);
        result["id"] = current["id"];
        result["key_ref"] = current["key_ref"];
        std::string old_url = as_text(member(current, "base_url"));
        address_changed = !old_url.empty() && norm_url(old_url) != norm_url(as_text(result["base_url"]));
        for (auto& p : list) {
          if (as_text(member(p, "id")) == active_id) p = result;
        }
        current = result;
      }
      auto store = secure_store();
      if (new_key) store->set_secure("llm_key", as_text(current["key_ref"]), *new_key);
      else if (address_changed) store->set_secure("llm_key", as_text(current["key_ref"]), "");
      if (patch.contains("expert_mode")) ns["expert_mode"] = truthy(patch["expert_mode"]);
      persist_providers(disk, list, active_id);
      if (new_key || address_changed) erase_plaintext_api_key();
      return patch;
    }
  }
  if (patch.contains("base_url")) validate_base_url(truthy(patch["base_url"]) ? as_text(patch["base_url"]) : "");
  save_settings("llm", patch);
  return patch;
}

OJson public_config() {
  OJson raw = load_raw();
  OJson active = get_active_config();
  auto [list, active_id] = effective_providers();
  std::string key = as_text(member(active, "api_key"));
  OJson v;
  v["provider"] = member(active, "provider");
  v["base_url"] = member(active, "base_url");
  v["model"] = member(active, "model");
  v["api_mode"] = truthy(member(active, "api_mode")) ? active["api_mode"] : OJson("chat_completions");
  v["has_key"] = !key.empty();
  v["key_hint"] = key_hint(key);
  v["key_source"] = member(active, "source_key");
  bool configured = !list.empty();
  for (const char* k : {"provider", "base_url", "model", "api_key"}) configured = configured || truthy(member(raw, k));
  v["configured"] = configured;
  v["expert_mode"] = truthy(member(raw, "expert_mode"));
  const OJson& cw = member(raw, "context_window");
  v["context_window"] = truthy(cw) ? cw : OJson(nullptr);
  v["active_id"] = active_id;
  OJson pubs = OJson::array();
  for (const auto& p : list) pubs.push_back(public_profile(p, active_id, &raw));
  v["providers"] = pubs;
  return v;
}

fs::path export_public_config(const fs::path& dest_dir) {
  fs::create_directories(dest_dir);
  fs::path path = dest_dir / ("vornel-llm-config-" + local_time("%Y%m%d-%H%M%S") + ".json");
  OJson content;
  content["exported_at"] = local_time("%Y-%m-%dT%H:%M:%S");
  content["note"] = "此文件不含任何 API Key：Key 以本机密钥库加密保存在本机 .secure 目录，不随配置导出。";
  content["config"] = public_config();
  base::files::atomic_write(path, dumps_file(content));
  return path;
}

namespace detail {
void reset_for_tests() {
  std::lock_guard<std::mutex> g(last_good_mutex);
  last_good.reset();
}
}  // namespace detail

}  // namespace config_store
