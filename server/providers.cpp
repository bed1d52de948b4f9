#include "providers.hpp"

namespace providers {

const std::vector<Preset>& PROVIDERS() {
  static const std::vector<Preset> table = {
      {"deepseek", "DeepSeek", "https://api.deepseek.com/v1", "deepseek-flash", std::nullopt, true, "cn",
       std::nullopt, "默认厂商。使用你自己的 API Key。"},
      {"moonshot", "Kimi (Moonshot)", "https://api.moonshot.cn/v1", "moonshot-v1-8k", std::nullopt, true, "cn",
       std::nullopt, "月之暗面 Kimi，长上下文。"},
      {"zhipu", "智谱 GLM", "https://open.bigmodel.cn/api/paas/v4", "glm-4-flash", std::nullopt, true, "cn",
       std::nullopt, "智谱 AI，GLM-4 系列。"},
      {"qwen", "通义千问 (Qwen)", "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-plus", std::nullopt,
       true, "cn", std::nullopt, "阿里云百炼 DashScope 兼容模式。"},
      {"minimax", "MiniMax", "https://api.minimax.chat/v1", "abab6.5s-chat", std::nullopt, true, "cn",
       std::nullopt, "MiniMax abab 系列。"},
      {"openai", "OpenAI", "https://api.openai.com/v1", "gpt-4o-mini", std::nullopt, true, "global", std::nullopt,
       "OpenAI 官方。"},
      {"xai", "xAI (Grok)", "https://api.x.ai/v1", "grok-2-latest", std::nullopt, true, "global", std::nullopt,
       "xAI Grok，OpenAI 兼容。"},
      {"groq", "Groq", "https://api.groq.com/openai/v1", "llama-3.3-70b-versatile", std::nullopt, true, "global",
       std::nullopt, "Groq 极速推理，开源模型。"},
      {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "anthropic/claude-3.5-sonnet", std::nullopt,
       true, "aggregator", true,
       "一个 key 通吃 Claude / Gemini / GPT 等，base_url 统一，后端零适配。海外用户推荐。"},
      {"anthropic", "Claude (Anthropic)", "https://api.anthropic.com", "claude-sonnet-4-5",
       std::string("anthropic_messages"), false, "global", true,
       "Claude 原生 API（/v1/messages + x-api-key）。Claude 官方无模型列表端点，模型名需手动填写。"},
      {"custom", "自定义中转站", "", "", std::nullopt, true, "custom", std::nullopt,
       "自己填 base_url + api_key + 模型名。支持 OpenAI 兼容（chat/completions）或 Anthropic 兼容（/v1/messages）中转站。"},
  };
  return table;
}

const Preset* get_provider(std::string_view provider_id) {
  for (const auto& p : PROVIDERS()) {
    if (p.id == provider_id) return &p;
  }
  return nullptr;
}

nlohmann::ordered_json public_providers() {
  auto out = nlohmann::ordered_json::array();
  for (const auto& p : PROVIDERS()) {
    nlohmann::ordered_json r;
    r["id"] = p.id;
    r["name"] = p.name;
    r["base_url"] = p.base_url;
    r["default_model"] = p.default_model;
    r["api_mode"] = p.api_mode.value_or("chat_completions");
    r["openai_compatible"] = p.openai_compatible;
    r["region"] = p.region;
    r["recommended_overseas"] = p.recommended_overseas.value_or(false);
    r["note"] = p.note;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace providers
