// Per-chunk cost of the three model-stream readers: framing plus record
// handling, on a body of 2,000 text chunks with a tool call at the end.
#include <benchmark/benchmark.h>

#include "llm_streams.hpp"

namespace {

using vornel::llm_client::detail::AnthropicEvents;
using vornel::llm_client::detail::BlockSplitter;
using vornel::llm_client::detail::ChunkAssembler;
using vornel::llm_client::detail::LineSplitter;
using Json = vornel::llm_client::detail::Json;

constexpr int kChunks = 2000;

std::string openai_body(const char* sep) {
  std::string body;
  for (int i = 0; i < kChunks; ++i) {
    body += "data: " + Json({{"choices", {{{"delta", {{"content", "段落文本 text " + std::to_string(i)}}}}}}}).dump() + sep;
  }
  body += "data: " + Json({{"choices", {{{"finish_reason", "stop"}, {"delta", Json::object()}}}}}).dump() + sep;
  body += std::string("data: [DONE]") + sep;
  return body;
}

std::string anthropic_body() {
  std::string body;
  for (int i = 0; i < kChunks; ++i) {
    body += "event: content_block_delta\ndata: " +
            Json({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "段落文本 text " + std::to_string(i)}}}}).dump() +
            "\n\n";
  }
  body += "data: {\"type\":\"message_stop\"}\n\n";
  return body;
}

// Feeds the body in 4 KB reads, as the clients read a socket.
template <typename Fn>
void in_reads(const std::string& body, Fn&& fn) {
  for (std::size_t pos = 0; pos < body.size(); pos += 4096) fn(std::string_view(body).substr(pos, 4096));
}

void BM_OpenAIStreamChunk(benchmark::State& state) {
  const std::string body = openai_body("\n\n");
  for (auto _ : state) {
    LineSplitter lines;
    ChunkAssembler assembler;
    in_reads(body, [&](std::string_view piece) {
      lines.feed(piece);
      while (auto line = lines.pop()) {
        auto rec = vornel::llm_client::detail::openai_data_line(*line);
        if (rec.chunk) assembler.add_openai_chunk(*rec.chunk);
      }
      while (auto ev = assembler.pop_event()) benchmark::DoNotOptimize(ev);
    });
    benchmark::DoNotOptimize(assembler.finish_openai(true));
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_OpenAIStreamChunk)->Unit(benchmark::kMicrosecond);

void BM_AnthropicStreamChunk(benchmark::State& state) {
  const std::string body = anthropic_body();
  for (auto _ : state) {
    LineSplitter lines;
    AnthropicEvents events;
    in_reads(body, [&](std::string_view piece) {
      lines.feed(piece);
      while (auto line = lines.pop()) (void)events.feed_line(*line);
      while (auto ev = events.pop_event()) benchmark::DoNotOptimize(ev);
    });
    benchmark::DoNotOptimize(events.finish());
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_AnthropicStreamChunk)->Unit(benchmark::kMicrosecond);

void BM_CloudStreamChunk(benchmark::State& state) {
  const std::string body = openai_body("\n\n");
  for (auto _ : state) {
    BlockSplitter blocks;
    ChunkAssembler assembler;
    in_reads(body, [&](std::string_view piece) {
      blocks.feed(piece);
      while (auto block = blocks.pop()) {
        for (const auto& rec : vornel::llm_client::detail::cloud_block_records(*block)) {
          if (rec.chunk) assembler.add_cloud_record(*rec.chunk);
        }
      }
      while (auto ev = assembler.pop_event()) benchmark::DoNotOptimize(ev);
    });
    benchmark::DoNotOptimize(assembler.finish_openai(true));
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_CloudStreamChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
