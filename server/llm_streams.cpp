#include "llm_streams.hpp"

#include "base/json.hpp"
#include "base/py.hpp"
#include "base/text.hpp"
#include "llm_client.hpp"

namespace vornel::llm_client::detail {

namespace {

const char* const kStreamClosed = "上游连接中断：响应流提前结束（stream closed before finish）";

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return base::py::str(*it);
}

const Json& object_or_empty(const Json& obj, const char* key) {
  static const Json empty = Json::object();
  if (!obj.is_object()) return empty;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return empty;
  return *it;
}

std::int64_t index_of(const Json& obj) {
  auto it = obj.is_object() ? obj.find("index") : obj.end();
  if (it == obj.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

// "HTTP <code>: 上游流式错误 <type>: <message>" for an error inside a stream.
[[noreturn]] void raise_stream_error(const Json& error) {
  std::string type = text_of(error, "type");
  if (type.empty()) type = "error";
  int code = 400;
  if (type == "overloaded_error") code = 529;
  else if (type == "rate_limit_error") code = 429;
  else if (type == "api_error") code = 500;
  const std::string msg = base::text::cp_prefix(text_of(error, "message"), 200);
  throw LLMCallError("HTTP " + std::to_string(code) + ": 上游流式错误 " + type + ": " + msg);
}

}  // namespace

// ---- framing ----------------------------------------------------------------

void LineSplitter::feed(std::string_view bytes) {
  if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

void LineSplitter::finish() { finished_ = true; }

std::optional<std::string> LineSplitter::pop() {
  const auto end = buffer_.find_first_of("\r\n", pos_);
  if (end == std::string::npos) {
    if (finished_ && pos_ < buffer_.size()) {
      std::string line = buffer_.substr(pos_);
      pos_ = buffer_.size();
      return line;
    }
    return std::nullopt;
  }
  // A CR at the very end may be the first half of CR LF: wait for the next byte.
  if (buffer_[end] == '\r' && end + 1 == buffer_.size() && !finished_) return std::nullopt;
  std::string line = buffer_.substr(pos_, end - pos_);
  pos_ = end + 1;
  if (buffer_[end] == '\r' && pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
  return line;
}

void BlockSplitter::feed(std::string_view bytes) { buffer_.append(bytes); }

std::optional<std::string> BlockSplitter::pop() {
  const auto lf = buffer_.find("\n\n");
  const auto crlf = buffer_.find("\n\r\n");
  std::size_t cut = std::string::npos, skip = 0;
  if (lf != std::string::npos && (crlf == std::string::npos || lf <= crlf)) {
    cut = lf;
    skip = 2;
  } else if (crlf != std::string::npos) {
    cut = crlf;
    skip = 3;
  }
  if (cut == std::string::npos) return std::nullopt;
  std::string block = buffer_.substr(0, cut);
  buffer_.erase(0, cut + skip);
  return block;
}

StreamRecord openai_data_line(std::string_view line) {
  StreamRecord out;
  if (line.substr(0, 5) != "data:") return out;
  std::string_view value = line.substr(5);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (value.substr(0, 6) == "[DONE]") {
    out.done = true;
    return out;
  }
  auto parsed = base::json::try_parse(value);
  if (!parsed || !parsed->is_object()) return out;
  auto err = parsed->find("error");
  if (err != parsed->end() && !err->is_null()) {
    if (err->is_object()) raise_stream_error(*err);
    raise_stream_error(Json{{"message", base::py::str(*err)}});
  }
  out.chunk = std::move(*parsed);
  return out;
}

std::vector<StreamRecord> cloud_block_records(std::string_view block) {
  std::vector<StreamRecord> out;
  std::size_t start = 0;
  while (start <= block.size()) {
    auto end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 6) != "data: ") continue;
    const std::string_view raw = line.substr(6);
    StreamRecord record;
    if (base::text::strip(raw) == "[DONE]") {
      record.done = true;
      out.push_back(std::move(record));
      continue;
    }
    auto parsed = base::json::try_parse(raw);
    if (!parsed) continue;
    if (!parsed->is_object()) throw LLMCallError("proxy stream record is not a JSON object");
    record.chunk = std::move(*parsed);
    out.push_back(std::move(record));
  }
  return out;
}

// ---- OpenAI-style chunks ----------------------------------------------------

void ChunkAssembler::add_delta(const Json& delta) {
  const std::string content = text_of(delta, "content");
  if (!content.empty()) {
    content_.push_back(content);
    events_.push_back(Json{{"type", "content_delta"}, {"text", content}});
  }
  auto calls = delta.find("tool_calls");
  if (calls == delta.end() || !calls->is_array()) return;
  for (const auto& fragment : *calls) {
    Slot& slot = slots_[index_of(fragment)];
    const std::string id = text_of(fragment, "id");
    if (!id.empty()) slot.id = id;
    if (!fragment.is_object() || !fragment.contains("function") || fragment["function"].is_null()) continue;
    const Json& fn = fragment["function"];
    if (!fn.is_object()) throw LLMCallError("stream tool call function is not an object");
    const std::string name = text_of(fn, "name");
    if (!name.empty() && slot.name.empty()) slot.name = name;
    slot.arguments += text_of(fn, "arguments");
  }
}

void ChunkAssembler::add_openai_chunk(const Json& chunk) {
  if (chunk.contains("usage") && !chunk["usage"].is_null()) {
    usage_ = chunk["usage"].is_object() ? chunk["usage"] : Json::object();
  }
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return;
  const Json& first = (*choices)[0];
  const std::string finish = text_of(first, "finish_reason");
  if (!finish.empty()) finish_reason_ = finish;
  if (!first.is_object() || !first.contains("delta") || first["delta"].is_null()) return;
  add_delta(first["delta"]);
}

void ChunkAssembler::add_cloud_record(const Json& record) {
  auto err = record.find("error");
  if (err != record.end() && base::py::truthy(*err)) {
    if (err->is_object()) raise_stream_error(*err);
    raise_stream_error(Json{{"message", base::py::str(*err)}});
  }
  auto choices = record.find("choices");
  if (choices == record.end() || !choices->is_array() || choices->empty()) return;
  const Json& first = (*choices)[0];
  if (!first.is_object()) throw LLMCallError("proxy stream choice is not an object");
  const std::string finish = text_of(first, "finish_reason");
  if (!finish.empty()) finish_reason_ = finish;
  if (record.contains("usage") && base::py::truthy(record["usage"])) usage_ = record["usage"];
  const Json& delta = object_or_empty(first, "delta");
  if (!delta.is_object()) throw LLMCallError("proxy stream delta is not an object");
  add_delta(delta);
}

std::optional<Json> ChunkAssembler::pop_event() {
  if (events_.empty()) return std::nullopt;
  Json ev = std::move(events_.front());
  events_.pop_front();
  return ev;
}

Json ChunkAssembler::finish_openai(bool saw_done) {
  if (!saw_done && !finish_reason_) throw LLMCallError(kStreamClosed);
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = base::text::join(content_, "");
  if (!slots_.empty()) {
    Json calls = Json::array();
    for (const auto& [index, slot] : slots_) {
      if (base::text::strip(slot.name).empty()) throw LLMCallError(BAD_TOOL_IDENTITY);
      calls.push_back({{"id", slot.id && !slot.id->empty() ? *slot.id : "call_" + std::to_string(index)},
                       {"type", "function"},
                       {"function", {{"name", slot.name}, {"arguments", slot.arguments.empty() ? "{}" : slot.arguments}}}});
    }
    message["tool_calls"] = std::move(calls);
  }
  message["stop_reason"] = stop_reason_for(finish_reason_, message.contains("tool_calls"));
  message["usage"] = normalize_usage(usage_);
  return Json{{"type", "message"}, {"message", std::move(message)}};
}

// ---- Anthropic events -------------------------------------------------------

void AnthropicEvents::finish_slot(std::int64_t index) {
  auto it = tool_acc_.find(index);
  if (it == tool_acc_.end()) return;
  Slot slot = std::move(it->second);
  tool_acc_.erase(it);
  const std::string trimmed = base::text::strip(slot.json);
  if (!trimmed.empty()) {
    auto parsed = base::json::try_parse(trimmed);
    if (parsed && parsed->is_object()) slot.block["input"] = std::move(*parsed);
  }
  acc_content_.push_back(std::move(slot.block));
}

bool AnthropicEvents::feed_line(std::string_view line) {
  if (line.empty() || line.substr(0, 5) != "data:") return false;
  const std::string raw = base::text::strip(line.substr(5));
  if (raw == "[DONE]") {
    saw_stop_ = true;
    return true;
  }
  auto parsed = base::json::try_parse(raw);
  if (!parsed || !parsed->is_object()) return false;
  const Json& ev = *parsed;
  const std::string type = text_of(ev, "type");
  const std::int64_t index = index_of(ev);
  if (type == "error") raise_stream_error(object_or_empty(ev, "error"));
  if (type == "message_start") {
    const Json& usage = object_or_empty(object_or_empty(ev, "message"), "usage");
    if (usage.is_object()) {
      for (const auto& [k, v] : usage.items()) {
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) usage_[k] = v;
      }
    }
  } else if (type == "content_block_start") {
    const Json& blk = object_or_empty(ev, "content_block");
    const std::string btype = text_of(blk, "type");
    if (btype == "tool_use") {
      std::string id = text_of(blk, "id");
      if (id.empty()) id = "call_" + std::to_string(index);
      Json input = blk.is_object() && blk.contains("input") && blk["input"].is_object() ? blk["input"] : Json::object();
      tool_acc_[index] = Slot{Json{{"type", "tool_use"}, {"id", id}, {"name", text_of(blk, "name")}, {"input", input}}, {}};
    } else if (btype == "text") {
      const std::string t = text_of(blk, "text");
      if (!t.empty()) {
        acc_content_.push_back({{"type", "text"}, {"text", t}});
        events_.push_back({{"type", "content_delta"}, {"text", t}});
      }
    }
  } else if (type == "content_block_delta") {
    const Json& d = object_or_empty(ev, "delta");
    const std::string dtype = text_of(d, "type");
    if (dtype == "text_delta") {
      const std::string t = text_of(d, "text");
      acc_content_.push_back({{"type", "text"}, {"text", t}});
      events_.push_back({{"type", "content_delta"}, {"text", t}});
    } else if (dtype == "input_json_delta") {
      auto it = tool_acc_.find(index);
      if (it != tool_acc_.end()) it->second.json += text_of(d, "partial_json");
    }
  } else if (type == "content_block_stop") {
    finish_slot(index);
  } else if (type == "message_delta") {
    const std::string reason = text_of(object_or_empty(ev, "delta"), "stop_reason");
    if (!reason.empty()) stop_reason_ = reason;
    const Json& usage = object_or_empty(ev, "usage");
    if (usage.is_object()) {
      for (const auto& [k, v] : usage.items()) {
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) usage_[k] = v;
      }
    }
  } else if (type == "message_stop") {
    saw_stop_ = true;
    return true;
  }
  return false;
}

std::optional<Json> AnthropicEvents::pop_event() {
  if (events_.empty()) return std::nullopt;
  Json ev = std::move(events_.front());
  events_.pop_front();
  return ev;
}

Json AnthropicEvents::finish() {
  while (!tool_acc_.empty()) finish_slot(tool_acc_.begin()->first);
  if (!saw_stop_) throw LLMCallError("上游连接中断：响应流提前结束（stream closed before message_stop）");
  Json calls = AnthropicMessagesClient::extract_tool_calls(acc_content_);
  for (const auto& c : calls) {
    const Json& name = c["function"]["name"];
    if (base::text::strip(name.is_string() ? name.get<std::string>() : std::string()).empty()) {
      throw LLMCallError(BAD_TOOL_IDENTITY);
    }
  }
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = AnthropicMessagesClient::extract_text(acc_content_);
  message["tool_calls"] = calls.empty() ? Json(nullptr) : calls;
  message["stop_reason"] = !stop_reason_.empty() ? stop_reason_ : (calls.empty() ? "end_turn" : "tool_use");
  message["usage"] = normalize_usage(usage_);
  return Json{{"type", "message"}, {"message", std::move(message)}};
}

}  // namespace vornel::llm_client::detail
