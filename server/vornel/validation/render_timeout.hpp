// A hard bound for a Word render: with VORNEL_RENDER_TIMEOUT set to a whole
// number of seconds, the render runs in a child process whose process group
// is killed when the time runs out (a thread cannot be killed; a hung Word
// can only be ended from outside). Off by default: then a guarded render is
// a plain call of the render callback.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "vornel/validation/renderers.hpp"

namespace vornel::validation::render_timeout {

// The child ran past its time; its process group was killed and orphaned
// Word instances ended. Message "渲染超时 <n>s：<file name>（已终止进程并清理 Word）".
class RenderTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The watchdog's time-out from VORNEL_RENDER_TIMEOUT: set when the trimmed
// value is digits only and above 0; none otherwise.
[[nodiscard]] std::optional<int> guard_timeout();

// The render record of `docx_path`: through render_with_timeout when the
// switch is on (the callback is then not used), else through `callback` or
// the Word render callback; RendererUnavailableError when there is neither.
[[nodiscard]] base::json::OJson render_if_guarded(const std::filesystem::path& docx_path,
                                                  const std::optional<renderers::RenderCallback>& callback = std::nullopt);

// The command that runs the render child: VORNEL_RENDER_CHILD when set,
// else "vornel-render-child" beside the running program.
[[nodiscard]] std::vector<std::string> child_command();

// Runs `child` (default child_command()) with the document path appended
// and reads its marker line: "__RESULT__" and the record as JSON, or
// "__ERROR__" and "<kind>: <message>" (raised as std::runtime_error with that
// text). Throws RenderTimeoutError after `timeout_s`, std::runtime_error
// "渲染子进程无结果：rc=<rc> err=<last 300 characters of stderr>" without a
// marker line, the JSON reader's error for a malformed record.
[[nodiscard]] base::json::OJson render_with_timeout(const std::filesystem::path& docx_path, int timeout_s = 180,
                                                    const std::optional<std::vector<std::string>>& child = std::nullopt);

// The child program's work: renders through the Word callback and prints
// the marker line to standard output. Returns the exit status.
int render_child_main(const std::string& docx_path);

}  // namespace vornel::validation::render_timeout
