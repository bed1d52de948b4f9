// The engine's language-model clients: OpenAI-compatible chat completions,
// the Anthropic Messages protocol and the account server's model proxy, all
// behind one contract (one-shot chat, streamed chat with tool calls, usage in
// four buckets), plus the shared retry waits, error texts, the default client
// and the model list of a provider.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "secure_http.hpp"

namespace vornel::llm_client {

using Json = nlohmann::ordered_json;

// Raised before any request by a client that holds no usable key; its text is
// the client's not_configured_message().
class LLMNotConfiguredError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of a model call, with the texts callers classify by; cause_text
// keeps the underlying error's own text where there was one.
class LLMCallError : public std::runtime_error {
 public:
  explicit LLMCallError(const std::string& text, std::string cause_text = {})
      : std::runtime_error(text), cause_text_(std::move(cause_text)) {}
  [[nodiscard]] const std::string& cause_text() const { return cause_text_; }

 private:
  std::string cause_text_;
};

// The OpenAI-protocol transport's own errors: "Error code: <status> - <body>",
// "Connection error. (...)", "Request timed out. (...)".
class APIStatusError : public std::runtime_error {
 public:
  APIStatusError(int status, std::string body, secure_http::Headers headers);
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& body() const { return body_; }
  [[nodiscard]] const secure_http::Headers& headers() const { return headers_; }

 private:
  int status_;
  std::string body_;
  secure_http::Headers headers_;
};
class APIConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- settings the clients read ------------------------------------------

// What the clients need of the settings store: the engine's settings store
// (config_store) wherever a function is left empty; tests install their own.
struct SettingsServices {
  // The effective provider configuration (LLMConfig); errors reach the caller.
  std::function<Json()> get_active_config;
  // The key stored for that exact endpoint, else empty.
  std::function<std::string(const std::string& base_url)> stored_key_for;
  // A saved provider profile by id; null when none.
  std::function<Json(const std::string& id)> get_llm_provider;
  // The key stored for that profile, only for its own endpoint; else empty.
  std::function<std::string(const std::string& base_url, const std::string& profile_id)> stored_key_for_profile;
  // The provider a cc-switch slot currently follows ({"ok", "base_url",
  // "model", "models", "protocol", "key", "error", "hint"}).
  std::function<Json(const std::string& slot)> follow_resolve;
};
// The services in force (copies; empty functions where none is installed).
[[nodiscard]] SettingsServices settings_services();
void set_settings_services(SettingsServices services);
[[nodiscard]] Json get_active_config();

// True for loopback names and the private LAN ranges (the settings store's rule).
[[nodiscard]] bool is_local_base_url(std::string_view url);
// The built-in provider preset with that id as a record; null when none.
[[nodiscard]] Json provider_preset(const std::string& id);

// ---- shared records and helpers -----------------------------------------

// Usage of one call in four buckets and their sum.
[[nodiscard]] Json normalize_usage(const Json& raw);
// The AssistantMessage of a one-shot OpenAI reply's first message.
[[nodiscard]] Json message_to_dict(const Json& message);
// The stream finish reason as a stop reason ("length" -> "max_tokens", ...).
[[nodiscard]] std::string stop_reason_for(const std::optional<std::string>& finish_reason, bool has_tool_calls);

extern const char* const BAD_TOOL_IDENTITY;  // "上游返回了无效的工具调用（工具名称为空，bad tool identity）"

// Seconds to wait after a failed try (attempt 0 after the first failure),
// honouring a provider's delay up to 10 s, with a ±10 % spread.
[[nodiscard]] double retry_delay_s(int attempt, std::optional<double> retry_after_s = std::nullopt);
// Retry-After of a reply's headers, in seconds; empty when absent or a date.
[[nodiscard]] std::optional<double> retry_after_from_headers(const secure_http::Headers* headers);
// The delay an error text carries ("retry-after=2.5", "Retry-After: 7").
[[nodiscard]] std::optional<double> retry_after_from(std::string_view err);
// " [retry-after=N]" for a known provider delay.
[[nodiscard]] std::string retry_after_suffix(double seconds);

// Waits between tries go through this; tests install one that records.
using Sleeper = std::function<void(double seconds)>;
void set_sleeper(Sleeper sleeper);
void sleep_for(double seconds);

// ---- the client contract ------------------------------------------------

struct ChatOptions {
  std::optional<Json> tools;
  Json tool_choice = "auto";
  double temperature = 0.2;
  std::optional<std::string> model;
  std::optional<bool> reasoning;
  std::optional<std::string> reasoning_effort;
};

// A lazy sequence of stream events; nothing is sent before the first next().
// Dropping it closes the connection.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // The next event ({"type": "content_delta", "text"} or {"type": "message",
  // "message"}); empty at the end. Errors end the sequence.
  [[nodiscard]] virtual std::optional<Json> next() = 0;
};

class ChatClient {
 public:
  virtual ~ChatClient() = default;
  [[nodiscard]] virtual bool configured() const = 0;
  [[nodiscard]] virtual std::string not_configured_message() const = 0;
  [[nodiscard]] virtual Json chat(const Json& messages, const ChatOptions& options = {}) = 0;
  [[nodiscard]] virtual std::unique_ptr<EventStream> chat_stream(const Json& messages,
                                                                 const ChatOptions& options = {}) = 0;
};

// OpenAI-compatible chat completions (hosted providers, relays, keyless local
// model servers).
class LLMClient : public ChatClient {
 public:
  explicit LLMClient(const std::optional<Json>& config = std::nullopt, int max_retries = 3, double timeout = 60.0);
  bool configured() const override { return !api_key.empty() || keyless; }
  std::string not_configured_message() const override;
  Json chat(const Json& messages, const ChatOptions& options = {}) override;
  std::unique_ptr<EventStream> chat_stream(const Json& messages, const ChatOptions& options = {}) override;

  void ensure() const;
  [[nodiscard]] Json build_kwargs(const Json& messages, const ChatOptions& options) const;
  [[nodiscard]] bool uses_thinking_wire() const;
  // One POST of the request fields through the transport, with its own
  // retries; throws APIStatusError / APIConnectionError.
  [[nodiscard]] std::unique_ptr<secure_http::Response> create(const Json& kwargs) const;

  std::string provider, model, base_url, api_key, source, follow_error, follow_hint;
  bool keyless = false;
  bool no_proxy = false;
  int max_retries = 3;
  double timeout = 60.0;
};

// The Anthropic Messages protocol.
class AnthropicMessagesClient : public ChatClient {
 public:
  explicit AnthropicMessagesClient(const std::optional<Json>& config = std::nullopt, int max_retries = 3,
                                   double timeout = 60.0);
  bool configured() const override { return !api_key.empty() || keyless; }
  std::string not_configured_message() const override;
  Json chat(const Json& messages, const ChatOptions& options = {}) override;
  std::unique_ptr<EventStream> chat_stream(const Json& messages, const ChatOptions& options = {}) override;

  [[nodiscard]] LLMNotConfiguredError not_configured_error() const;
  [[nodiscard]] secure_http::Headers headers() const;
  [[nodiscard]] Json build_payload(const Json& messages, const std::optional<Json>& tools, const Json& tool_choice,
                                   double temperature, const std::optional<std::string>& model) const;
  [[nodiscard]] static Json to_anthropic_part(const Json& part);
  [[nodiscard]] static Json prune_orphan_tool_blocks(const Json& messages);
  [[nodiscard]] Json request(const Json& payload) const;
  [[nodiscard]] std::unique_ptr<secure_http::Response> open_stream(const Json& payload) const;
  [[nodiscard]] static std::string extract_text(const Json& content);
  [[nodiscard]] static Json extract_tool_calls(const Json& content);

  std::string model, base_url, api_key, follow_error, follow_hint, endpoint;
  bool keyless = false;
  bool no_proxy = false;
  int max_retries = 3;
  double timeout = 60.0;
};

// The account server's model proxy (cloud engine mode).
class CloudLLMClient : public ChatClient {
 public:
  explicit CloudLLMClient(std::string auth_token, const std::optional<std::string>& auth_base = std::nullopt,
                          std::string task_id = {});
  bool configured() const override { return !auth_token.empty(); }
  std::string not_configured_message() const override;
  Json chat(const Json& messages, const ChatOptions& options = {}) override;
  std::unique_ptr<EventStream> chat_stream(const Json& messages, const ChatOptions& options = {}) override;
  // The account server's statistics of one task; empty on any failure.
  [[nodiscard]] std::optional<Json> get_task_stats(const std::string& task_id) const;

  [[nodiscard]] static Json prune_orphan_tool_messages(const Json& messages);
  [[nodiscard]] Json build_payload(const Json& messages, const ChatOptions& options) const;
  [[nodiscard]] secure_http::Headers headers() const;

  std::string auth_token, task_id, auth_base;
};

// Retry markers and error texts shared by the cloud and Anthropic clients.
extern const std::vector<std::string> TERMINAL_429_MARKERS;
[[nodiscard]] bool is_cloud_retryable(std::string_view error_text);
// "HTTP <code>: <detail or reason>" for status errors, else the error's text.
[[nodiscard]] std::string http_error_text(const std::exception& error);

// The account server's base address when none is given: VORNEL_AUTH_BASE,
// else the build's default.
[[nodiscard]] std::string default_auth_base();

// ---- client selection ----------------------------------------------------

// The process-wide default client of the active profile, rebuilt on refresh;
// holders of an older one keep it.
[[nodiscard]] std::shared_ptr<ChatClient> get_client(bool refresh = false);
[[nodiscard]] std::shared_ptr<ChatClient> get_client_for_mode(const std::string& engine_mode = "local",
                                                              const std::string& auth_token = {},
                                                              bool refresh = false, const std::string& task_id = {});

// ---- model lists ---------------------------------------------------------

[[nodiscard]] Json fetch_models_for(const Json& cfg);
[[nodiscard]] std::vector<std::string> models_url_candidates(std::string_view base_url);
[[nodiscard]] Json fetch_models_once(const std::string& url, const std::string& api_key);

}  // namespace vornel::llm_client
