#include "llm_routes.hpp"

#include "agent_identity.hpp"
#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::llm_routes {

namespace {

namespace text = base::text;

std::string str_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return base::py::truthy(*it) ? base::py::str(*it) : std::string();
}

std::string first_model(const Json& obj) {
  auto it = obj.find("models");
  if (it != obj.end() && it->is_array() && !it->empty() && (*it)[0].is_string()) return (*it)[0].get<std::string>();
  return {};
}

Json error_record(const std::string& error) { return Json{{"error", error}}; }
Json failed(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

}  // namespace

Json follow_draft(const std::string& slot) {
  const auto services = llm_client::settings_services();
  Json r = services.follow_resolve ? services.follow_resolve(slot) : Json::object();
  if (!r.is_object() || !r.value("ok", false)) {
    std::string error = str_of(r, "error");
    if (error.empty()) error = "cc-switch 不可用";
    const std::string hint = str_of(r, "hint");
    return error_record(hint.empty() ? error : error + "（" + hint + "）");
  }
  Json draft = Json::object();
  draft["provider"] = "cc-switch:" + slot;
  draft["base_url"] = str_of(r, "base_url");
  std::string model = str_of(r, "model");
  if (model.empty()) model = first_model(r);
  draft["model"] = model;
  const std::string protocol = str_of(r, "protocol");
  draft["api_mode"] = protocol.empty() ? "chat_completions" : protocol;
  const std::string key = str_of(r, "key");
  draft["api_key"] = key.empty() ? "no-key-local" : key;
  draft["source_key"] = "follow";
  return draft;
}

Json test_follow(const std::string& slot, const std::string& model) {
  Json cfg = follow_draft(slot);
  if (!str_of(cfg, "error").empty()) return failed(str_of(cfg, "error"));
  if (!model.empty()) cfg["model"] = model;
  if (str_of(cfg, "model").empty()) {
    return failed("该槽位没有可用的模型名：请在 cc-switch 里配置默认模型，或在此手动填写");
  }
  return test_llm(cfg);
}

Json profile_draft(const std::string& profile_id) {
  const auto services = llm_client::settings_services();
  Json p = services.get_llm_provider(profile_id);
  if (!p.is_object() || p.empty()) return error_record("供应商不存在");
  if (str_of(p, "source") == "follow") {
    std::string slot = str_of(p, "follow_slot");
    Json d = follow_draft(slot.empty() ? "claude" : slot);
    if (!str_of(d, "error").empty()) return d;
    const std::string own = !str_of(p, "model").empty() ? str_of(p, "model") : first_model(p);
    if (!own.empty()) d["model"] = own;
    return d;
  }
  Json draft = Json::object();
  std::string provider = str_of(p, "provider");
  if (provider.empty()) provider = str_of(p, "id");
  draft["provider"] = provider;
  const std::string base_url = str_of(p, "base_url");
  draft["base_url"] = base_url;
  std::string model = str_of(p, "model");
  if (model.empty()) model = first_model(p);
  draft["model"] = model;
  const std::string protocol = str_of(p, "protocol");
  draft["api_mode"] = protocol.empty() ? "chat_completions" : protocol;
  std::string key = services.stored_key_for_profile(base_url, profile_id);
  const std::string source = str_of(p, "source");
  if (key.empty() && (source == "local" || source == "route" || llm_client::is_local_base_url(base_url))) {
    key = "no-key-local";
  }
  draft["api_key"] = key;
  draft["source_key"] = "config";
  return draft;
}

Json test_llm(const Json& cfg) {
  const auto services = llm_client::settings_services();
  const std::string provider = str_of(cfg, "provider");
  Json prov = llm_client::provider_preset(provider);
  if (!prov.is_object()) prov = Json::object();
  std::string api_mode = str_of(cfg, "api_mode");
  if (api_mode.empty()) api_mode = str_of(prov, "api_mode");
  if (api_mode.empty()) api_mode = "chat_completions";
  Json test = Json::object();
  test["provider"] = provider;
  test["base_url"] = !str_of(cfg, "base_url").empty() ? str_of(cfg, "base_url") : str_of(prov, "base_url");
  test["model"] = !str_of(cfg, "model").empty() ? str_of(cfg, "model") : str_of(prov, "default_model");
  std::string key = text::strip(str_of(cfg, "api_key"));
  if (key.empty()) key = services.stored_key_for(test["base_url"].get<std::string>());
  test["api_key"] = key;
  test["api_mode"] = api_mode;
  test["source_key"] = "config";
  if (key.empty()) return failed("未提供 API key");
  if (test["base_url"].get<std::string>().empty() || test["model"].get<std::string>().empty()) {
    return failed("缺少 base_url 或 model");
  }
  try {
    std::unique_ptr<llm_client::ChatClient> client;
    if (api_mode == "anthropic_messages") client = std::make_unique<llm_client::AnthropicMessagesClient>(test, 1, 20.0);
    else client = std::make_unique<llm_client::LLMClient>(test, 1, 20.0);
    llm_client::ChatOptions options;
    options.temperature = 0;
    const Json answer = client->chat(Json::array({{{"role", "user"}, {"content", "ping"}}}), options);
    Json ok = Json::object();
    ok["ok"] = true;
    ok["model"] = test["model"];
    ok["api_mode"] = api_mode;
    ok["api_mode_name"] = api_mode == "anthropic_messages" ? "Anthropic Messages" : "OpenAI 兼容";
    ok["sample"] = text::cp_prefix(str_of(answer, "content"), 40);
    return ok;
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

Json llm_test(const Json& data) {
  const std::string pid = text::strip(str_of(data, "profile_id"));
  const std::string slot = text::strip(str_of(data, "follow_slot"));
  const bool has_base = !str_of(data, "base_url").empty();
  if (!slot.empty() && pid.empty() && !has_base) return test_follow(slot, text::strip(str_of(data, "model")));
  if (!pid.empty() && !has_base) {
    Json draft = profile_draft(pid);
    if (!str_of(draft, "error").empty()) return failed(str_of(draft, "error"));
    if (!str_of(data, "model").empty()) draft["model"] = text::strip(str_of(data, "model"));
    return test_llm(draft);
  }
  return test_llm(data);
}

Json chat(const Json& messages) {
  auto client = llm_client::get_client();
  Json reply = Json::object();
  reply["reply"] = "";
  reply["tool_calls"] = nullptr;
  if (!client->configured()) {
    reply["reply"] = client->not_configured_message();
    return reply;
  }
  Json request = Json::array();
  request.push_back({{"role", "system"},
                     {"content", std::string(agent_identity::IDENTITY_PROMPT) + "\n\n" +
                                     "当前入口为纯文本对话，没有提供文档处理工具。\n"
                                     "可以说明身份、理解排版需求和回答相关问题；需要实际处理文档时，引导用户在排版对话中提交文件与要求。\n"
                                     "禁止宣称已修改文档、已验证产物或生成下载文件。消息含 [已上传: ...] 时不要重复索要该文件。\n"
                                     "用简洁中文回复，仅在内容需要时使用 Markdown 分段；普通问候不使用标题或功能列表。"}});
  if (!messages.is_array()) throw std::invalid_argument("messages must be a list");
  const std::size_t from = messages.size() > 10 ? messages.size() - 10 : 0;
  for (std::size_t i = from; i < messages.size(); ++i) {
    const Json& m = messages[i];
    if (!m.is_object()) throw std::invalid_argument("a message must be an object");
    if (!m.contains("content") || !base::py::truthy(m["content"])) continue;
    if (!m.contains("role") || !m["role"].is_string()) throw std::invalid_argument("a message has no role");
    std::string role = m["role"].get<std::string>();
    for (std::size_t pos = role.find("agent"); pos != std::string::npos; pos = role.find("agent", pos + 9)) {
      role.replace(pos, 5, "assistant");
    }
    request.push_back({{"role", role}, {"content", m["content"]}});
  }
  llm_client::ChatOptions options;
  options.temperature = 0.3;
  try {
    const Json answer = client->chat(request, options);
    reply["reply"] = answer.contains("content") ? answer["content"] : Json("");
  } catch (const llm_client::LLMNotConfiguredError& e) {
    reply["reply"] = e.what();
  } catch (const std::exception& e) {
    reply["reply"] = std::string("LLM 调用失败: ") + e.what();
  }
  return reply;
}

Json chat_request(const Json& data) {
  Json messages = data.is_object() && data.contains("messages") ? data["messages"] : Json::array();
  return chat(messages);
}

}  // namespace vornel::llm_routes
