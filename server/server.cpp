#include "server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "config_store.hpp"
#include "documents.hpp"
#include "host/artifacts.hpp"
#include "host/audit.hpp"
#include "host/components.hpp"
#include "host/jobs.hpp"
#include "host/origin_guard.hpp"
#include "host/tasks.hpp"
#include "lifecycle_auth.hpp"
#include "llm_client.hpp"
#include "llm_routes.hpp"
#include "secure_http.hpp"
#include "multipart.hpp"
#include "parent_watchdog.hpp"
#include "providers.hpp"
#include "vornel/roles.hpp"
#include "vornel/spec/describe.hpp"
#include "vornel/spec/packs.hpp"
#include "vornel/validation/preview.hpp"

namespace server {

namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

// --- program-wide values, set before the first request is accepted ---

struct Program {
  std::string auth_base;
  double auth_timeout = 10.0;
  std::string local_token;
  // Per-run random token that page images and downloads opened by
  // navigation carry in their query, since they cannot send a header.
  std::string link_token;
  // Key of the account service's reply signatures (VORNEL_AUTH_SIGNING_KEY);
  // empty: no account reply verifies.
  std::string auth_signing_key;
  std::unique_ptr<lifecycle_auth::LifecycleChallengeStore> challenges;
  int port = 8765;
  fs::path log;
};

Program& program() {
  static Program p;
  return p;
}

// Where a route's handler lives in a subsystem this engine does not carry
// yet, the route answers 501 naming the missing capability.
const std::map<std::string, std::string>& missing_capabilities() {
  static const std::map<std::string, std::string> m = {
      {"/api/agent", "对话排版助手 (agent)"},
      {"/api/format", "一键排版 (format)"},
      {"/api/word-format", "Word 插件排版 (word-format)"},
      {"/api/preview", "修复计划预览 (preview)"},
      {"/api/batch-format", "批量排版 (batch-format)"},
      {"/api/scan-form", "表单扫描 (scan-form)"},
      {"/api/scan-form/generate", "表单生成 (scan-form/generate)"},
  };
  return m;
}

const char* NEED_LOGIN = "请先登录";

std::string dumps(const OJson& v) {
  base::json::DumpOptions o;
  o.ensure_ascii = false;
  return base::json::dumps(v, o);
}

std::optional<std::string> header(const Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// --- replies ---

void cors(const Request& req, Response& res) {
  auto origin = header(req, "Origin");
  if (!host::origin_guard::origin_allowed(origin)) return;
  res.set_header("Access-Control-Allow-Origin", *origin);
  res.set_header("Vary", "Origin");
}

void reply_json(const Request& req, Response& res, const OJson& data, int status = 200) {
  res.status = status;
  cors(req, res);
  res.set_content(dumps(data), "application/json; charset=utf-8");
}

OJson error_body(const std::string& message) { return OJson{{"error", message}}; }

// An event stream: each frame goes out as one chunk, flushed on its own.
void reply_sse(const Request& req, Response& res, std::vector<OJson> events) {
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Connection", "close");
  cors(req, res);
  res.set_header("X-Accel-Buffering", "no");
  auto frames = std::make_shared<std::vector<std::string>>();
  for (const auto& e : events) frames->push_back("data: " + dumps(e) + "\n\n");
  auto next = std::make_shared<std::size_t>(0);
  res.set_chunked_content_provider("text/event-stream; charset=utf-8",
                                   [frames, next](std::size_t, httplib::DataSink& sink) {
                                     if (*next < frames->size()) {
                                       const std::string& f = (*frames)[(*next)++];
                                       return sink.write(f.data(), f.size());
                                     }
                                     sink.done();
                                     return true;
                                   });
}

void reply_bytes(const Request& req, Response& res, std::string bytes, const std::string& type,
                 const std::string& disposition) {
  res.status = 200;
  cors(req, res);
  res.set_header("Content-Disposition", disposition);
  res.set_content(std::move(bytes), type);
}

// --- request parts ---

struct Target {
  std::string path;   // path component, not decoded
  std::string query;  // after "?", empty when none
};

Target split_target(const std::string& target) {
  Target t;
  auto q = target.find('?');
  t.path = target.substr(0, q);
  if (q != std::string::npos) t.query = target.substr(q + 1);
  auto hash = t.path.find('#');
  if (hash != std::string::npos) t.path = t.path.substr(0, hash);
  return t;
}

std::string form_decode(std::string_view s) { return documents::percent_decode(s, true); }

// The first non-empty value of a query parameter.
std::optional<std::string> query_param(const std::string& query, const std::string& name) {
  for (const auto& piece : base::text::split(query, "&")) {
    auto eq = piece.find('=');
    if (eq == std::string::npos) continue;
    std::string value = form_decode(std::string_view(piece).substr(eq + 1));
    if (value.empty()) continue;
    if (form_decode(std::string_view(piece).substr(0, eq)) == name) return value;
  }
  return std::nullopt;
}

// --- gates ---

bool local_token_ok(const Request& req) {
  const std::string& expected = program().local_token;
  if (expected.empty()) return false;
  std::string given = base::text::strip(header(req, "X-Local-Token").value_or(""));
  if (given.empty() || !base::text::is_ascii(given)) return false;
  return base::hash::equal_ct(expected, given);
}

bool link_token_ok(const std::string& query) {
  auto t = query_param(query, "t");
  return t && base::text::is_ascii(*t) && base::hash::equal_ct(program().link_token, *t);
}

// The engine mode of the request: "cloud" or "local" from X-Engine-Mode.
std::string engine_mode(const Request& req) {
  std::string mode = base::text::ascii_lower(base::text::strip(header(req, "X-Engine-Mode").value_or("auto")));
  return mode == "cloud" ? "cloud" : "local";
}

std::optional<OJson> verify_token(const Request& req) {
  return verify_account(header(req, "Authorization").value_or(""), program().auth_base, program().auth_timeout,
                        program().auth_signing_key);
}

void deny(const Request& req, Response& res) {
  OJson body;
  body["error"] = NEED_LOGIN;
  body["need_login"] = true;
  reply_json(req, res, body, 401);
}

// --- GET routes ---

OJson list_tools() { return OJson::array(); }  // no domain tool is registered in this engine yet

fs::path ocr_model_folder() {
  if (const char* v = std::getenv("VORNEL_OCR_MODELS"); v && *v) return v;
  const char* x = std::getenv("XDG_DATA_HOME");
  fs::path base = (x && *x) ? fs::path(x) : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".local" / "share";
  return base / "Vornel" / "ocr-models";
}

OJson missing_models() {
  OJson out = OJson::array();
  for (const char* f : {"PP-OCRv6_medium_det.onnx", "PP-OCRv6_medium_rec_sim.onnx", "ppocrv6_dict.json"}) {
    std::error_code ec;
    if (!fs::exists(ocr_model_folder() / f, ec)) out.push_back(f);
  }
  return out;
}

void handle_lifecycle_get(const Request& req, Response& res, const Target& t) {
  const char* env = std::getenv("VORNEL_LIFECYCLE_TOKEN");
  std::string token = env ? env : "";
  std::string purpose = query_param(t.query, "purpose").value_or("");
  if (token.empty() || (purpose != "health" && purpose != "shutdown")) {
    reply_json(req, res, error_body("invalid lifecycle purpose"), 400);
    return;
  }
  lifecycle_auth::Challenge c;
  try {
    if (purpose == "shutdown") {
      auto issued = program().challenges->issue(token, header(req, "X-Vornel-Lifecycle-Request-Challenge").value_or(""),
                                                header(req, "X-Vornel-Lifecycle-Request-Proof").value_or(""));
      if (!issued) {
        reply_json(req, res, error_body("forbidden"), 403);
        return;
      }
      c = *issued;
    } else {
      c = program().challenges->attest(token);
    }
  } catch (const lifecycle_auth::EncodingError&) {
    reply_json(req, res, error_body("forbidden"), 403);
    return;
  }
  OJson body;
  body["status"] = "ok";
  body["pid"] = static_cast<std::int64_t>(::getpid());
  body["challenge"] = c.challenge;
  body["proof"] = c.proof;
  reply_json(req, res, body);
}

void handle_download(const Request& req, Response& res, std::string_view rest) {
  std::string name = documents::name_from_request(rest);
  std::optional<fs::path> file;
  if (name == "diagnose-latest.json") {
    file = documents::latest_diagnose_path();
    if (!file) {
      reply_json(req, res, error_body("暂无诊断包：请先完成一次排版"), 404);
      return;
    }
    name = file->filename().string();
  } else if (!name.empty() && name != "..") {
    for (const fs::path& folder : {host::artifacts::OUTPUT(), host::artifacts::UPLOADS()}) {
      std::error_code ec;
      if (fs::exists(folder / name, ec)) {
        file = folder / name;
        break;
      }
    }
  }
  // Links followed, the file must still lie inside the data directory.
  if (file) file = host::artifacts::inside_data_dir(*file);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) {
    reply_json(req, res, error_body("文件不存在"), 404);
    return;
  }
  std::string type = base::text::ascii_lower(name).size() >= 4 &&
                             base::text::ascii_lower(name).compare(name.size() - 4, 4, ".pdf") == 0
                         ? "application/pdf"
                         : "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  reply_bytes(req, res, base::files::read_file(*file), type, documents::content_disposition(name));
}

void handle_product_variants(const Request& req, Response& res, std::string_view rest) {
  auto v = documents::product_variants(documents::name_from_request(rest));
  OJson body;
  body["word"] = v.word ? OJson(v.word->filename().string()) : OJson(nullptr);
  body["pdf"] = v.pdf ? OJson(v.pdf->filename().string()) : OJson(nullptr);
  reply_json(req, res, body);
}

void handle_download_package(const Request& req, Response& res, std::string_view rest) {
  auto p = documents::build_product_package(documents::name_from_request(rest));
  if (!p.bytes) {
    reply_json(req, res, error_body(p.reason), 404);
    return;
  }
  reply_bytes(req, res, std::move(*p.bytes), "application/zip", documents::content_disposition(p.filename));
}

// The three file routes served for GET and POST; true when the target was one of them.
bool file_routes(const Request& req, Response& res, const std::string& target) {
  static const std::pair<const char*, void (*)(const Request&, Response&, std::string_view)> routes[] = {
      {"/api/download/", handle_download},
      {"/api/product-variants/", handle_product_variants},
      {"/api/download-package/", handle_download_package},
  };
  for (const auto& [prefix, handler] : routes) {
    if (!starts_with(target, prefix)) continue;
    Target t = split_target(target);
    if (!local_token_ok(req) && !link_token_ok(t.query)) {
      deny(req, res);
      return true;
    }
    std::string rest = t.path.substr(std::strlen(prefix));
    handler(req, res, rest);
    return true;
  }
  return false;
}

void handle_render_pages(const Request& req, Response& res, const Target& t) {
  std::string doc = query_param(t.query, "doc").value_or("");
  std::optional<fs::path> file;
  if (!doc.empty() && doc.find('/') == std::string::npos && doc.find('\\') == std::string::npos) {
    file = documents::resolve_render_doc(doc);
  } else if (!doc.empty()) {
    file = host::artifacts::inside_data_dir(doc);
  }
  std::error_code ec;
  std::string ext = file ? base::text::lower(file->extension().string()) : "";
  if (!file || !fs::is_regular_file(*file, ec) || (ext != ".docx" && ext != ".doc" && ext != ".pdf")) {
    reply_json(req, res, {{"success", false}, {"error", "文档不存在或格式不支持"}}, 400);
    return;
  }
  {
    std::ifstream probe(*file, std::ios::binary);
    if (!probe) {
      reply_json(req, res, {{"success", false}, {"error", "文件正被占用（可能刚排版完成或已被 Word 打开），请稍后重试"}},
                 409);
      return;
    }
  }
  try {
    OJson r = vornel::validation::preview::render_pages_cached(*file);
    OJson pages = OJson::array();
    std::int64_t count = r.value("page_count", 0);
    for (std::int64_t n = 1; n <= count; ++n) {
      pages.push_back("/api/render-page/" + r["cache_key"].get<std::string>() + "/" + std::to_string(n) +
                      "?t=" + program().link_token);
    }
    OJson body;
    body["success"] = true;
    body["page_count"] = count;
    body["renderer"] = r["renderer"];
    body["pages"] = pages;
    reply_json(req, res, body);
  } catch (const std::exception& e) {
    reply_json(req, res, {{"success", false}, {"error", e.what()}});
  }
}

void handle_render_page(const Request& req, Response& res, const Target& t) {
  static const base::regex::Regex shape("([0-9a-f]{16})/([0-9]+)");
  auto m = shape.fullmatch(std::string_view(t.path).substr(std::strlen("/api/render-page/")));
  if (!m) {
    reply_json(req, res, error_body("not found"), 404);
    return;
  }
  std::string digits = m->group(2);
  std::size_t nz = digits.find_first_not_of('0');
  std::string page = nz == std::string::npos ? "0" : digits.substr(nz);
  fs::path file = vornel::validation::preview::default_cache_root() / m->group(1) / ("page_" + page + ".png");
  std::error_code ec;
  if (page.size() > 9 || !fs::is_regular_file(file, ec)) {
    reply_json(req, res, error_body("not found"), 404);
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "max-age=3600");
  res.set_content(base::files::read_file(file), "image/png");
}

void handle_get(const Request& req, Response& res, const Target& t) {
  const std::string& target = req.target;
  if (t.path == "/api/lifecycle") return handle_lifecycle_get(req, res, t);
  // Page images and file routes may carry the run's link token instead of the header.
  if (starts_with(t.path, "/api/render-page/")) {
    if (!local_token_ok(req) && !link_token_ok(t.query)) return deny(req, res);
    return handle_render_page(req, res, t);
  }
  if (file_routes(req, res, target)) return;
  if (!local_token_ok(req)) return deny(req, res);

  if (target == "/api/health") {
    OJson available = OJson::array();
    for (const auto& tool : list_tools()) available.push_back({{"name", tool["tool_name"]}, {"desc", tool["description"]}});
    OJson body;
    body["status"] = "ok";
    body["tools"] = available.size();
    body["available"] = available;
    body["link_token"] = program().link_token;
    return reply_json(req, res, body);
  }
  if (t.path == "/api/tasks/state") {
    std::string id = base::text::strip(query_param(t.query, "task_id").value_or(""));
    if (id.empty()) return reply_json(req, res, {{"success", false}, {"error", "缺少 task_id"}}, 400);
    try {
      auto row = host::tasks::get(id);
      OJson body;
      body["success"] = true;
      if (!row) {
        body["state"] = nullptr;
        body["task_id"] = id;
      } else {
        for (auto it = row->begin(); it != row->end(); ++it) body[it.key()] = it.value();
      }
      return reply_json(req, res, body);
    } catch (const std::exception& e) {
      return reply_json(req, res, {{"success", false}, {"error", e.what()}}, 500);
    }
  }
  if (target == "/api/tools") {
    OJson list = OJson::array();
    for (const auto& tool : list_tools()) list.push_back({{"name", tool["tool_name"]}, {"description", tool["description"]}});
    return reply_json(req, res, list);
  }
  if (target == "/api/scan-form/models") {
    OJson missing = missing_models();
    return reply_json(req, res, {{"ready", missing.empty()}, {"missing", missing}});
  }
  if (target == "/api/llm-config") {
    try {
      return reply_json(req, res, config_store::public_config());
    } catch (const std::exception&) {
      return reply_json(req, res, error_body("无法读取模型密钥，已保留原记录。请在设置页重新保存密钥。"), 500);
    }
  }
  if (starts_with(target, "/api/task-events")) {
    std::string id;
    std::int64_t limit = 500;
    bool id_seen = false;
    bool limit_seen = false;
    for (const auto& piece : base::text::split(t.query, "&")) {
      auto eq = piece.find('=');
      if (eq == std::string::npos) continue;
      std::string k = form_decode(std::string_view(piece).substr(0, eq));
      std::string v = form_decode(std::string_view(piece).substr(eq + 1));
      if (v.empty()) continue;
      if (k == "task_id" && !id_seen) {
        id = v;
        id_seen = true;
      } else if (k == "limit" && !limit_seen) {
        limit_seen = true;
        limit = base::py::parse_int(v).value_or(500);
      }
    }
    return reply_json(req, res, {{"events", host::audit::query_task_events(id, limit)}});
  }
  if (target == "/api/llm-providers") {
    OJson follow;
    follow["installed"] = false;
    follow["path"] = "";
    follow["slots"] = OJson::object();
    follow["error"] = "本机引擎尚未提供 cc-switch 跟随";
    OJson body;
    body["providers"] = providers::public_providers();
    body["default"] = providers::DEFAULT_PROVIDER_ID;
    body["follow_cc"] = follow;
    return reply_json(req, res, body);
  }
  if (target == "/api/llm-import-scan") {
    return reply_json(req, res,
                      {{"ok", false},
                       {"error", "本机引擎尚未提供从本机工具导入供应商"},
                       {"sources", OJson::array()},
                       {"candidates", OJson::array()}},
                      500);
  }
  if (target == "/api/llm-config-export") {
    try {
      auto path = config_store::export_public_config(host::artifacts::DATA_DIR() / "exports");
      return reply_json(req, res, {{"ok", true}, {"path", path.string()}});
    } catch (const std::exception& e) {
      return reply_json(req, res, {{"ok", false}, {"error", e.what()}}, 500);
    }
  }
  if (target == "/api/llm-models") {
    try {
      return reply_json(req, res, vornel::llm_client::fetch_models_for(OJson::object()));
    } catch (const std::exception& e) {
      return reply_json(req, res, {{"ok", false}, {"error", e.what()}});
    }
  }
  if (t.path == "/api/render-pages") return handle_render_pages(req, res, t);
  if (target == "/api/templates") {
    OJson packs = OJson::array();
    for (const auto& p : vornel::spec::packs::list_user_packs()) packs.push_back(p.to_json());
    return reply_json(req, res, {{"templates", OJson::array()}, {"packs", OJson::array()}, {"user_packs", packs}});
  }
  if (starts_with(target, "/api/templates/rules/")) {
    std::string id = target.substr(target.rfind('/') + 1);
    return reply_json(req, res, vornel::spec::describe::describe_pack_rules(documents::percent_decode(id)));
  }
  if (target == "/api/components") return reply_json(req, res, {{"components", host::components::inventory()}});
  reply_json(req, res, error_body("not found"), 404);
}

// --- POST routes ---

// The request body, in memory when small, else spooled to a private
// temporary file and mapped, so a large upload costs no heap per thread.
class Body {
 public:
  Body() = default;
  ~Body() {
    if (map_) ::munmap(map_, size_);
  }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  [[nodiscard]] std::string_view view() const {
    if (map_) return {static_cast<const char*>(map_), size_};
    return mem_;
  }

  static constexpr std::uint64_t IN_MEMORY = 8u << 20;

  // False when the client sent less than it declared.
  bool read(const httplib::ContentReader& reader, std::uint64_t length) {
    if (length == 0) {
      mem_ = "{}";
      return true;
    }
    if (length <= IN_MEMORY) {
      mem_.reserve(length);
      bool ok = reader([this, length](const char* data, std::size_t n) {
        if (mem_.size() + n > length) return false;
        mem_.append(data, n);
        return true;
      });
      return ok && mem_.size() == length;
    }
    fs::path tmp = base::files::reserve_temp_path(fs::temp_directory_path(), "vornel-body", ".bin");
    FILE* f = std::fopen(tmp.c_str(), "w+b");
    fs::remove(tmp);  // the open handle keeps the data alive; nothing is left behind
    if (!f) return false;
    std::uint64_t written = 0;
    bool ok = reader([&](const char* data, std::size_t n) {
      if (written + n > length) return false;
      if (std::fwrite(data, 1, n, f) != n) return false;
      written += n;
      return true;
    });
    ok = ok && written == length && std::fflush(f) == 0;
    if (ok) {
      void* m = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fileno(f), 0);
      if (m == MAP_FAILED) {
        ok = false;
      } else {
        map_ = m;
        size_ = length;
      }
    }
    std::fclose(f);
    return ok;
  }

 private:
  std::string mem_;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

OJson parse_json_body(std::string_view body) {
  return base::json::parse(base::text::decode_utf8_lossy(body));
}

// A body parsed as JSON: a falsy or unparsable body counts as an empty object.
OJson lenient_object(std::string_view body) {
  auto v = base::json::try_parse(base::text::decode_utf8_lossy(body));
  if (!v || !base::py::truthy(*v)) return OJson::object();
  if (!v->is_object()) throw std::invalid_argument("request body is not a JSON object");
  return *v;
}

std::string text_of(const OJson& v) {
  if (v.is_null()) return "";
  return v.is_string() ? v.get<std::string>() : base::py::str(v);
}

// A body that must be a JSON object; anything else is the caller's error.
OJson strict_object(std::string_view body) {
  OJson v = parse_json_body(body);
  if (!v.is_object()) throw std::invalid_argument("request body is not a JSON object");
  return v;
}

// The model list of a provider draft: the body itself, or the draft of the
// saved profile or cc-switch slot it names. The account service's cloud
// list is not part of this engine, so a Bearer request gets the local list.
void handle_llm_models(const Request& req, Response& res, std::string_view body) {
  std::string auth = header(req, "Authorization").value_or("");
  std::string bearer = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
  if (!bearer.empty() && engine_mode(req) == "cloud") {
    try {
      vornel::secure_http::Request r;
      r.url = program().auth_base + "/api/llm-models";
      r.headers = {{"Authorization", "Bearer " + bearer}};
      auto reply = vornel::secure_http::urlopen_verified(r, 10.0);
      OJson cloud = base::json::parse(base::text::decode_utf8_lossy(reply->read_all(16u << 20)));
      if (cloud.is_object() && base::py::truthy(cloud.value("ok", OJson(false))) &&
          base::py::truthy(cloud.value("models", OJson(nullptr)))) {
        OJson models = cloud["models"];
        return reply_json(req, res, {{"ok", true}, {"models", models}, {"count", models.size()}});
      }
    } catch (const std::exception&) {
      // The local list follows, as for an empty cloud list.
    }
  }
  OJson data = lenient_object(body);
  std::string profile_id = data.contains("profile_id") && base::py::truthy(data["profile_id"])
                               ? base::text::strip(text_of(data["profile_id"]))
                               : "";
  std::string slot = data.contains("follow_slot") && base::py::truthy(data["follow_slot"])
                         ? base::text::strip(text_of(data["follow_slot"]))
                         : "";
  bool has_base = data.contains("base_url") && base::py::truthy(data["base_url"]);
  std::optional<OJson> draft;
  if (!slot.empty() && profile_id.empty() && !has_base) draft = vornel::llm_routes::follow_draft(slot);
  else if (!profile_id.empty() && !has_base) draft = vornel::llm_routes::profile_draft(profile_id);
  if (draft) {
    if (draft->contains("error") && base::py::truthy((*draft)["error"])) {
      return reply_json(req, res, {{"ok", false}, {"error", (*draft)["error"]}});
    }
    for (const char* k : {"provider", "base_url", "api_key", "api_mode"}) data[k] = draft->value(k, OJson(nullptr));
  }
  try {
    reply_json(req, res, vornel::llm_client::fetch_models_for(data));
  } catch (const std::exception& e) {
    reply_json(req, res, {{"ok", false}, {"error", e.what()}});
  }
}

void handle_tasks_cancel(const Request& req, Response& res, std::string_view body) {
  try {
    OJson data = parse_json_body(body);
    if (!data.is_object()) throw std::invalid_argument("request body is not a JSON object");
    std::string task_id;
    if (data.contains("task_id") && base::py::truthy(data["task_id"])) task_id = text_of(data["task_id"]);
    else task_id = header(req, "X-Task-ID").value_or("");
    int jobs = 0;
    if (!task_id.empty()) {
      try {
        jobs = host::jobs::cancel_task(task_id, "用户取消");
        (void)host::tasks::transition(task_id, host::tasks::STATE_CANCELLED, std::nullopt, "", "用户取消");
      } catch (...) {
      }
    }
    reply_json(req, res, {{"success", true}, {"cancelled", !task_id.empty()}, {"jobs", jobs}});
  } catch (const std::exception& e) {
    reply_json(req, res, {{"success", false}, {"error", e.what()}}, 500);
  }
}

std::string last_component(const std::string& name) {
  auto cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

void handle_templates_save(const Request& req, Response& res, std::string_view body, const std::string& content_type) {
  auto form = parse_multipart(content_type, body);
  auto bytes = form.single("spec");
  std::string filename = last_component(base::text::decode_utf8_lossy(form.filename("spec").value_or("template.docx")));
  if (!bytes || bytes->empty()) {
    return reply_json(req, res, {{"success", false}, {"error", "未收到模板文件"}}, 400);
  }
  std::string data(*bytes);
  std::string ext = base::text::lower(fs::path(filename).extension().string());
  if (ext == ".doc") {
    fs::path tmp = host::artifacts::UPLOADS() / ("tplconv_" + base::files::random_hex(4) + "_" + filename);
    try {
      base::files::atomic_write(tmp, data);
    } catch (const std::exception& e) {
      return reply_json(req, res, {{"success", false}, {"error", std::string("模板暂存失败：") + e.what()}}, 500);
    }
    auto [converted, reason] = documents::convert_doc_to_docx(tmp);
    std::error_code ec;
    if (reason || !converted) {
      fs::remove(tmp, ec);
      return reply_json(req, res, {{"success", false}, {"error", reason.value_or("旧版 .doc 转换失败")}}, 400);
    }
    auto read = base::files::try_read_file(*converted);
    filename = converted->filename().string();
    fs::remove(tmp, ec);
    fs::remove(*converted, ec);
    if (!read) return reply_json(req, res, {{"success", false}, {"error", "模板暂存失败：转换结果无法读取"}}, 500);
    data = *read;
    ext = ".docx";
  }
  if (ext != ".docx") {
    return reply_json(req, res,
                      {{"success", false}, {"error", "模板文件必须是 Word 文档（.docx；旧版 .doc 会自动转换）"}}, 400);
  }
  try {
    auto archive = base::zip::Archive::from_bytes(data);
    if (!archive.contains("word/document.xml")) throw std::runtime_error("缺少 Word 文档主体");
  } catch (const std::exception& e) {
    return reply_json(req, res, {{"success", false}, {"error", std::string("模板文件无效：") + e.what()}}, 400);
  }
  auto pack = vornel::spec::packs::save_user_pack(data, filename);
  if (!pack) return reply_json(req, res, {{"success", false}, {"error", "模板保存失败"}}, 500);
  reply_json(req, res, {{"success", true}, {"created", pack->value("created", false)}, {"pack", *pack}});
}

void handle_templates_delete(const Request& req, Response& res, const std::string& target) {
  std::string id = documents::name_from_request(target.substr(target.rfind('/') + 1));
  bool deleted = vornel::spec::packs::delete_user_pack(id);
  reply_json(req, res, {{"success", deleted}, {"deleted", deleted ? OJson(id) : OJson(nullptr)}});
}

// Saves the upload under a fresh temporary name, runs `probe` on it and
// always removes the file.
void handle_probe_upload(const Request& req, Response& res, std::string_view body, const std::string& content_type,
                         const OJson& failure_shape, const std::function<OJson(const fs::path&)>& probe) {
  auto form = parse_multipart(content_type, body);
  auto bytes = form.single("file");
  if (!bytes || bytes->empty()) {
    OJson r = failure_shape;
    r["error"] = "未收到文件";
    return reply_json(req, res, r, 400);
  }
  std::optional<fs::path> tmp;
  try {
    std::string name = base::text::decode_utf8_lossy(form.filename("file").value_or("f.docx"));
    std::string suffix = fs::path(last_component(name)).extension().string();
    if (suffix.empty()) suffix = ".docx";
    tmp = base::files::reserve_temp_path(fs::temp_directory_path(), "vornel-probe", suffix);
    base::files::atomic_write(*tmp, *bytes);
    OJson r = probe(*tmp);
    std::error_code ec;
    fs::remove(*tmp, ec);
    reply_json(req, res, r);
  } catch (const std::exception& e) {
    if (tmp) {
      std::error_code ec;
      fs::remove(*tmp, ec);
    }
    OJson r = failure_shape;
    r["error"] = e.what();
    reply_json(req, res, r);
  }
}

void handle_llm_config(const Request& req, Response& res, std::string_view body) {
  try {
    OJson data = lenient_object(body);
    std::string action = data.contains("action") && base::py::truthy(data["action"])
                             ? base::text::strip(text_of(data["action"]))
                             : "";
    OJson reply;
    reply["success"] = true;
    if (action == "upsert") {
      std::optional<OJson> key;
      if (data.contains("api_key")) key = data["api_key"];
      OJson provider = data.contains("provider") && base::py::truthy(data["provider"]) ? data["provider"] : OJson::object();
      reply["provider"] = config_store::upsert_llm_provider(provider, key);
    } else if (action == "delete") {
      config_store::delete_llm_provider(text_of(data.value("id", OJson(""))));
    } else if (action == "activate") {
      config_store::activate_llm_provider(text_of(data.value("id", OJson(""))));
    } else {
      config_store::save_config(data);
    }
    (void)vornel::llm_client::get_client(true);
    reply["config"] = config_store::public_config();
    reply_json(req, res, reply);
  } catch (const config_store::LLMConfigError& e) {
    reply_json(req, res, {{"success", false}, {"error", e.what()}}, 400);
  } catch (const std::exception& e) {
    reply_json(req, res, {{"success", false}, {"error", e.what()}}, 500);
  }
}

void handle_post_body(const Request& req, Response& res, std::string_view body) {
  const std::string& target = req.target;
  std::string content_type = header(req, "X-Vornel-Content-Type").value_or("");
  if (target == "/api/llm-models") return handle_llm_models(req, res, body);
  if (target == "/api/llm-test") return reply_json(req, res, vornel::llm_routes::llm_test(strict_object(body)));
  if (target == "/api/chat") return reply_json(req, res, vornel::llm_routes::chat_request(strict_object(body)));
  if (target == "/api/tasks/cancel") return handle_tasks_cancel(req, res, body);
  if (target == "/api/templates/save") return handle_templates_save(req, res, body, content_type);
  if (starts_with(target, "/api/templates/delete/")) return handle_templates_delete(req, res, target);
  if (target == "/api/reports/detect") {
    return handle_probe_upload(req, res, body, content_type, {{"ok", false}, {"is_report", false}},
                               [](const fs::path&) -> OJson {
                                 throw std::runtime_error("本机引擎尚未提供格式检测报告识别");
                               });
  }
  if (target == "/api/roles/probe") {
    return handle_probe_upload(req, res, body, content_type,
                               {{"ok", false}, {"role_hint", "unknown"}, {"strength", "none"}},
                               [](const fs::path& p) { return vornel::roles::probe_role(p); });
  }
  if (target == "/api/llm-config") return handle_llm_config(req, res, body);
  if (target == "/api/llm-import-apply") {
    return reply_json(req, res,
                      {{"success", false}, {"ok", false}, {"error", "本机引擎尚未提供从本机工具导入供应商"}}, 500);
  }
  reply_json(req, res, error_body("not found"), 404);
}

// POST routes decided from the request line and headers alone; true when answered.
bool handle_post_headers(const Request& req, Response& res) {
  const std::string& target = req.target;
  if (target == "/api/shutdown") {
    const char* env = std::getenv("VORNEL_LIFECYCLE_TOKEN");
    std::string token = env ? env : "";
    std::string challenge = header(req, "X-Vornel-Lifecycle-Challenge").value_or("");
    static const base::regex::Regex hex64("[0-9a-f]{64}");
    bool ok = false;
    try {
      ok = !token.empty() && hex64.fullmatch(challenge) &&
           program().challenges->consume(token, challenge, header(req, "X-Vornel-Lifecycle-Proof").value_or(""));
    } catch (const lifecycle_auth::EncodingError&) {
      ok = false;
    }
    if (!ok) {
      reply_json(req, res, error_body("forbidden"), 403);
      return true;
    }
    reply_json(req, res, {{"status", "shutting_down"}});
    std::thread([] {
      pthread_setname_np(pthread_self(), "vornel-shutdown");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::fflush(nullptr);
      std::_Exit(0);
    }).detach();
    return true;
  }
  if (file_routes(req, res, target)) return true;

  auto missing = missing_capabilities().find(target);
  if (missing != missing_capabilities().end()) {
    if (!local_token_ok(req)) {
      if (target == "/api/agent") {
        reply_sse(req, res, {{{"type", "error"}, {"message", NEED_LOGIN}},
                             {{"type", "done"}, {"reply", NEED_LOGIN}, {"changes", OJson::array()}}});
      } else if (target == "/api/scan-form" || target == "/api/scan-form/generate") {
        reply_json(req, res, {{"success", false}, {"error", NEED_LOGIN}}, 401);
      } else {
        reply_json(req, res, {{"error", NEED_LOGIN}, {"need_login", !verify_token(req).has_value()}}, 401);
      }
      return true;
    }
    reply_json(req, res, error_body("尚未提供的功能：" + missing->second), 501);
    return true;
  }
  static const std::vector<std::string> exact = {"/api/llm-models", "/api/tasks/cancel", "/api/chat",
                                                 "/api/llm-test", "/api/templates/save",
                                                 "/api/reports/detect", "/api/roles/probe", "/api/llm-config",
                                                 "/api/llm-import-apply"};
  bool known = std::find(exact.begin(), exact.end(), target) != exact.end() || starts_with(target, "/api/templates/delete/");
  if (!known) {
    reply_json(req, res, error_body("not found"), 404);
    return true;
  }
  // Every route that reads or changes settings, templates, tasks or uploads
  // needs the run's local token; the gate runs before any body byte is read.
  if (!local_token_ok(req)) {
    deny(req, res);
    return true;
  }
  return false;
}

void log_rejection(const Request& req, const std::string& reason) {
  auto quoted = [&](const char* name) {
    auto v = header(req, name);
    return v ? base::py::repr_str(*v) : std::string("None");
  };
  std::cerr << "rejected " << req.method << " " << base::text::cp_prefix(req.target, 80) << " (" << reason
            << ") origin=" << quoted("Origin") << " host=" << quoted("Host") << "\n";
}

HandlerResponse pre_routing(const Request& req, Response& res) {
  try {
    const std::string& method = req.method;
    if (method != "GET" && method != "POST" && method != "OPTIONS") {
      res.status = 501;
      res.set_content(dumps(error_body("method not supported")), "application/json; charset=utf-8");
      return HandlerResponse::Handled;
    }
    Target t = split_target(req.target);
    auto lookup = [&req](std::string_view name) { return header(req, std::string(name).c_str()); };
    if (auto reason = host::origin_guard::reject_reason(method, t.path, lookup, program().port)) {
      log_rejection(req, *reason);
      res.status = 403;
      res.set_content(R"({"error": "forbidden"})", "application/json; charset=utf-8");
      return HandlerResponse::Handled;
    }
    if (method == "OPTIONS") {
      res.status = 200;
      cors(req, res);
      res.set_header("Access-Control-Allow-Methods", "GET,POST,OPTIONS");
      res.set_header("Access-Control-Allow-Headers",
                     "Content-Type, Authorization, X-Local-Token, X-Engine-Mode, X-Task-ID, X-Conv-ID, X-Spec-Pack, "
                     "X-Vornel-Lifecycle-Challenge, X-Vornel-Lifecycle-Proof");
      return HandlerResponse::Handled;
    }
    if (method == "GET") {
      handle_get(req, res, t);
      return HandlerResponse::Handled;
    }
    if (!host::origin_guard::parse_content_length(header(req, "Content-Length"))) {
      reply_json(req, res, error_body("请求体过大或长度非法"), 413);
      return HandlerResponse::Handled;
    }
    if (handle_post_headers(req, res)) return HandlerResponse::Handled;
    // The body is ours to read raw: hide the multipart type from the HTTP
    // library so it hands over the bytes unparsed.
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    std::optional<std::string> type = header(req, "Content-Type");
    headers.erase("X-Vornel-Content-Type");
    headers.erase("Content-Type");
    if (type) headers.emplace("X-Vornel-Content-Type", *type);
    return HandlerResponse::Unhandled;
  } catch (const std::exception& e) {
    std::cerr << "[ERROR] " << req.remote_addr << ":" << req.remote_port << " " << e.what() << "\n";
    res = Response();
    reply_json(req, res, error_body(std::string("internal error: ") + e.what()), 500);
    return HandlerResponse::Handled;
  }
}

void post_with_body(const Request& req, Response& res, const httplib::ContentReader& reader) {
  try {
    auto length = host::origin_guard::parse_content_length(header(req, "Content-Length")).value_or(0);
    Body body;
    if (!body.read(reader, length)) {
      reply_json(req, res, error_body("请求体不完整"), 400);
      return;
    }
    handle_post_body(req, res, body.view());
  } catch (const std::exception& e) {
    std::cerr << "[ERROR] " << req.remote_addr << ":" << req.remote_port << " " << e.what() << "\n";
    res = Response();
    reply_json(req, res, error_body(std::string("internal error: ") + e.what()), 500);
  }
}

// One thread per connection; nothing escapes a connection thread.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::thread([fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        std::cerr << "[ERROR] connection thread: " << e.what() << "\n";
      } catch (...) {
        std::cerr << "[ERROR] connection thread: unknown error\n";
      }
    }).detach();
  }
  void shutdown() override {}
};

// --- start-up ---

void slog(const std::string& msg) {
  try {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::ofstream out(program().log, std::ios::app);
    if (out) out << "[" << buf << "][pid=" << ::getpid() << "] " << msg << "\n";
  } catch (...) {
  }
}

fs::path startup_log_path() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return "startup.log";
  return exe.parent_path().parent_path() / "startup.log";
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

}  // namespace

std::optional<OJson> verify_account(const std::string& authorization, const std::string& auth_base, double timeout,
                                    const std::string& signing_key, const std::function<void(double)>& sleep) {
  if (authorization.rfind("Bearer ", 0) != 0) return std::nullopt;
  std::string credential = authorization.substr(7);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string failure;
    try {
      vornel::secure_http::Request r;
      r.url = auth_base + "/api/auth/me";
      r.headers = {{"Authorization", "Bearer " + credential}};
      auto reply = vornel::secure_http::urlopen_verified(r, timeout);
      OJson body = base::json::parse(base::text::decode_utf8_lossy(reply->read_all(1u << 20)));
      // Trust the record only when its signature verifies: HMAC-SHA256 keyed
      // by the signing key over the record's sorted compact JSON without it.
      if (signing_key.empty() || !body.is_object() || !body.contains("signature") || !body["signature"].is_string()) {
        return std::nullopt;
      }
      std::string signature = body["signature"].get<std::string>();
      body.erase("signature");
      base::json::DumpOptions o;
      o.sort_keys = true;
      o.compact = true;
      o.ensure_ascii = false;
      std::string expected = base::hash::hmac_sha256_hex(signing_key, base::json::dumps(body, o));
      if (!base::text::is_ascii(signature) || !base::hash::equal_ct(expected, signature)) return std::nullopt;
      if (body.empty()) return std::nullopt;
      return body;
    } catch (const vornel::secure_http::HttpStatusError& e) {
      if (e.status() == 401 || e.status() == 403) return std::nullopt;
      failure = e.what();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (attempt >= 2 || !vornel::llm_client::is_cloud_retryable(failure)) return std::nullopt;
    double pause = static_cast<double>((1 << attempt) + 1);
    if (sleep) sleep(pause);
    else std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  }
  return std::nullopt;
}

int run_engine() {
  ::signal(SIGPIPE, SIG_IGN);
  // Interrupts are taken by one waiting thread, so the serve loop stops in order.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Program& p = program();
  // 1. Loading.
  try {
    host::artifacts::ensure_dirs();
    p.auth_base = env_or("VORNEL_AUTH_BASE", vornel::llm_client::default_auth_base());
    p.auth_signing_key = env_or("VORNEL_AUTH_SIGNING_KEY", "");
    while (!p.auth_base.empty() && p.auth_base.back() == '/') p.auth_base.pop_back();
    std::string timeout = env_or("VORNEL_AUTH_TIMEOUT", "10");
    auto parsed = base::py::parse_float(timeout);
    if (!parsed) throw std::invalid_argument("could not convert string to float: " + base::py::repr_str(timeout));
    p.auth_timeout = *parsed;
    p.challenges = std::make_unique<lifecycle_auth::LifecycleChallengeStore>();
    p.local_token = base::text::strip(env_or("VORNEL_LOCAL_TOKEN", ""));
    p.link_token = base::files::random_hex(24);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }

  // 2. Start-up sequence.
  p.log = startup_log_path();
  slog("=== vornel server entry reached ===");
  try {
    int swept = host::tasks::sweep_stale();
    if (swept != 0) slog("启动清扫：" + std::to_string(swept) + " 个遗留任务标记为 failed/interrupted");
  } catch (const std::exception& e) {
    slog(std::string("启动清扫失败（忽略）：") + e.what());
  }
  {
    auto port = base::py::parse_int(env_or("VORNEL_PORT", "8765"));
    if (!port || *port < 0 || *port > 65535) {
      std::cerr << "invalid VORNEL_PORT: " << env_or("VORNEL_PORT", "") << "\n";
      return 1;
    }
    p.port = static_cast<int>(*port);
  }

  httplib::Server svr;
  try {
    bool allow_unmanaged = env_or("VORNEL_ALLOW_UNMANAGED", "") == "1";
    if (!allow_unmanaged) {
      for (const char* v : {"VORNEL_PARENT_PID", "VORNEL_PARENT_CREATED", "VORNEL_LIFECYCLE_TOKEN"}) {
        if (env_or(v, "").empty()) {
          slog("FATAL: managed lifecycle environment is incomplete");
          std::cout << "[startup] FATAL: 缺少父 App 生命周期凭据，拒绝启动本地服务" << std::endl;
          return 1;
        }
      }
    }
    bool watchdog_started = !allow_unmanaged && parent_watchdog::start_parent_watchdog();
    slog(std::string("parent watchdog started=") + (watchdog_started ? "True" : "False"));
    if (!allow_unmanaged && !watchdog_started) {
      slog("FATAL: parent watchdog verification failed; refusing to bind");
      std::cout << "[startup] FATAL: 父 App 身份校验失败，拒绝启动本地服务" << std::endl;
      return 1;
    }
    std::string port = std::to_string(p.port);
    if (host::components::port_in_use(p.port)) {
      slog("FATAL: :" + port + " already in use; refusing to terminate unknown owner");
      std::cout << "[startup] FATAL: :" << port << " 已被占用，拒绝终止未知进程" << std::endl;
      return 1;
    }

    svr.new_task_queue = [] { return new ThreadPerConnection; };
    // Address reuse lets a restart bind over connections still in TIME_WAIT;
    // no SO_REUSEPORT, so a port another process listens on refuses the bind.
    svr.set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    svr.set_keep_alive_max_count(1);
    svr.set_payload_max_length(host::origin_guard::MAX_BODY_BYTES);
    svr.set_pre_routing_handler(pre_routing);
    svr.Post(".*", post_with_body);
    svr.set_logger([](const Request& req, const Response& res) {
      std::fprintf(stderr, "%s - \"%s %s %s\" %d\n", req.remote_addr.c_str(), req.method.c_str(),
                   base::text::cp_prefix(req.target, 200).c_str(), req.version.c_str(), res.status);
    });

    bool bound = false;
    for (int attempt = 1; attempt <= 10; ++attempt) {
      errno = 0;
      if (svr.bind_to_port("127.0.0.1", p.port)) {
        bound = true;
        break;
      }
      std::string msg = "bind :" + port + " failed (" + std::to_string(attempt) + "/10): " +
                        (errno ? std::strerror(errno) : "address unavailable");
      slog(msg);
      std::cout << "[startup] " << msg << std::endl;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!bound) {
      slog("FATAL: 无法绑定 :" + port);
      std::cout << "[startup] FATAL: 无法绑定 :" << port << "，仍被其他进程占用" << std::endl;
      return 1;
    }
    slog("bound :" + port + ", serving now");
    std::cout << "沃内尔 (Vornel) running on http://127.0.0.1:" << port << std::endl;

    std::thread([&svr, stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      std::cout << "\nShutting down..." << std::endl;
      svr.stop();
    }).detach();
    svr.listen_after_bind();
    slog("serve_forever returned (shutdown)");
    std::fflush(nullptr);
    // Connection threads may still run; end without tearing down shared state under them.
    std::_Exit(0);
  } catch (const std::exception& e) {
    slog(std::string("CRASH: ") + e.what());
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace server
