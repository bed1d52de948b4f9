// Render providers: each way of rendering a produced .docx is registered
// under a name; a resolver picks one from the configuration, the environment
// or the default chain, and one entry runs it and returns a uniform result.
// On this platform the default chain is word_com, officecli, libreoffice,
// ooxml_static, so a machine with LibreOffice really renders.
//
// LibreOffice runs headless, one private profile per run, in a process group
// of its own, on a copy of the document in a private folder (never beside the
// user's file), with the fontconfig aliases the engine ships so Chinese font
// names resolve to metric-compatible faces.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vornel::validation::providers {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// The uniform result of a render provider.
struct RenderResult {
  std::string renderer;
  long long pages = 0;
  long long sections = 0;
  std::optional<OJson> bbox_overflow;  // none: no provider ran or it gave no list
  std::string pdf_path;
  std::string reason;
  std::string image_dir;
};

// (usable, reason); the reason is empty when usable.
using AvailableFn = std::function<std::pair<bool, std::string>()>;
// (document path, time-out in seconds) -> render map.
using RenderFn = std::function<OJson(const std::string& docx_path, int timeout)>;

// Registers or replaces a provider.
void register_provider(const std::string& name, AvailableFn available_fn, RenderFn render_fn);
// Registered names in registration order.
[[nodiscard]] std::vector<std::string> list_providers();
// The explicit setting: config's non-empty "render_provider", else a
// non-empty VORNEL_RENDER_PROVIDER; none otherwise.
[[nodiscard]] std::optional<std::string> config_value(const OJson* config);
// The name of a usable provider, or "none". "none"/"off" give "none";
// "word_preferred"/"auto" try the default chain; any other text names one
// provider (compared exactly).
[[nodiscard]] std::string resolve_provider(std::string_view preference = "word_preferred",
                                           const OJson* config = nullptr);
// Runs the named provider. "none" renders nothing (renderer "none", reason
// "static-only"); an unregistered name throws std::runtime_error
// "render provider not registered: <name>"; the provider's failures pass.
[[nodiscard]] RenderResult render_with_provider(const std::string& provider, const std::string& docx_path,
                                                int timeout = 300);

// The LibreOffice program: soffice, then libreoffice on PATH, then the usual
// installation folders; none when absent.
[[nodiscard]] std::optional<fs::path> find_soffice();
// (true, "") when LibreOffice is found; else (false, "LibreOffice 不可用（soffice 未安装）").
[[nodiscard]] std::pair<bool, std::string> lo_available();

// The fontconfig file the engine ships for rendering: the system
// configuration plus aliases of the Chinese font names Word documents use.
[[nodiscard]] std::string fontconfig_aliases();

// Converts a copy of `docx_path` with LibreOffice to `format` ("pdf" or
// "docx") in `out_dir` and returns the file written. The run gets its own
// profile and work folder (removed afterwards); a time-out kills its process
// group (ProcessTimeoutError), a failed conversion raises ProcessExitError,
// a conversion that leaves no file raises std::runtime_error. Throws
// std::runtime_error "LibreOffice 不可用" without LibreOffice.
[[nodiscard]] fs::path convert_with_libreoffice(const fs::path& docx_path, const fs::path& out_dir, int timeout = 300,
                                                std::string_view format = "pdf");

// The LibreOffice render map {pages, bbox_overflow, renderer "libreoffice",
// pdf_path ""}: the PDF is analysed in a private folder that is removed.
[[nodiscard]] OJson lo_render(const std::string& docx_path, int timeout = 300);
// The static map {renderer "ooxml_static", pages, sections, bbox_overflow [],
// reason "STATIC"}: one page per 40 paragraphs of the main part (at least
// one), the sections as the section locator counts them; 0 and 0 when the
// package cannot be read.
[[nodiscard]] OJson ooxml_static_render(const std::string& docx_path);
// The number of sections of a .docx: paragraph-level section marks plus the
// body's own, none under w:sectPrChange or in an mc:Fallback; at least 1
// for a readable main part, 0 when the package cannot be read.
[[nodiscard]] long long sections_count(const fs::path& docx_path);

}  // namespace vornel::validation::providers
