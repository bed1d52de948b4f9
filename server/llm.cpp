#include "llm.hpp"

namespace vornel::llm {

llm_client::Json chat(const llm_client::Json& messages) {
  using Json = llm_client::Json;
  auto client = llm_client::get_client();
  Json reply = Json::object();
  if (!client->configured()) {
    reply["reply"] = client->not_configured_message();
    reply["tool_calls"] = nullptr;
    return reply;
  }
  Json last = Json::array();
  if (messages.is_array()) {
    const std::size_t from = messages.size() > 10 ? messages.size() - 10 : 0;
    for (std::size_t i = from; i < messages.size(); ++i) last.push_back(messages[i]);
  }
  llm_client::ChatOptions options;
  options.temperature = 0.3;
  try {
    const Json answer = client->chat(last, options);
    reply["reply"] = answer.contains("content") ? answer["content"] : Json("");
  } catch (const std::exception& e) {
    reply["reply"] = std::string("LLM 调用失败: ") + e.what();
  }
  reply["tool_calls"] = nullptr;
  return reply;
}

}  // namespace vornel::llm
