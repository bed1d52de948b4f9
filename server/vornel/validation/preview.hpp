// Page previews: one PNG per page of a document, kept in a cache folder per
// document content, rendered once however many requests ask at the same
// time. Pages come from a PDF (a .pdf document itself, a Word render PDF of
// the same content, or a LibreOffice render through the render chain)
// rasterised by the PDF layer, or from the office previewer page by page.
//
// Cache layout (the page-image route relies on it): <root>/<key>/page_<n>.png
// and <root>/<key>/manifest.json {"page_count", "renderer", "source_sha1"},
// where key is the first 16 hex digits of the document's SHA-1. An entry is
// built in a temporary folder beside it and renamed into place, manifest
// written last. The default root is private to the user (mode 0700) and
// pruned by age and size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace vornel::validation::preview {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// Screenshots the previewer takes at most, beyond the first.
inline constexpr int MAX_PAGES = 500;
// Entries older than this many days are removed when a new entry is written.
inline constexpr int CACHE_MAX_AGE_DAYS = 14;
// The default root is trimmed, oldest entries first, to this many bytes.
inline constexpr std::uintmax_t CACHE_MAX_BYTES = 2ull << 30;

// The previewer program: VORNEL_OFFICECLI when it names an existing path,
// else officecli on PATH; none otherwise.
[[nodiscard]] std::optional<fs::path> officecli_bin();
[[nodiscard]] bool officecli_available();
// Page images by the previewer, page_1.png to page_N.png in `out_dir`; the
// end is found where a page repeats page 1 byte for byte. Returns N. Throws
// std::runtime_error "officecli 未渲染出任何页面" or the runner's errors,
// after removing every page image it wrote.
int render_pages_officecli(const fs::path& docx_path, const fs::path& out_dir, int timeout = 300);

// SHA-1 of a file's bytes, 40 hex digits.
[[nodiscard]] std::string sha1_file(const fs::path& path);
// VORNEL_PREVIEW_CACHE_DIR when set and not empty, else
// "vornel-preview-cache-<uid>" in the temporary folder.
[[nodiscard]] fs::path default_cache_root();
// The lock of one cache key; the same key gives the same lock.
[[nodiscard]] std::mutex& preview_key_lock(const std::string& key);

// Page images of `docx_path` (.docx, .doc or .pdf):
// {cache_key, out_dir, page_count, pages, renderer}. A complete entry for
// the same content is reused. Throws std::runtime_error "文档不存在: <path>"
// or "无可用页面渲染器（LibreOffice 已禁用）" when nothing can render, and the
// last renderer's failure otherwise.
[[nodiscard]] OJson render_pages_cached(const fs::path& docx_path, const std::optional<fs::path>& out_dir = std::nullopt,
                                        int timeout = 300);

// The file beside a Word render PDF that records the SHA-1 of the document
// it was rendered from; the PDF is reused only when it matches.
[[nodiscard]] fs::path render_pdf_stamp(const fs::path& pdf_path);

}  // namespace vornel::validation::preview
