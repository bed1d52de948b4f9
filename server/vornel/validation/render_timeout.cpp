#include "vornel/validation/render_timeout.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "base/text.hpp"
#include "vornel/validation/proc_track.hpp"

namespace vornel::validation::render_timeout {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

std::optional<int> guard_timeout() {
  const char* raw = std::getenv("VORNEL_RENDER_TIMEOUT");
  std::string v = base::text::strip(raw ? raw : "");
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int n = std::stoi(v);
  if (n <= 0) return std::nullopt;
  return n;
}

OJson render_if_guarded(const fs::path& docx_path, const std::optional<renderers::RenderCallback>& callback) {
  if (auto t = guard_timeout()) return render_with_timeout(docx_path, *t);
  auto cb = callback ? callback : renderers::build_word_render_callback();
  if (!cb) throw renderers::RendererUnavailableError("Word 不可用（未安装或已跳过）");
  return (*cb)(docx_path.string());
}

std::vector<std::string> child_command() {
  const char* configured = std::getenv("VORNEL_RENDER_CHILD");
  if (configured && *configured) return {configured};
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return {(self.parent_path() / "vornel-render-child").string()};
}

namespace {

// Ends windowless Word instances the killed child was driving, under the
// Word lock so a render that holds it is never touched; failures ignored.
void kill_word_children() {
  try {
    renderers::WordComGuard guard(15 + 120);
    renderers::cleanup_orphan_word();
  } catch (...) {
  }
}

}  // namespace

OJson render_with_timeout(const fs::path& docx_path, int timeout_s, const std::optional<std::vector<std::string>>& child) {
  std::vector<std::string> cmd = child ? *child : child_command();
  cmd.push_back(docx_path.string());
  auto proc = proc_track::popen(cmd, {.pipe_stdout = true, .pipe_stderr = true});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  if (!proc.communicate(deadline)) {
    proc_track::kill_tree(proc.pid());
    try {
      proc.communicate(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    } catch (...) {
    }
    kill_word_children();
    throw RenderTimeoutError("渲染超时 " + std::to_string(timeout_s) + "s：" + docx_path.filename().string() +
                             "（已终止进程并清理 Word）");
  }
  std::string out = base::text::decode_utf8_lossy(proc.out());
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("__RESULT__", 0) == 0) return OJson::parse(line.substr(10));
    if (line.rfind("__ERROR__", 0) == 0) throw std::runtime_error(line.substr(9));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string err = base::text::decode_utf8_lossy(proc.err());
  auto cps = base::text::cp_len(err);
  std::string tail = cps > 300 ? base::text::cp_slice(err, static_cast<long long>(cps) - 300) : err;
  throw std::runtime_error("渲染子进程无结果：rc=" + std::to_string(proc.returncode().value_or(-1)) + " err=" + tail);
}

int render_child_main(const std::string& docx_path) {
  try {
    auto cb = renderers::build_word_render_callback();
    if (!cb) throw renderers::RendererUnavailableError("Word 不可用（未安装或已跳过）");
    OJson record = (*cb)(docx_path);
    std::cout << "__RESULT__" << base::json::dumps(record) << std::endl;
  } catch (const std::exception& e) {
    std::cout << "__ERROR__" << renderers::kind_detail(e) << std::endl;
  }
  return 0;
}

}  // namespace vornel::validation::render_timeout
