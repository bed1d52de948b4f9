// The stream readers of the language-model clients: line and block framing of
// server-sent events, and the three protocols' record handling (OpenAI data
// lines ending in [DONE], Anthropic typed events, the account server's
// blank-line-framed proxy blocks). Part of the llm_client module.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vornel::llm_client::detail {

using Json = nlohmann::ordered_json;

// Splits bytes into lines at CR, LF or CR LF (line ends removed).
class LineSplitter {
 public:
  void feed(std::string_view bytes);
  // The body ended: what is left becomes the last line.
  void finish();
  // The next complete line; empty when none is complete yet.
  [[nodiscard]] std::optional<std::string> pop();

 private:
  std::string buffer_;
  std::size_t pos_ = 0;
  bool finished_ = false;
};

// Cuts bytes into event blocks at each blank line (LF LF, or CR LF CR LF);
// a block no blank line closed is never returned.
class BlockSplitter {
 public:
  void feed(std::string_view bytes);
  [[nodiscard]] std::optional<std::string> pop();

 private:
  std::string buffer_;
};

struct StreamRecord {
  bool done = false;          // the "[DONE]" marker
  std::optional<Json> chunk;  // a parsed record
};

// One line of an OpenAI-compatible stream: "data:" lines carry chunks; an
// error object inside the stream raises.
[[nodiscard]] StreamRecord openai_data_line(std::string_view line);
// The "data: " records of one proxy block, in order; a record that is not a
// JSON object raises, a line that does not parse is skipped.
[[nodiscard]] std::vector<StreamRecord> cloud_block_records(std::string_view block);

// Gathers OpenAI-style chunks into text deltas and one assembled message.
class ChunkAssembler {
 public:
  // A chunk of the OpenAI-compatible stream (usage taken from any chunk).
  void add_openai_chunk(const Json& chunk);
  // A record of the proxy stream (records without choices are ignored, an
  // error record raises).
  void add_cloud_record(const Json& record);
  [[nodiscard]] std::optional<Json> pop_event();
  // The final "message" event. A stream that ended with neither a finish
  // reason nor [DONE] was cut short and raises "stream closed before finish".
  [[nodiscard]] Json finish_openai(bool saw_done);

 private:
  struct Slot {
    std::optional<std::string> id;
    std::string name;
    std::string arguments;
  };
  void add_delta(const Json& delta);

  std::deque<Json> events_;
  std::vector<std::string> content_;
  std::map<std::int64_t, Slot> slots_;
  std::optional<std::string> finish_reason_;
  Json usage_ = Json::object();
};

// Handles Anthropic stream lines and assembles the final message.
class AnthropicEvents {
 public:
  // True when reading stops here (message_stop or [DONE]).
  bool feed_line(std::string_view line);
  [[nodiscard]] std::optional<Json> pop_event();
  // The final "message" event; raises when the stream never stopped properly
  // or a tool call has no name.
  [[nodiscard]] Json finish();

 private:
  struct Slot {
    Json block;
    std::string json;
  };
  void finish_slot(std::int64_t index);

  std::deque<Json> events_;
  Json acc_content_ = Json::array();
  std::map<std::int64_t, Slot> tool_acc_;
  Json usage_ = Json::object();
  bool saw_stop_ = false;
  std::string stop_reason_;
};

}  // namespace vornel::llm_client::detail
