#include "llm_client.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <curl/curl.h>
#include <openssl/rand.h>

#include "base/json.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "llm_streams.hpp"
#include "config_store.hpp"
#include "model_marker.hpp"
#include "providers.hpp"

#ifndef VORNEL_DEFAULT_AUTH_BASE
#define VORNEL_DEFAULT_AUTH_BASE "https://vornel.cn"
#endif

namespace vornel::llm_client {

namespace http = secure_http;
namespace text = base::text;

const char* const BAD_TOOL_IDENTITY = "上游返回了无效的工具调用（工具名称为空，bad tool identity）";

namespace {

std::string str_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return base::py::str(*it);
}

bool nonempty_str(const Json& obj, std::string_view key) { return !str_of(obj, key).empty(); }

std::string rstrip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string dumps_raw(const Json& value) {
  base::json::DumpOptions o;
  o.ensure_ascii = false;
  return base::json::dumps(value, o);
}

std::string dumps_ascii(const Json& value) { return base::json::dumps(value); }

std::mutex g_settings_mutex;
SettingsServices g_settings;

std::mutex g_sleeper_mutex;
Sleeper g_sleeper;

bool is_tool_map(const Json& v, std::string_view type) {
  return v.is_object() && str_of(v, "type") == type;
}

std::string reasoning_effort_of(const std::optional<std::string>& effort) {
  std::string eff = text::lower(text::strip(effort.value_or("")));
  if (eff == "medium") eff = "high";
  return eff;
}

// A JSON object parsed from text; empty when not an object.
std::optional<Json> parse_object(std::string_view s) {
  auto parsed = base::json::try_parse(s);
  if (parsed && parsed->is_object()) return parsed;
  return std::nullopt;
}

}  // namespace

// ---- errors ---------------------------------------------------------------

APIStatusError::APIStatusError(int status, std::string body, secure_http::Headers headers)
    : std::runtime_error("Error code: " + std::to_string(status) + (body.empty() ? "" : " - " + body)),
      status_(status),
      body_(std::move(body)),
      headers_(std::move(headers)) {}

// ---- settings -------------------------------------------------------------

void set_settings_services(SettingsServices services) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(services);
}

SettingsServices settings_services() {
  SettingsServices s;
  {
    std::lock_guard lock(g_settings_mutex);
    s = g_settings;
  }
  if (!s.get_active_config) s.get_active_config = [] { return config_store::get_active_config(); };
  if (!s.stored_key_for) s.stored_key_for = [](const std::string& url) { return config_store::stored_key_for(url); };
  if (!s.get_llm_provider) {
    s.get_llm_provider = [](const std::string& id) {
      auto p = config_store::get_llm_provider(id);
      return p ? Json(*p) : Json();
    };
  }
  if (!s.stored_key_for_profile) {
    s.stored_key_for_profile = [](const std::string& url, const std::string& id) {
      return config_store::stored_key_for_profile(url, id);
    };
  }
  return s;
}

namespace {
SettingsServices settings() { return settings_services(); }
}  // namespace

Json get_active_config() {
  Json cfg = settings().get_active_config();
  return cfg.is_object() ? cfg : Json::object();
}

bool is_local_base_url(std::string_view url) { return config_store::is_local_base_url(std::string(url)); }

Json provider_preset(const std::string& id) {
  const providers::Preset* p = providers::get_provider(id);
  if (!p) return nullptr;
  Json out = Json::object();
  out["id"] = p->id;
  out["name"] = p->name;
  out["base_url"] = p->base_url;
  out["default_model"] = p->default_model;
  if (p->api_mode) out["api_mode"] = *p->api_mode;
  return out;
}

// ---- shared helpers -------------------------------------------------------

Json normalize_usage(const Json& raw) {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> buckets = {
      {"input_tokens", {"input_tokens", "prompt_tokens"}},
      {"output_tokens", {"output_tokens", "completion_tokens"}},
      {"cache_read_input_tokens", {"cache_read_input_tokens", "prompt_cache_hit_tokens", "cache_hit_tokens"}},
      {"cache_creation_input_tokens", {"cache_creation_input_tokens"}},
  };
  Json out = Json::object();
  std::int64_t total = 0;
  bool prompt_counts_cache = false;
  for (const auto& [bucket, keys] : buckets) {
    std::int64_t value = 0;
    if (raw.is_object()) {
      for (const char* key : keys) {
        auto it = raw.find(key);
        if (it == raw.end() || !it->is_number_integer()) continue;
        const auto v = it->get<std::int64_t>();
        if (v > 0) {
          value = v;
          if (std::string_view(key) == "prompt_tokens") prompt_counts_cache = true;
          break;
        }
      }
    }
    out[bucket] = value;
    total += value;
  }
  // An OpenAI-style prompt count already holds its cache hits; the total
  // counts those tokens once.
  if (prompt_counts_cache) total -= std::min(out["cache_read_input_tokens"].get<std::int64_t>(), out["input_tokens"].get<std::int64_t>());
  out["total_tokens"] = total;
  return out;
}

Json message_to_dict(const Json& message) {
  Json out = Json::object();
  out["role"] = "assistant";
  out["content"] = str_of(message, "content");
  if (message.is_object()) {
    auto it = message.find("tool_calls");
    if (it != message.end() && it->is_array() && !it->empty()) {
      Json calls = Json::array();
      for (const auto& call : *it) {
        Json fn = call.is_object() && call.contains("function") ? call["function"] : Json::object();
        Json entry = Json::object();
        entry["id"] = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);
        entry["type"] = "function";
        entry["function"] = {{"name", fn.is_object() && fn.contains("name") ? fn["name"] : Json(nullptr)},
                             {"arguments", fn.is_object() && fn.contains("arguments") ? fn["arguments"] : Json(nullptr)}};
        calls.push_back(std::move(entry));
      }
      out["tool_calls"] = std::move(calls);
    }
  }
  return out;
}

std::string stop_reason_for(const std::optional<std::string>& finish_reason, bool has_tool_calls) {
  if (finish_reason && !finish_reason->empty()) {
    if (*finish_reason == "length") return "max_tokens";
    if (*finish_reason == "tool_calls") return "tool_use";
    if (*finish_reason == "stop") return "end_turn";
    return *finish_reason;
  }
  return has_tool_calls ? "tool_use" : "end_turn";
}

double retry_delay_s(int attempt, std::optional<double> retry_after_s) {
  double delay = std::min(std::pow(2.0, std::max(0, std::min(attempt, 30))), 10.0);
  if (retry_after_s && *retry_after_s > 0) delay = std::min(std::max(delay, *retry_after_s), 10.0);
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_real_distribution<double> spread(-0.1, 0.1);
  return delay * (1.0 + spread(engine));
}

std::optional<double> retry_after_from_headers(const secure_http::Headers* headers) {
  if (!headers || headers->empty()) return std::nullopt;
  auto value = http::find_header(*headers, "retry-after");
  if (!value) return std::nullopt;
  const std::string v = text::strip(*value);
  if (v.empty()) return std::nullopt;
  static const base::regex::Regex number(R"([0-9]+(?:\.[0-9]*)?|\.[0-9]+)");
  if (!number.fullmatch(v)) return std::nullopt;
  return std::strtod(v.c_str(), nullptr);
}

std::optional<double> retry_after_from(std::string_view err) {
  static const base::regex::Regex re(R"(retry-after[=:]\s*(\d+(?:\.\d+)?))", base::regex::IGNORECASE);
  auto m = re.search(err);
  if (!m) return std::nullopt;
  return std::strtod(m->group(1).c_str(), nullptr);
}

std::string retry_after_suffix(double seconds) { return " [retry-after=" + base::py::format_g(seconds) + "]"; }

void set_sleeper(Sleeper sleeper) {
  std::lock_guard lock(g_sleeper_mutex);
  g_sleeper = std::move(sleeper);
}

void sleep_for(double seconds) {
  Sleeper s;
  {
    std::lock_guard lock(g_sleeper_mutex);
    s = g_sleeper;
  }
  if (s) return s(seconds);
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ---- OpenAI-compatible client --------------------------------------------

LLMClient::LLMClient(const std::optional<Json>& config, int max_retries_, double timeout_) {
  const Json cfg = (config && config->is_object() && !config->empty()) ? *config : get_active_config();
  provider = str_of(cfg, "provider");
  model = model_marker::strip_any_marker(str_of(cfg, "model"));
  base_url = str_of(cfg, "base_url");
  api_key = str_of(cfg, "api_key");
  source = text::strip(str_of(cfg, "source"));
  follow_error = text::strip(str_of(cfg, "follow_error"));
  follow_hint = text::strip(str_of(cfg, "follow_hint"));
  const bool local = source == "local" || source == "route" || is_local_base_url(base_url);
  keyless = api_key.empty() && local;
  if (keyless) api_key = "no-key-local";
  timeout = timeout_;
  if (local && timeout_ == 60.0) timeout = 180.0;
  no_proxy = is_local_base_url(base_url);
  max_retries = max_retries_;
}

std::string LLMClient::not_configured_message() const {
  if (!follow_error.empty()) {
    return "跟随 cc-switch 失败：" + follow_error + (follow_hint.empty() ? "" : "（" + follow_hint + "）");
  }
  return "LLM 未配置：请在设置页填写 API key，或在 .env 设置对应厂商的 key。";
}

void LLMClient::ensure() const {
  if (api_key.empty() && !keyless) throw LLMNotConfiguredError(not_configured_message());
}

bool LLMClient::uses_thinking_wire() const {
  return text::lower(provider + " " + base_url).find("deepseek") != std::string::npos;
}

Json LLMClient::build_kwargs(const Json& messages, const ChatOptions& options) const {
  Json kw = Json::object();
  kw["model"] = (options.model && !options.model->empty()) ? *options.model : model;
  kw["messages"] = messages;
  kw["temperature"] = options.temperature;
  if (options.tools && options.tools->is_array() && !options.tools->empty()) {
    kw["tools"] = *options.tools;
    kw["tool_choice"] = options.tool_choice;
  }
  const std::string eff = reasoning_effort_of(options.reasoning_effort);
  if (!eff.empty()) {
    if (uses_thinking_wire()) {
      if (eff == "off") {
        kw["thinking"] = {{"type", "disabled"}};
      } else {
        kw["thinking"] = {{"type", "enabled"}};
        kw["reasoning_effort"] = eff;
      }
    } else if (eff != "off") {
      kw["reasoning_effort"] = eff;
    }
  }
  return kw;
}

std::unique_ptr<http::Response> LLMClient::create(const Json& kwargs) const {
  http::Request req;
  req.method = "POST";
  req.url = rstrip_slashes(base_url.empty() ? std::string("https://api.openai.com/v1") : base_url) + "/chat/completions";
  req.headers = {{"Authorization", "Bearer " + (api_key.empty() ? std::string("MISSING") : api_key)},
                 {"Content-Type", "application/json"},
                 {"Accept", kwargs.value("stream", false) ? "text/event-stream" : "application/json"}};
  req.body = dumps_raw(kwargs);
  http::Options opts;
  opts.timeout = timeout;
  opts.no_proxy = no_proxy;
  // The transport's own retries: busy answers and broken connections.
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= std::max(0, max_retries);
    try {
      auto response = http::open(req, opts);
      const int status = response->status();
      if (status < 400) return response;
      const bool retryable = status == 408 || status == 409 || status == 429 || status >= 500;
      if (retryable && !last) {
        const auto headers = response->headers();
        response->close();
        sleep_for(retry_delay_s(attempt, retry_after_from_headers(&headers)));
        continue;
      }
      std::string body;
      try {
        body = response->read_all(1u << 20);
      } catch (const http::TransportError&) {
      }
      throw APIStatusError(status, text::decode_utf8_lossy(body), response->headers());
    } catch (const http::TransportError& e) {
      if (!last) {
        sleep_for(retry_delay_s(attempt));
        continue;
      }
      if (e.kind() == http::TransportKind::timeout) throw APIConnectionError(std::string("Request timed out. (") + e.what() + ")");
      throw APIConnectionError(std::string("Connection error. (") + e.what() + ")");
    }
  }
}

Json LLMClient::chat(const Json& messages, const ChatOptions& options) {
  ensure();
  const Json kwargs = build_kwargs(messages, options);
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= 3;
    try {
      auto response = create(kwargs);
      std::string body;
      try {
        body = response->read_all();
      } catch (const http::TransportError& e) {
        throw APIConnectionError(std::string("Connection error. (") + e.what() + ")");
      }
      const Json reply = base::json::parse(text::decode_utf8_lossy(body));
      if (!reply.is_object() || !reply.contains("choices") || !reply["choices"].is_array() || reply["choices"].empty()) {
        throw LLMCallError("reply has no choices");
      }
      return message_to_dict(reply["choices"][0].value("message", Json::object()));
    } catch (const APIStatusError& e) {
      const int s = e.status();
      if ((s == 429 || s == 502 || s == 503 || s == 504) && !last) {
        sleep_for(retry_delay_s(attempt, retry_after_from_headers(&e.headers())));
        continue;
      }
      throw;
    } catch (const APIConnectionError&) {
      if (!last) {
        sleep_for(retry_delay_s(attempt));
        continue;
      }
      throw;
    }
  }
}

namespace {

// The pull loop every streamed chat shares: open on the first pull, hand out
// queued events, read more when none is queued, and close the connection
// however the sequence ends.
class PulledStream : public EventStream {
 public:
  std::optional<Json> next() final {
    if (finished_) return std::nullopt;
    try {
      if (!response_) open();
      for (;;) {
        if (auto ev = pop_event()) return ev;
        if (ended_) {
          finished_ = true;
          response_->close();
          return finish();
        }
        pump();
      }
    } catch (...) {
      finished_ = true;
      if (response_) response_->close();
      throw;
    }
  }

 protected:
  virtual void open() = 0;  // sets response_
  virtual void pump() = 0;  // one read; sets ended_ at the end of the body
  virtual std::optional<Json> pop_event() = 0;
  virtual Json finish() = 0;

  std::unique_ptr<http::Response> response_;
  bool ended_ = false;

 private:
  bool finished_ = false;
};

// The OpenAI-compatible streamed chat: opens with retries on the first pull,
// then hands chunks to the assembler.
class OpenAIStream : public PulledStream {
 public:
  OpenAIStream(const LLMClient& client, Json messages, ChatOptions options)
      : client_(client), messages_(std::move(messages)), options_(std::move(options)) {}

 private:
  std::optional<Json> pop_event() override { return assembler_.pop_event(); }
  Json finish() override { return assembler_.finish_openai(saw_done_); }
  void open() override {
    client_.ensure();
    Json kwargs = client_.build_kwargs(messages_, options_);
    kwargs["stream"] = true;
    kwargs["stream_options"] = {{"include_usage", true}};
    bool stripped = false;
    int attempt = 0;
    while (attempt < 3) {
      try {
        response_ = client_.create(kwargs);
        return;
      } catch (const APIStatusError& e) {
        std::string err = !e.body().empty() ? e.body() : std::string(e.what());
        err = text::lower(err);
        const int s = e.status();
        const bool words = err.find("stream_options") != std::string::npos || err.find("unknown") != std::string::npos ||
                           err.find("unrecognized") != std::string::npos || err.find("unexpected") != std::string::npos;
        if (!stripped && kwargs.contains("stream_options") && (s == 400 || s == 422) && words) {
          stripped = true;
          kwargs.erase("stream_options");
          continue;
        }
        if ((s == 429 || s == 502 || s == 503 || s == 504) && attempt < 2) {
          sleep_for(retry_delay_s(attempt, retry_after_from_headers(&e.headers())));
          ++attempt;
          continue;
        }
        throw;
      } catch (const APIConnectionError&) {
        if (attempt < 2) {
          sleep_for(retry_delay_s(attempt));
          ++attempt;
          continue;
        }
        throw;
      }
    }
    throw std::runtime_error("unreachable");
  }

  void pump() override {
    std::string piece;
    try {
      piece = response_->read(4096);
    } catch (const http::TransportError& e) {
      throw APIConnectionError(std::string("Connection error. (") + e.what() + ")");
    }
    if (piece.empty()) {
      lines_.finish();
    } else {
      lines_.feed(piece);
    }
    while (auto line = lines_.pop()) {
      auto record = detail::openai_data_line(*line);
      if (record.done) {
        saw_done_ = true;
        ended_ = true;
        response_->close();
        return;
      }
      if (record.chunk) assembler_.add_openai_chunk(*record.chunk);
    }
    if (piece.empty()) ended_ = true;
  }

  const LLMClient& client_;
  Json messages_;
  ChatOptions options_;
  detail::LineSplitter lines_;
  detail::ChunkAssembler assembler_;
  bool saw_done_ = false;
};

}  // namespace

std::unique_ptr<EventStream> LLMClient::chat_stream(const Json& messages, const ChatOptions& options) {
  return std::make_unique<OpenAIStream>(*this, messages, options);
}

// ---- Anthropic Messages client -------------------------------------------

AnthropicMessagesClient::AnthropicMessagesClient(const std::optional<Json>& config, int max_retries_,
                                                 double timeout_) {
  const Json cfg = (config && config->is_object() && !config->empty()) ? *config : get_active_config();
  model = model_marker::strip_any_marker(str_of(cfg, "model"));
  const std::string raw_base = str_of(cfg, "base_url");
  base_url = rstrip_slashes(raw_base);
  api_key = str_of(cfg, "api_key");
  follow_error = text::strip(str_of(cfg, "follow_error"));
  follow_hint = text::strip(str_of(cfg, "follow_hint"));
  const bool local = is_local_base_url(raw_base);
  keyless = api_key.empty() && local;
  if (keyless) api_key = "no-key-local";
  max_retries = max_retries_;
  timeout = (local && timeout_ == 60.0) ? 180.0 : timeout_;
  no_proxy = local;
  if (base_url.size() < 3 || base_url.compare(base_url.size() - 3, 3, "/v1") != 0) base_url += "/v1";
  endpoint = base_url + "/messages";
}

std::string AnthropicMessagesClient::not_configured_message() const {
  if (!follow_error.empty()) {
    return "跟随 cc-switch 失败：" + follow_error + (follow_hint.empty() ? "" : "（" + follow_hint + "）");
  }
  return "LLM 未配置：请在设置页填写 API key。";
}

LLMNotConfiguredError AnthropicMessagesClient::not_configured_error() const {
  return LLMNotConfiguredError(not_configured_message());
}

secure_http::Headers AnthropicMessagesClient::headers() const {
  return {{"x-api-key", api_key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
}

Json AnthropicMessagesClient::to_anthropic_part(const Json& part) {
  auto text_block = [](std::string t) { return Json{{"type", "text"}, {"text", std::move(t)}}; };
  if (!part.is_object()) return text_block(part.is_string() ? part.get<std::string>() : base::py::str(part));
  const std::string type = str_of(part, "type");
  if (type == "text" || type == "input_text") {
    return Json{{"type", "text"}, {"text", part.contains("text") && !part["text"].is_null() ? part["text"] : Json("")}};
  }
  if (type == "image") return part;
  if (type == "image_url") {
    std::string url;
    auto it = part.find("image_url");
    if (it != part.end()) {
      if (it->is_object()) url = str_of(*it, "url");
      else if (it->is_string()) url = it->get<std::string>();
    }
    if (url.rfind("data:", 0) == 0) {
      const auto comma = url.find(',');
      if (comma == std::string::npos) return text_block("[图片解析失败]");
      std::string media = url.substr(5, comma - 5);
      media = media.substr(0, media.find(';'));
      if (media.empty()) media = "image/jpeg";
      return Json{{"type", "image"},
                  {"source", {{"type", "base64"}, {"media_type", media}, {"data", url.substr(comma + 1)}}}};
    }
    if (!url.empty()) return Json{{"type", "image"}, {"source", {{"type", "url"}, {"url", url}}}};
    return text_block("[图片缺失]");
  }
  if (type == "document") return text_block("[文档附件已忽略]");
  return text_block(str_of(part, "text"));
}

Json AnthropicMessagesClient::prune_orphan_tool_blocks(const Json& messages) {
  auto id_of = [](const Json& block, const char* key) { return str_of(block, key); };
  std::set<std::string> seen_use;
  Json cleaned = Json::array();
  for (const auto& turn : messages) {
    const std::string role = str_of(turn, "role");
    const bool list = turn.is_object() && turn.contains("content") && turn["content"].is_array();
    if (role == "assistant" && list) {
      for (const auto& b : turn["content"]) {
        if (is_tool_map(b, "tool_use")) seen_use.insert(id_of(b, "id"));
      }
      cleaned.push_back(turn);
    } else if (role == "user" && list) {
      Json kept = Json::array();
      for (const auto& b : turn["content"]) {
        if (is_tool_map(b, "tool_result") && !seen_use.count(id_of(b, "tool_use_id"))) continue;
        kept.push_back(b);
      }
      if (!kept.empty()) {
        Json copy = turn;
        copy["content"] = std::move(kept);
        cleaned.push_back(std::move(copy));
      }
    } else {
      cleaned.push_back(turn);
    }
  }
  std::set<std::string> answered;
  for (const auto& turn : cleaned) {
    if (str_of(turn, "role") != "user" || !turn.contains("content") || !turn["content"].is_array()) continue;
    for (const auto& b : turn["content"]) {
      if (is_tool_map(b, "tool_result")) answered.insert(id_of(b, "tool_use_id"));
    }
  }
  Json out = Json::array();
  for (const auto& turn : cleaned) {
    const bool list = turn.is_object() && turn.contains("content") && turn["content"].is_array();
    bool has_use = false;
    if (str_of(turn, "role") == "assistant" && list) {
      for (const auto& b : turn["content"]) has_use = has_use || is_tool_map(b, "tool_use");
    }
    if (!has_use) {
      out.push_back(turn);
      continue;
    }
    Json kept = Json::array();
    for (const auto& b : turn["content"]) {
      if (is_tool_map(b, "tool_use") && !answered.count(id_of(b, "id"))) continue;
      kept.push_back(b);
    }
    if (!kept.empty()) {
      Json copy = turn;
      copy["content"] = std::move(kept);
      out.push_back(std::move(copy));
    }
  }
  return out;
}

Json AnthropicMessagesClient::build_payload(const Json& messages, const std::optional<Json>& tools,
                                            const Json& tool_choice, double temperature,
                                            const std::optional<std::string>& model_arg) const {
  (void)tool_choice;
  std::vector<std::string> system_parts;
  Json api_messages = Json::array();
  for (const auto& m : messages) {
    if (!m.is_object()) throw std::invalid_argument("a chat message must be an object");
    const std::string role = str_of(m, "role");
    if (role == "system") {
      const Json& c = m.contains("content") && !m["content"].is_null() ? m["content"] : Json("");
      if (!c.is_string()) throw std::invalid_argument("a system message's content must be text");
      system_parts.push_back(c.get<std::string>());
      continue;
    }
    if (role == "tool") {
      Json block = {{"type", "tool_result"},
                    {"tool_use_id", m.contains("tool_call_id") && !m["tool_call_id"].is_null() ? m["tool_call_id"] : Json("")},
                    {"content", str_of(m, "content")}};
      bool appended = false;
      if (!api_messages.empty()) {
        Json& last = api_messages.back();
        if (str_of(last, "role") == "user" && last["content"].is_array()) {
          bool all_results = true;
          for (const auto& b : last["content"]) all_results = all_results && is_tool_map(b, "tool_result");
          if (all_results) {
            last["content"].push_back(std::move(block));
            appended = true;
          }
        }
      }
      if (!appended) api_messages.push_back({{"role", "user"}, {"content", Json::array({std::move(block)})}});
      continue;
    }
    const bool has_calls = role == "assistant" && m.contains("tool_calls") && m["tool_calls"].is_array() &&
                           !m["tool_calls"].empty();
    if (has_calls) {
      Json blocks = Json::array();
      if (m.contains("content") && m["content"].is_string() && !text::strip(m["content"].get<std::string>()).empty()) {
        blocks.push_back({{"type", "text"}, {"text", m["content"]}});
      }
      for (const auto& tc : m["tool_calls"]) {
        if (!tc.is_object()) throw std::invalid_argument("a tool call must be an object");
        Json fn = tc.contains("function") && tc["function"].is_object() ? tc["function"] : Json::object();
        Json name = fn.contains("name") ? fn["name"] : Json(str_of(tc, "name"));
        Json input = Json::object();
        if (fn.contains("arguments")) {
          const Json& a = fn["arguments"];
          if (a.is_string()) {
            if (!text::strip(a.get<std::string>()).empty()) {
              if (auto parsed = base::json::try_parse(a.get<std::string>())) input = *parsed;
            }
          } else if (a.is_object()) {
            input = a;
          }
        }
        blocks.push_back({{"type", "tool_use"},
                          {"id", tc.contains("id") && !tc["id"].is_null() ? tc["id"] : Json("")},
                          {"name", name},
                          {"input", input}});
      }
      api_messages.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
      continue;
    }
    Json content = m.contains("content") && !m["content"].is_null() ? m["content"] : Json("");
    if (content.is_array()) {
      Json converted = Json::array();
      for (const auto& part : content) converted.push_back(to_anthropic_part(part));
      content = std::move(converted);
    }
    api_messages.push_back({{"role", role.empty() ? std::string("user") : role}, {"content", std::move(content)}});
  }
  Json body = Json::object();
  body["model"] = (model_arg && !model_arg->empty()) ? *model_arg : model;
  body["max_tokens"] = 32000;
  body["messages"] = prune_orphan_tool_blocks(api_messages);
  body["temperature"] = temperature;
  if (!system_parts.empty()) body["system"] = text::join(system_parts, "\n\n");
  if (tools && tools->is_array() && !tools->empty()) {
    Json converted = Json::array();
    for (const auto& t : *tools) {
      const Json& d = t.is_object() && t.contains("function") ? t["function"] : t;
      converted.push_back({{"name", str_of(d, "name")},
                           {"description", str_of(d, "description")},
                           {"input_schema", d.is_object() && d.contains("parameters")
                                                ? d["parameters"]
                                                : Json{{"type", "object"}, {"properties", Json::object()}}}});
    }
    body["tools"] = std::move(converted);
    body["tool_choice"] = {{"type", "auto"}};
  }
  return body;
}

namespace {

std::string anthropic_detail(const std::string& body, const secure_http::Headers& headers) {
  std::string detail = text::cp_prefix(text::decode_utf8_lossy(body), 300);
  std::replace(detail.begin(), detail.end(), '\n', ' ');
  if (auto ra = retry_after_from_headers(&headers); ra && *ra != 0) detail += retry_after_suffix(*ra);
  return detail;
}

// The limit a 400 answer names for max_tokens ("... > 8192 ..."), or 8192.
std::optional<int> max_tokens_limit(const std::string& body, int current) {
  if (text::lower(body).find("max_tokens") == std::string::npos) return std::nullopt;
  int best = 0;
  for (const auto& m : base::regex::cached(R"(\d+)").finditer(body)) {
    const std::string digits = m.group(0);
    if (digits.size() > 7) continue;
    const int v = std::atoi(digits.c_str());
    if (v > 0 && v < current && v > best) best = v;
  }
  return best > 0 ? best : 8192;
}

// A 400 that names max_tokens: the payload once more at the named limit.
struct MaxTokensRetry : std::runtime_error {
  MaxTokensRetry(const std::string& t, int limit_) : std::runtime_error(t), limit(limit_) {}
  int limit;
};

}  // namespace

Json AnthropicMessagesClient::request(const Json& payload) const {
  const Json body = payload;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= max_retries;
    http::Request req{"POST", endpoint, headers(), dumps_raw(body)};
    http::Options opts;
    opts.timeout = timeout;
    opts.no_proxy = no_proxy;
    try {
      auto response = http::open(req, opts);
      const int status = response->status();
      const auto reply_headers = response->headers();
      if ((status == 429 || status == 502 || status == 503 || status == 504) && !last) {
        response->close();
        sleep_for(retry_delay_s(attempt, retry_after_from_headers(&reply_headers)));
        continue;
      }
      const std::string raw = response->read_all();
      if (status >= 400) {
        if (status == 400 && body.value("max_tokens", 0) > 0) {
          if (auto limit = max_tokens_limit(raw, body["max_tokens"].get<int>())) {
            throw MaxTokensRetry("HTTP 400: " + anthropic_detail(raw, reply_headers), *limit);
          }
        }
        throw LLMCallError("HTTP " + std::to_string(status) + ": " + anthropic_detail(raw, reply_headers));
      }
      return base::json::parse(text::decode_utf8_lossy(raw));
    } catch (const http::TransportError& e) {
      if (!last) {
        sleep_for(retry_delay_s(attempt));
        continue;
      }
      throw LLMCallError(http_error_text(e), e.what());
    }
  }
}

std::unique_ptr<http::Response> AnthropicMessagesClient::open_stream(const Json& payload) const {
  Json body = payload;
  body["stream"] = true;
  for (int attempt = 0;; ++attempt) {
    http::Request req{"POST", endpoint, headers(), dumps_raw(body)};
    req.headers.emplace_back("accept", "text/event-stream");
    http::Options opts;
    opts.timeout = timeout;
    opts.no_proxy = no_proxy;
    try {
      return http::open(req, opts);
    } catch (const http::TransportError&) {
      if (attempt >= max_retries) throw;
      sleep_for(retry_delay_s(attempt));
    }
  }
}

std::string AnthropicMessagesClient::extract_text(const Json& content) {
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& b : content) {
    if (is_tool_map(b, "text")) out += str_of(b, "text");
  }
  return out;
}

Json AnthropicMessagesClient::extract_tool_calls(const Json& content) {
  Json calls = Json::array();
  if (!content.is_array()) return calls;
  std::size_t pos = 0;
  for (const auto& b : content) {
    const std::size_t here = pos++;
    if (!is_tool_map(b, "tool_use")) continue;
    std::string id = str_of(b, "id");
    if (id.empty()) id = "call_" + std::to_string(here);
    const Json input = b.contains("input") && !b["input"].is_null() ? b["input"] : Json::object();
    calls.push_back({{"id", id},
                     {"type", "function"},
                     {"function", {{"name", b.contains("name") ? b["name"] : Json("")}, {"arguments", dumps_raw(input)}}}});
  }
  return calls;
}

Json AnthropicMessagesClient::chat(const Json& messages, const ChatOptions& options) {
  if (api_key.empty()) throw not_configured_error();
  Json payload = build_payload(messages, options.tools, options.tool_choice, options.temperature, options.model);
  Json reply;
  try {
    reply = request(payload);
  } catch (const MaxTokensRetry& retry) {
    payload["max_tokens"] = retry.limit;
    try {
      reply = request(payload);
    } catch (const MaxTokensRetry& again) {
      throw LLMCallError(again.what());
    }
  }
  const Json content = reply.is_object() && reply.contains("content") && !reply["content"].is_null() ? reply["content"]
                                                                                                   : Json::array();
  Json calls = extract_tool_calls(content);
  Json out = Json::object();
  out["role"] = "assistant";
  out["content"] = extract_text(content);
  out["tool_calls"] = calls.empty() ? Json(nullptr) : calls;
  out["stop_reason"] = str_of(reply, "stop_reason");
  out["usage"] = normalize_usage(reply.is_object() && reply.contains("usage") ? reply["usage"] : Json());
  return out;
}

namespace {

class AnthropicStream : public PulledStream {
 public:
  AnthropicStream(const AnthropicMessagesClient& client, Json messages, ChatOptions options)
      : client_(client), messages_(std::move(messages)), options_(std::move(options)) {}

 private:
  std::optional<Json> pop_event() override { return events_.pop_event(); }
  Json finish() override { return events_.finish(); }
  void open() override {
    if (client_.api_key.empty()) throw client_.not_configured_error();
    Json payload =
        client_.build_payload(messages_, options_.tools, options_.tool_choice, options_.temperature, options_.model);
    for (int round = 0;; ++round) {
      response_ = client_.open_stream(payload);
      if (response_->status() < 400) return;
      const int status = response_->status();
      std::string raw;
      try {
        raw = response_->read_all(1u << 20);
      } catch (const http::TransportError&) {
      }
      const auto headers = response_->headers();
      response_->close();
      if (round == 0 && status == 400) {
        if (auto limit = max_tokens_limit(raw, payload.value("max_tokens", 0))) {
          payload["max_tokens"] = *limit;
          continue;
        }
      }
      throw LLMCallError("HTTP " + std::to_string(status) + ": " + anthropic_detail(raw, headers));
    }
  }

  void pump() override {
    std::string piece = response_->read(4096);
    if (piece.empty()) lines_.finish();
    else lines_.feed(piece);
    while (auto line = lines_.pop()) {
      if (events_.feed_line(*line)) {
        ended_ = true;
        return;
      }
    }
    if (piece.empty()) ended_ = true;
  }

  const AnthropicMessagesClient& client_;
  Json messages_;
  ChatOptions options_;
  detail::LineSplitter lines_;
  detail::AnthropicEvents events_;
};

}  // namespace

std::unique_ptr<EventStream> AnthropicMessagesClient::chat_stream(const Json& messages, const ChatOptions& options) {
  return std::make_unique<AnthropicStream>(*this, messages, options);
}

// ---- cloud proxy client ---------------------------------------------------

const std::vector<std::string> TERMINAL_429_MARKERS = {
    "额度不足",        "额度已用完",          "最多运行",       "临时阻断",     "异常高频",      "insufficient balance",
    "insufficient quota", "insufficient credits", "quota exceeded", "credit balance", "out of credits"};

bool is_cloud_retryable(std::string_view error_text) {
  static const std::vector<std::string> markers = {
      "timed out", "timeout",     "remote end closed", "connection reset",   "10054",
      "connectionerror", "remotedisconnected", "eof", "connection aborted", "connection refused",
      "429",       "502",         "503",               "504",                "too many requests",
      "bad gateway", "service unavailable", "529",      "overloaded",         "http 500",
      "stream closed"};
  const std::string lowered = text::lower(error_text);
  return std::any_of(markers.begin(), markers.end(),
                     [&](const std::string& m) { return lowered.find(m) != std::string::npos; });
}

std::string http_error_text(const std::exception& error) {
  try {
    if (const auto* status = dynamic_cast<const http::HttpStatusError*>(&error)) {
      std::string detail;
      if (auto parsed = parse_object(text::decode_utf8_lossy(status->body()))) {
        auto it = parsed->find("detail");
        if (it != parsed->end() && base::py::truthy(*it)) detail = it->is_string() ? it->get<std::string>() : dumps_raw(*it);
      }
      return "HTTP " + std::to_string(status->status()) + ": " + (detail.empty() ? status->reason() : detail);
    }
  } catch (...) {
  }
  return error.what();
}

std::string default_auth_base() {
  const char* env = std::getenv("VORNEL_AUTH_BASE");
  if (env && *env) return env;
  return VORNEL_DEFAULT_AUTH_BASE;
}

CloudLLMClient::CloudLLMClient(std::string auth_token_, const std::optional<std::string>& auth_base_,
                               std::string task_id_)
    : auth_token(std::move(auth_token_)), task_id(std::move(task_id_)) {
  auth_base = rstrip_slashes((auth_base_ && !auth_base_->empty()) ? *auth_base_ : default_auth_base());
}

std::string CloudLLMClient::not_configured_message() const {
  return "云端引擎需要先登录沃内尔账号，请在设置页登录后重试。";
}

Json CloudLLMClient::prune_orphan_tool_messages(const Json& messages) {
  std::set<std::string> seen;
  Json kept = Json::array();
  for (const auto& m : messages) {
    const std::string role = str_of(m, "role");
    if (role == "assistant") {
      if (m.contains("tool_calls") && m["tool_calls"].is_array()) {
        for (const auto& c : m["tool_calls"]) seen.insert(str_of(c, "id"));
      }
      kept.push_back(m);
    } else if (role == "tool") {
      if (seen.count(str_of(m, "tool_call_id"))) kept.push_back(m);
    } else {
      kept.push_back(m);
    }
  }
  std::set<std::string> answered;
  for (const auto& m : kept) {
    if (str_of(m, "role") == "tool") answered.insert(str_of(m, "tool_call_id"));
  }
  Json out = Json::array();
  for (const auto& m : kept) {
    const bool calls = str_of(m, "role") == "assistant" && m.contains("tool_calls") && m["tool_calls"].is_array() &&
                       !m["tool_calls"].empty();
    if (!calls) {
      out.push_back(m);
      continue;
    }
    Json remaining = Json::array();
    for (const auto& c : m["tool_calls"]) {
      if (answered.count(str_of(c, "id"))) remaining.push_back(c);
    }
    if (!remaining.empty()) {
      Json copy = m;
      copy["tool_calls"] = std::move(remaining);
      out.push_back(std::move(copy));
      continue;
    }
    const Json content = m.contains("content") ? m["content"] : Json();
    const bool has_content = (content.is_string() && !text::strip(content.get<std::string>()).empty()) ||
                             (content.is_array() && !content.empty());
    if (has_content) {
      Json copy = m;
      copy.erase("tool_calls");
      out.push_back(std::move(copy));
    }
  }
  return out;
}

Json CloudLLMClient::build_payload(const Json& messages, const ChatOptions& options) const {
  Json body = Json::object();
  body["model"] = (options.model && !options.model->empty()) ? *options.model : std::string("deepseek-flash");
  body["messages"] = prune_orphan_tool_messages(messages);
  body["temperature"] = options.temperature;
  if (options.tools && options.tools->is_array() && !options.tools->empty()) {
    body["tools"] = *options.tools;
    body["tool_choice"] = options.tool_choice;
  }
  if (options.reasoning && !*options.reasoning) body["reasoning"] = false;
  const std::string eff = reasoning_effort_of(options.reasoning_effort);
  if (!eff.empty()) body["reasoning_effort"] = eff;
  return body;
}

namespace {
std::string new_request_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool has_terminal_marker(const std::string& norm) {
  const std::string lowered = text::lower(norm);
  return std::any_of(TERMINAL_429_MARKERS.begin(), TERMINAL_429_MARKERS.end(),
                     [&](const std::string& m) { return lowered.find(text::lower(m)) != std::string::npos; });
}

const secure_http::Headers* headers_of(const std::exception& e) {
  if (const auto* s = dynamic_cast<const http::HttpStatusError*>(&e)) return &s->headers();
  return nullptr;
}

// Opens the proxy request with the cloud retry rule; the final failure is
// raised with its normalised text.
template <typename Attempt>
auto with_cloud_retries(Attempt&& attempt_fn) -> decltype(attempt_fn()) {
  for (int attempt = 0;; ++attempt) {
    try {
      return attempt_fn();
    } catch (const LLMNotConfiguredError&) {
      throw;
    } catch (const std::exception& e) {
      const std::string norm = http_error_text(e);
      if (attempt < 2 && is_cloud_retryable(e.what()) && !has_terminal_marker(norm)) {
        sleep_for(retry_delay_s(attempt, retry_after_from_headers(headers_of(e))));
        continue;
      }
      throw LLMCallError(norm, e.what());
    }
  }
}
}  // namespace

secure_http::Headers CloudLLMClient::headers() const {
  return {{"Authorization", "Bearer " + auth_token},
          {"Content-Type", "application/json"},
          {"X-Task-ID", task_id},
          {"X-Request-ID", new_request_id()}};
}

Json CloudLLMClient::chat(const Json& messages, const ChatOptions& options) {
  Json body = build_payload(messages, options);
  body["stream"] = false;
  const std::string payload = dumps_ascii(body);
  const Json reply = with_cloud_retries([&] {
    http::Request req{"POST", auth_base + "/api/llm-proxy", headers(), payload};
    auto response = http::urlopen_verified(req, 120.0);
    return base::json::parse(response->read_all());
  });
  if (!reply.is_object() || !reply.contains("choices") || !reply["choices"].is_array() || reply["choices"].empty() ||
      !reply["choices"][0].is_object() || !reply["choices"][0].contains("message")) {
    throw LLMCallError("proxy reply has no choices[0].message");
  }
  const Json& message = reply["choices"][0]["message"];
  Json out = Json::object();
  out["role"] = "assistant";
  out["content"] = str_of(message, "content");
  if (message.is_object() && message.contains("tool_calls") && message["tool_calls"].is_array() &&
      !message["tool_calls"].empty()) {
    out["tool_calls"] = message["tool_calls"];
  }
  return out;
}

std::optional<Json> CloudLLMClient::get_task_stats(const std::string& id) const {
  try {
    CURL* e = curl_easy_init();
    if (!e) return std::nullopt;
    char* escaped = curl_easy_escape(e, id.c_str(), static_cast<int>(id.size()));
    std::string path = escaped ? escaped : "";
    if (escaped) curl_free(escaped);
    curl_easy_cleanup(e);
    http::Request req{"GET", auth_base + "/api/llm-tasks/" + path + "/stats", {{"Authorization", "Bearer " + auth_token}}, {}};
    auto response = http::urlopen_verified(req, 5.0);
    if (response->status() != 200) return std::nullopt;
    return base::json::parse(response->read_all());
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

class CloudStream : public PulledStream {
 public:
  CloudStream(const CloudLLMClient& client, Json messages, ChatOptions options)
      : client_(client), messages_(std::move(messages)), options_(std::move(options)) {}

 private:
  std::optional<Json> pop_event() override { return assembler_.pop_event(); }
  Json finish() override { return assembler_.finish_openai(saw_done_); }
  void open() override {
    ChatOptions opts = options_;
    opts.reasoning.reset();
    Json body = client_.build_payload(messages_, opts);
    body["stream"] = true;
    http::Request req{"POST", client_.auth_base + "/api/llm-proxy", client_.headers(), dumps_ascii(body)};
    response_ = with_cloud_retries([&] { return http::urlopen_verified(req, 120.0); });
  }

  void pump() override {
    std::string piece = response_->read(4096);
    if (piece.empty()) {
      ended_ = true;
      return;
    }
    blocks_.feed(piece);
    while (auto block = blocks_.pop()) {
      for (const auto& record : detail::cloud_block_records(*block)) {
        if (record.done) {
          saw_done_ = true;
          continue;
        }
        if (record.chunk) assembler_.add_cloud_record(*record.chunk);
      }
    }
  }

  const CloudLLMClient& client_;
  Json messages_;
  ChatOptions options_;
  detail::BlockSplitter blocks_;
  detail::ChunkAssembler assembler_;
  bool saw_done_ = false;
};

}  // namespace

std::unique_ptr<EventStream> CloudLLMClient::chat_stream(const Json& messages, const ChatOptions& options) {
  return std::make_unique<CloudStream>(*this, messages, options);
}

// ---- client selection -----------------------------------------------------

namespace {
std::mutex g_default_mutex;
std::shared_ptr<ChatClient> g_default;
}  // namespace

std::shared_ptr<ChatClient> get_client(bool refresh) {
  {
    std::lock_guard lock(g_default_mutex);
    if (g_default && !refresh) return g_default;
  }
  // Built outside the lock: a constructor reads the settings and may fail, in
  // which case the slot keeps what it had.
  const Json cfg = get_active_config();
  std::shared_ptr<ChatClient> client;
  if (str_of(cfg, "api_mode") == "anthropic_messages") client = std::make_shared<AnthropicMessagesClient>();
  else client = std::make_shared<LLMClient>();
  std::lock_guard lock(g_default_mutex);
  g_default = client;
  return client;
}

std::shared_ptr<ChatClient> get_client_for_mode(const std::string& engine_mode, const std::string& auth_token,
                                                bool refresh, const std::string& task_id) {
  if (engine_mode == "cloud" && !auth_token.empty()) {
    return std::make_shared<CloudLLMClient>(auth_token, std::nullopt, task_id);
  }
  return get_client(refresh);
}

// ---- model lists ------------------------------------------------------------

std::vector<std::string> models_url_candidates(std::string_view base_url) {
  std::string b = rstrip_slashes(text::strip(base_url));
  std::vector<std::string> out;
  if (b.empty()) return out;
  std::vector<std::string> roots = {b};
  for (const char* suffix : {"/anthropic/v1", "/anthropic", "/claude/v1", "/claude"}) {
    const std::string s(suffix);
    if (b.size() >= s.size() && b.compare(b.size() - s.size(), s.size(), s) == 0) {
      roots.push_back(b.substr(0, b.size() - s.size()));
      break;
    }
  }
  auto add = [&](std::string url) {
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(std::move(url));
  };
  for (std::string root : roots) {
    root = rstrip_slashes(root);
    if (root.size() >= 3 && root.compare(root.size() - 3, 3, "/v1") == 0) {
      add(root + "/models");
      add(rstrip_slashes(root.substr(0, root.size() - 3)) + "/models");
    } else {
      add(root + "/v1/models");
      add(root + "/models");
    }
  }
  return out;
}

Json fetch_models_once(const std::string& url, const std::string& api_key) {
  Json fail = Json::object();
  fail["ok"] = false;
  try {
    http::Request req{"GET", url, {{"Authorization", "Bearer " + api_key}}, {}};
    http::Options opts;
    opts.timeout = 15.0;
    opts.no_proxy = is_local_base_url(url);
    auto response = http::urlopen(req, opts);
    const Json parsed = base::json::parse(text::decode_utf8_lossy(response->read_all()));
    if (!parsed.is_object()) throw std::runtime_error("model list is not a JSON object");
    Json data = parsed.contains("data") && base::py::truthy(parsed["data"]) ? parsed["data"] : Json::array();
    if (!data.is_array()) throw std::runtime_error("model list 'data' is not a list");
    Json models = Json::array();
    for (const auto& m : data) {
      if (!m.is_object()) throw std::runtime_error("model list entry is not an object");
      std::string id = str_of(m, "id");
      if (id.empty()) id = str_of(m, "name");
      if (id.empty()) continue;
      models.push_back({{"id", id}, {"name", id}});
    }
    if (models.empty()) {
      fail["error"] = url + " 返回了空的模型列表";
      return fail;
    }
    Json ok = Json::object();
    ok["ok"] = true;
    ok["count"] = models.size();
    ok["models"] = std::move(models);
    // Key order of the record: ok, models, count, via_url.
    Json ordered = Json::object();
    ordered["ok"] = true;
    ordered["models"] = ok["models"];
    ordered["count"] = ok["count"];
    ordered["via_url"] = url;
    return ordered;
  } catch (const http::HttpStatusError& e) {
    if (e.status() == 401 || e.status() == 403) {
      fail["auth_failed"] = true;
      fail["error"] = "鉴权失败（HTTP " + std::to_string(e.status()) + "）：API KEY 无效或无权访问模型列表，请改用「测试连接」或手动填写";
      return fail;
    }
    fail["error"] = url + " 返回 HTTP " + std::to_string(e.status());
    return fail;
  } catch (const std::exception& e) {
    fail["error"] = url + " 连接失败：" + e.what();
    return fail;
  }
}

Json fetch_models_for(const Json& cfg) {
  const auto s = settings();
  Json preset = provider_preset(str_of(cfg, "provider"));
  if (!preset.is_object()) preset = Json::object();
  std::string mode = str_of(cfg, "api_mode");
  if (mode.empty()) mode = str_of(preset, "api_mode");
  if (mode.empty()) mode = "chat_completions";
  std::string base = str_of(cfg, "base_url");
  if (base.empty()) base = str_of(preset, "base_url");
  base = rstrip_slashes(base);
  std::string key = text::strip(str_of(cfg, "api_key"));
  if (key.empty()) key = s.stored_key_for(base);
  auto answer = [](std::initializer_list<std::pair<const char*, Json>> fields) {
    Json out = Json::object();
    for (const auto& [k, v] : fields) out[k] = v;
    return out;
  };
  if (base.empty()) return answer({{"ok", false}, {"error", "请先填写接口地址"}});
  if (key.empty()) return answer({{"ok", false}, {"error", "请先填写 API KEY"}});
  if (mode == "anthropic_messages" && base.find("api.anthropic.com") != std::string::npos) {
    return answer({{"ok", false},
                   {"error", "Claude 官方 API 不提供模型列表，请手动填写模型名称（如 claude-sonnet-4-5）"},
                   {"manual", true}});
  }
  std::string last_error;
  for (const auto& url : models_url_candidates(base)) {
    Json result = fetch_models_once(url, key);
    if (result.value("ok", false)) {
      if (mode == "anthropic_messages" && url.rfind(base, 0) != 0) {
        result["note"] = "该供应商的 Anthropic 端点没有模型列表接口，列表取自 " + url;
      }
      return result;
    }
    if (nonempty_str(result, "error")) last_error = str_of(result, "error");
    if (result.value("auth_failed", false)) return result;
  }
  return answer({{"ok", false},
                 {"manual", true},
                 {"error", (last_error.empty() ? std::string("无法获取模型列表") : last_error) + "，请手动填写模型名称"}});
}

}  // namespace vornel::llm_client
