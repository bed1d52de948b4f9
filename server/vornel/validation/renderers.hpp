// Word's side of the render chain and the page analysis of rendered PDFs.
// Word is reached only through PowerShell scripts under one automation lock;
// on a machine without Word (Linux) every Word entry answers "unavailable"
// through its own switch, and the chain falls through to LibreOffice. The
// parsers of the scripts' output lines stay, so any stand-in that prints the
// same lines is read by the same code.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "vornel/validation/proc_track.hpp"

namespace vornel::validation::renderers {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// Word (or the renderer asked for) is not usable here: not installed, not
// this platform, switched off. Not a problem of the document.
class RendererUnavailableError : public std::exception {
 public:
  explicit RendererUnavailableError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
// The renderer is usable but failed on this document, or its lock could not
// be had in time. A hard failure, not a downgrade.
class RenderFailedError : public std::exception {
 public:
  explicit RenderFailedError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
// A script ended with a status other than 0 and printed no "OK"; the message
// is at most 300 characters.
class ScriptRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The type name a message quotes for an error ("RenderFailedError",
// "ProcessTimeoutError", "RuntimeError" for a plain runtime error, ...).
[[nodiscard]] std::string error_kind(const std::exception& e);
// "{kind}: {message}".
[[nodiscard]] std::string kind_detail(const std::exception& e);

// ===================================================================
// Word automation lock
// ===================================================================

// The cross-process lock file: "vornel-word-com.lock" in $XDG_RUNTIME_DIR
// when set, else in the system temporary folder.
[[nodiscard]] fs::path word_lock_file();

// Holds Word automation for one scope: the process-wide re-entrant lock
// first, then an exclusive flock on the lock file, each waited for at most
// `timeout` seconds (the file lock polled every 0.25 s). Throws
// RenderFailedError "Word 渲染排队超时（进程内有未结束的渲染）" or
// "Word 渲染等待跨进程锁超时"; nothing is held after a throw. Never nest it.
class WordComGuard {
 public:
  explicit WordComGuard(double timeout = 900.0);
  ~WordComGuard();
  WordComGuard(const WordComGuard&) = delete;
  WordComGuard& operator=(const WordComGuard&) = delete;

 private:
  int fd_ = -1;
};

// ===================================================================
// PowerShell runner and Word output parsing
// ===================================================================

// Runs one PowerShell script text under the Word lock (wait timeout + 120 s)
// with an orphan clean-up before and after; returns standard output decoded
// as UTF-8 (bad bytes as U+FFFD). Throws ScriptRunError, ProcessTimeoutError,
// RenderFailedError from the lock, std::system_error when powershell cannot
// be started.
[[nodiscard]] std::string run_powershell(std::string_view script, double timeout);
// Ends windowless Word processes an interrupted script left behind; never throws.
void cleanup_orphan_word();
// Hands the job system's hook to the child-process tracker.
void set_process_hook(proc_track::ProcessHook fn);
// {"sections": the last parsable "SECTIONS:" value, else `fallback`}.
[[nodiscard]] OJson extract_word_info(std::string_view ps_out, std::optional<long long> fallback = std::nullopt);
// Bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_replace(std::string_view bytes);
// Single quotes doubled, for a path inside a single-quoted PowerShell literal.
[[nodiscard]] std::string ps_quote(std::string_view text);

// ===================================================================
// Availability and the render callback
// ===================================================================

// The Word render callback: a product path in, the render record out.
using RenderCallback = std::function<OJson(const std::string& docx_path)>;

// Whether Word automation works here. False at once when
// VORNEL_SKIP_WORD_RENDER is "1"; otherwise cached for 120 s. Never throws.
[[nodiscard]] bool word_render_available();
// Forgets the cached answer (tests).
void reset_availability_cache();
// render_with_word when Word is usable; empty otherwise.
[[nodiscard]] std::optional<RenderCallback> build_word_render_callback();

// Where a document's Word render PDF lives: beside it as "<stem>.render.pdf",
// or, when that path has 250 characters or more, "<tag>.render.pdf" in
// vornel-render of the temporary folder (tag: first 10 hex digits of the
// SHA-1 of the resolved path), which is created.
[[nodiscard]] fs::path render_pdf_path(const fs::path& docx_path);

// The render record {pages, bbox_overflow, sections, renderer "word",
// pdf_path} of a Word export. Throws RenderFailedError (missing document,
// time-out, script failure, no PDF) or RendererUnavailableError.
[[nodiscard]] OJson render_with_word(const fs::path& docx_path, int timeout = 300);
// Word's page count of a document (LibreOffice's, blank pages included,
// where PowerShell is absent). Same failures.
[[nodiscard]] long long count_doc_pages(const fs::path& docx_path, int timeout = 120);
// Bookmark name -> page text of every PAGEREF field after Word's print
// pagination; Word saves the document. Same failures.
[[nodiscard]] OJson collect_pageref_results(const fs::path& docx_path, int timeout = 180);
// The PAGEREF map of the collection script's output lines.
[[nodiscard]] OJson parse_pageref_output(std::string_view out);

// ===================================================================
// Page probes
// ===================================================================

// {bookmarks, toc_bookmarks, toc_bookmarks_adj, adjusted_bookmarks, pages}:
// from Word where PowerShell exists, else from LibreOffice's layout
// (lo_probe_bookmark_pages). Throws RendererUnavailableError
// "powershell 不可用" when neither is there, or "Word 书签页码探测失败".
[[nodiscard]] OJson probe_bookmark_pages(const fs::path& docx_path, int timeout = 300);
// The same facts from LibreOffice: a script run by LibreOffice's Python over
// UNO opens a copy of the document in a private profile and prints Word's
// line format ("BM <name> page=<physical> adj=<displayed>", "PAGES=", "OK").
// Physical pages are counted as LibreOffice lays the document out,
// automatically inserted blank pages (an odd-page section start after an odd
// page) included, as in its PDF export. Throws RendererUnavailableError
// without LibreOffice or its Python, RenderFailedError when the script fails.
[[nodiscard]] OJson lo_probe_bookmark_pages(const fs::path& docx_path, int timeout = 300);
// Table facts from LibreOffice's layout in the table probes' line formats:
// top-level tables in document order, pages and positions (points) at the
// end of the first and last cell, or of the first cell of each row.
[[nodiscard]] OJson lo_probe_table_pages(const fs::path& docx_path, int timeout = 300);
[[nodiscard]] OJson lo_probe_table_row_pages(const fs::path& docx_path, int timeout = 300);
[[nodiscard]] OJson parse_bookmark_output(std::string_view out);
// {tables: [{index, row_pages}], pages}; from LibreOffice without PowerShell.
[[nodiscard]] OJson probe_table_row_pages(const fs::path& docx_path, int timeout = 300);
[[nodiscard]] OJson parse_table_row_output(std::string_view out);
// {tables: [{index, cells, first_page, last_page, v_first, v_last}], pages};
// from LibreOffice without PowerShell. Throws RendererUnavailableError "powershell 不可用" or "Word 表格分页探测失败".
[[nodiscard]] OJson probe_table_pages(const fs::path& docx_path, int timeout = 300);
[[nodiscard]] OJson parse_table_pages_output(std::string_view out);

// ===================================================================
// Rendered PDF analysis
// ===================================================================

// {pages, bbox_overflow}: images more than 1 pt outside the page, text lines
// more than 6 pt past its right or bottom edge; page by page, images first.
// PDF layer failures pass through.
[[nodiscard]] OJson analyze_pdf(const fs::path& pdf_path);

// ===================================================================
// Table pagination pass (after a Word render)
// ===================================================================

// What the pass needs of Word and of the table actions.
struct TablePaginationServices {
  std::function<OJson(const std::string&)> probe;  // probe_table_pages
  // Form flags of every table element below the body, in document order.
  std::function<std::vector<bool>(const std::string&)> form_flags;
  // keep_table_together(path, {table_index, force_keep true}) -> result.
  std::function<OJson(const std::string&, int)> keep_together;
};
// The services of a machine with Word: the table probe; the table actions
// are not built yet, so form flags are all false and keep-together raises.
[[nodiscard]] TablePaginationServices default_table_pagination_services();
// {checked, tables, corrected, after[, pages]}; every failure becomes a
// warning in `warnings` except one while reading the form flags.
[[nodiscard]] OJson table_pagination_pass(const std::string& product_path, std::vector<std::string>& warnings,
                                          const TablePaginationServices& services);

}  // namespace vornel::validation::renderers
