#include "vornel/validation/renderers.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/validation/pdf_backend.hpp"
#include "vornel/validation/preview.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::validation::renderers {

namespace {

using Clock = std::chrono::steady_clock;

std::recursive_timed_mutex& word_py_lock() {
  static std::recursive_timed_mutex lock;
  return lock;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// First `n` code points of a UTF-8 text.
std::string head(std::string_view s, std::size_t n) { return base::text::cp_prefix(s, n); }

std::string trim(std::string_view s) { return base::text::strip(s); }

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::optional<long long> to_int(std::string_view s) { return base::py::parse_int(s); }


// Writes a script file into the temporary folder under a unique name; the
// caller removes it.
fs::path write_script(std::string_view stem, std::string_view text) {
  fs::path p = base::files::reserve_temp_path(fs::temp_directory_path(), stem, ".ps1");
  base::files::atomic_write(p, std::string("\xEF\xBB\xBF") + std::string(text));
  return p;
}

struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

const char* const RENDER_PS = R"PS([Console]::OutputEncoding = [System.Text.Encoding]::UTF8
$OutputEncoding = [System.Text.Encoding]::UTF8
$ErrorActionPreference = 'Stop'
$w = New-Object -ComObject Word.Application
$w.Visible = $false
$w.DisplayAlerts = 0
try {
  $doc = $w.Documents.Open('__SRC__', $false, $true)
  $doc.SaveAs2('__PDF__', 17)
  Write-Output ("SECTIONS:" + $doc.Sections.Count)
  $doc.Close($false)
  Write-Output 'OK'
} catch {
  Write-Output ("ERR: " + $_.Exception.Message)
  exit 1
} finally {
  try { $w.Quit() } catch {}
}
)PS";

const char* const PAGES_PS = R"PS(param([string]$Docx)
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
$ErrorActionPreference = 'Stop'
$w = New-Object -ComObject Word.Application
$w.Visible = $false
$w.DisplayAlerts = 0
try {
  $doc = $w.Documents.Open($Docx, $false, $true)
  $doc.Repaginate()
  Write-Output ("PAGES:" + $doc.ComputeStatistics(2))
  Write-Output 'OK'
} catch {
  Write-Output ("ERR: " + $_.Exception.Message)
  exit 1
} finally {
  try { $w.Quit() } catch {}
}
)PS";

const char* const PAGEREF_PS = R"PS(param([string]$Docx)
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
$OutputEncoding = [System.Text.Encoding]::UTF8
$ErrorActionPreference = 'Stop'
$w = New-Object -ComObject Word.Application
$w.Visible = $false
$w.DisplayAlerts = 0
try {
  $doc = $w.Documents.Open($Docx, $false, $false)
  $doc.Repaginate()
  $pdf = [System.IO.Path]::GetTempFileName() + '.pdf'
  $doc.ExportAsFixedFormat($pdf, 17)
  $n = 0
  foreach ($f in $doc.Fields) {
    if ($f.Type -eq 37) {
      Write-Output ("PAGEREF`t" + $f.Code.Text.Trim() + "`t" + $f.Result.Text.Trim())
      $n++
    }
  }
  $doc.Save()
  $doc.Close($false)
  Write-Output ("COUNT:" + $n)
  Write-Output 'OK'
} catch {
  Write-Output ("ERR: " + $_.Exception.Message)
  exit 1
} finally {
  try { $w.Quit() } catch {}
}
)PS";

const char* const BOOKMARK_PS = R"PS($ErrorActionPreference = 'Stop'
$w = New-Object -ComObject Word.Application
$w.Visible = $false
$w.DisplayAlerts = 0
$doc = $w.Documents.Open('__PATH__', $false, $true)
try {
  $doc.Repaginate()
  $doc.Bookmarks.ShowHidden = $true
  for ($i = 1; $i -le $doc.Bookmarks.Count; $i++) {
    $b = $doc.Bookmarks.Item($i)
    Write-Output ("BM {0} page={1} adj={2}" -f $b.Name, $b.Range.Information(3), $b.Range.Information(1))
  }
  Write-Output ("PAGES=" + $doc.ComputeStatistics(2))
} finally {
  $doc.Close($false)
}
$w.Quit()
Write-Output 'OK'
)PS";

const char* const TABLE_ROWS_PS = R"PS($ErrorActionPreference = 'Stop'
$w = New-Object -ComObject Word.Application
$w.Visible = $false
$w.DisplayAlerts = 0
$doc = $w.Documents.Open('__PATH__', $false, $true)
try {
  $doc.Repaginate()
  Write-Output ("TABLES=" + $doc.Tables.Count)
  for ($i = 1; $i -le $doc.Tables.Count; $i++) {
    $t = $doc.Tables.Item($i)
    $pages = @()
    for ($r = 1; $r -le $t.Rows.Count; $r++) { $pages += $t.Rows.Item($r).Range.Information(3) }
    Write-Output ("TABLE {0} ROWS {1}" -f $i, ($pages -join ","))
  }
  Write-Output ("PAGES=" + $doc.ComputeStatistics(2))
} finally {
  $doc.Close($false)
}
$w.Quit()
)PS";

const char* const TABLE_PAGES_PS = R"PS($ErrorActionPreference = 'Stop'
$w = New-Object -ComObject Word.Application
$w.Visible = $false
$w.DisplayAlerts = 0
$doc = $w.Documents.Open('__PATH__', $false, $true)
try {
  $doc.Repaginate()
  Write-Output ("TABLES=" + $doc.Tables.Count)
  for ($i = 1; $i -le $doc.Tables.Count; $i++) {
    $cells = $doc.Tables.Item($i).Range.Cells
    $c = $cells.Count
    $f = $cells.Item(1).Range
    $l = $cells.Item($c).Range
    Write-Output ("TABLE {0} cells={1} first_page={2} last_page={3} v_first={4} v_last={5}" -f $i, $c, $f.Information(3), $l.Information(3), $f.Information(5), $l.Information(5))
  }
  Write-Output ("PAGES=" + $doc.ComputeStatistics(2))
} finally {
  $doc.Close($false)
}
$w.Quit()
Write-Output 'OK'
)PS";


const char* const LO_PROBE_PY = R"PY(import os, subprocess, sys, time
import uno
from com.sun.star.beans import PropertyValue

# Prints the lines Word's probe scripts print, from LibreOffice's layout.
# Pages are read at the end of each range, as Word's Information(3) does.

def pv(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p

soffice, profile_url, docx, mode = sys.argv[1:5]
pipe = "vornel_probe_%d" % os.getpid()
office = subprocess.Popen([soffice, "-env:UserInstallation=" + profile_url, "--headless", "--invisible",
                           "--norestore", "--nologo", "--nodefault", "--accept=pipe,name=%s;urp;" % pipe],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
desktop = None

def top_level_tables(doc):
    tables = []
    items = doc.getText().createEnumeration()
    while items.hasMoreElements():
        item = items.nextElement()
        if item.supportsService("com.sun.star.text.TextTable"):
            tables.append(item)
    return tables

def points(hundredths_mm):
    return hundredths_mm * 72.0 / 2540.0

try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = None
    for _ in range(1200):
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            if office.poll() is not None:
                raise
            time.sleep(0.05)
    if ctx is None:
        raise RuntimeError("LibreOffice did not answer")
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(docx)), "_blank", 0,
                                       (pv("Hidden", True),))
    try:
        vc = doc.getCurrentController().getViewCursor()
        if mode == "bookmarks":
            bookmarks = doc.getBookmarks()
            for name in bookmarks.getElementNames():
                anchor = bookmarks.getByName(name).getAnchor()
                vc.gotoRange(anchor.getEnd(), False)
                physical = vc.getPage()
                # The number the page shows: a page field placed at the
                # bookmark on this private copy says it.
                field = doc.createInstance("com.sun.star.text.TextField.PageNumber")
                field.NumberingType = 4
                field.SubType = uno.Enum("com.sun.star.text.PageNumberType", "CURRENT")
                text = anchor.getText()
                text.insertTextContent(text.createTextCursorByRange(anchor.getStart()), field, False)
                doc.getTextFields().refresh()
                shown = field.getPresentation(False)
                field.dispose()
                print("BM %s page=%d adj=%s" % (name, physical, shown))
        elif mode == "pages":
            pass
        else:
            tables = top_level_tables(doc)
            print("TABLES=%d" % len(tables))
            for i, table in enumerate(tables, 1):
                names = table.getCellNames()
                if mode == "tables":
                    facts = []
                    for name in (names[0], names[-1]):
                        vc.gotoRange(table.getCellByName(name).getEnd(), False)
                        facts.append((vc.getPage(), points(vc.getPosition().Y)))
                    print("TABLE %d cells=%d first_page=%d last_page=%d v_first=%s v_last=%s"
                          % (i, len(names), facts[0][0], facts[1][0], facts[0][1], facts[1][1]))
                else:
                    pages = []
                    for r in range(table.getRows().getCount()):
                        vc.gotoRange(table.getCellByPosition(0, r).getEnd(), False)
                        pages.append(str(vc.getPage()))
                    print("TABLE %d ROWS %s" % (i, ",".join(pages)))
        vc.jumpToLastPage()
        print("PAGES=%d" % vc.getPage())
    finally:
        doc.close(True)
    print("OK")
finally:
    try:
        if desktop is not None:
            desktop.terminate()
    except Exception:
        pass
    try:
        office.wait(20)
    except Exception:
        office.kill()
)PY";

std::string resolved_text(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return abs.string();
}

// The availability cache is shared by every request thread.
struct AvailabilityCache {
  std::mutex mutex;
  double ts = 0.0;
  std::optional<bool> value;
};
AvailabilityCache& availability_cache() {
  static AvailabilityCache cache;
  return cache;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ===================================================================
// Error kinds
// ===================================================================

std::string error_kind(const std::exception& e) {
  if (dynamic_cast<const RendererUnavailableError*>(&e)) return "RendererUnavailableError";
  if (dynamic_cast<const RenderFailedError*>(&e)) return "RenderFailedError";
  if (dynamic_cast<const ScriptRunError*>(&e)) return "ScriptRunError";
  if (dynamic_cast<const proc_track::ProcessTimeoutError*>(&e)) return "ProcessTimeoutError";
  if (dynamic_cast<const proc_track::ProcessExitError*>(&e)) return "ProcessExitError";
  if (dynamic_cast<const proc_track::JobCancelledError*>(&e)) return "JobCancelledError";
  if (dynamic_cast<const proc_track::MissingComponentError*>(&e)) return "MissingComponentError";
  if (dynamic_cast<const pdf_backend::PdfNotFoundError*>(&e)) return "FileNotFoundError";
  if (dynamic_cast<const pdf_backend::PdfLoadError*>(&e)) return "PdfLoadError";
  if (dynamic_cast<const pdf_backend::PdfPageError*>(&e)) return "PdfPageError";
  if (dynamic_cast<const fs::filesystem_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  int status = 0;
  const char* mangled = typeid(e).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  if (name == "std::runtime_error") return "RuntimeError";
  if (name == "std::invalid_argument") return "ValueError";
  if (name == "std::out_of_range") return "IndexError";
  if (name == "std::logic_error") return "RuntimeError";
  auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string kind_detail(const std::exception& e) { return error_kind(e) + ": " + e.what(); }

// ===================================================================
// Word automation lock
// ===================================================================

fs::path word_lock_file() {
  std::string runtime = env("XDG_RUNTIME_DIR");
  fs::path dir = runtime.empty() ? fs::temp_directory_path() : fs::path(runtime);
  return dir / "vornel-word-com.lock";
}

WordComGuard::WordComGuard(double timeout) {
  auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, timeout)));
  if (!word_py_lock().try_lock_for(wait))
    throw RenderFailedError("Word 渲染排队超时（进程内有未结束的渲染）");
  fd_ = ::open(word_lock_file().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    int e = errno;
    word_py_lock().unlock();
    throw std::system_error(e, std::generic_category(), "cannot open " + word_lock_file().string());
  }
  auto deadline = Clock::now() + wait;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (Clock::now() >= deadline) {
      ::close(fd_);
      fd_ = -1;
      word_py_lock().unlock();
      throw RenderFailedError("Word 渲染等待跨进程锁超时");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

WordComGuard::~WordComGuard() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  word_py_lock().unlock();
}

// ===================================================================
// PowerShell runner
// ===================================================================

std::string decode_utf8_replace(std::string_view bytes) { return base::text::decode_utf8_lossy(bytes); }

std::string ps_quote(std::string_view text) { return base::text::replace(std::string(text), "'", "''"); }

void cleanup_orphan_word() {
  try {
    auto child = proc_track::popen(
        {"powershell", "-NoProfile", "-Command",
         "Get-Process WINWORD -ErrorAction SilentlyContinue | Where-Object { $_.MainWindowHandle -eq 0 } | "
         "Stop-Process -Force"},
        {.pipe_stdout = true, .pipe_stderr = true});
    if (!child.communicate(Clock::now() + std::chrono::seconds(30))) {
      proc_track::kill_tree(child.pid());
      child.communicate(Clock::now() + std::chrono::seconds(5));
    }
  } catch (...) {
    // No PowerShell, a time-out or a failed clean-up changes nothing.
  }
}

void set_process_hook(proc_track::ProcessHook fn) { proc_track::set_process_hook(std::move(fn)); }

std::string run_powershell(std::string_view script, double timeout) {
  WordComGuard guard(timeout + 120.0);
  cleanup_orphan_word();
  std::vector<std::string> cmd = {"powershell", "-NoProfile", "-Command", std::string(script)};
  auto child = proc_track::popen(cmd, {.pipe_stdout = true, .pipe_stderr = true});
  if (!child.communicate(Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000)))) {
    proc_track::kill_tree(child.pid());
    try {
      child.communicate(Clock::now() + std::chrono::seconds(10));
    } catch (...) {
    }
    cleanup_orphan_word();
    throw proc_track::ProcessTimeoutError(cmd, timeout);
  }
  std::string out = decode_utf8_replace(child.out());
  if (child.returncode().value_or(-1) != 0) {
    std::string err = decode_utf8_replace(child.err());
    if (out.find("OK") != std::string::npos) {
      cleanup_orphan_word();
      return out;
    }
    const std::string& pick = !err.empty() ? err : (!out.empty() ? out : std::string("unknown"));
    throw ScriptRunError(head(pick, 300));
  }
  cleanup_orphan_word();
  return out;
}

OJson extract_word_info(std::string_view ps_out, std::optional<long long> fallback) {
  std::optional<long long> sections = fallback;
  for (const auto& raw : split_lines(ps_out)) {
    std::string line = trim(raw);
    if (!starts_with(line, "SECTIONS:")) continue;
    if (auto v = to_int(trim(std::string_view(line).substr(line.find(':') + 1)))) sections = *v;
  }
  OJson info = OJson::object();
  info["sections"] = sections ? OJson(*sections) : OJson(nullptr);
  return info;
}

namespace {
std::string run_lo_probe(const fs::path& docx_path, std::string_view mode, int timeout);
bool use_libreoffice();
}  // namespace

// ===================================================================
// Availability and the callback
// ===================================================================

bool word_render_available() {
  if (env("VORNEL_SKIP_WORD_RENDER") == "1") return false;
  auto& cache = availability_cache();
  std::lock_guard lock(cache.mutex);
  double now = wall_seconds();
  if (now - cache.ts < 120.0) return cache.value.value_or(false);
  bool ok = false;
  try {
    std::string out =
        run_powershell("$w = New-Object -ComObject Word.Application; $w.Quit(); Write-Output 'OK'", 45);
    ok = out.find("OK") != std::string::npos;
  } catch (...) {
    ok = false;
  }
  cache.value = ok;
  cache.ts = wall_seconds();
  return ok;
}

void reset_availability_cache() {
  auto& cache = availability_cache();
  std::lock_guard lock(cache.mutex);
  cache.ts = 0.0;
  cache.value.reset();
}

std::optional<RenderCallback> build_word_render_callback() {
  if (!word_render_available()) return std::nullopt;
  return RenderCallback([](const std::string& path) { return render_with_word(path); });
}

fs::path render_pdf_path(const fs::path& docx_path) {
  fs::path regular = docx_path.parent_path() / (docx_path.stem().string() + ".render.pdf");
  if (base::text::cp_len(regular.string()) < 250) return regular;
  std::string tag = base::hash::sha1_hex(resolved_text(docx_path)).substr(0, 10);
  fs::path dir = fs::temp_directory_path() / "vornel-render";
  fs::create_directories(dir);
  return dir / (tag + ".render.pdf");
}

OJson render_with_word(const fs::path& docx_path, int timeout) {
  if (!fs::exists(docx_path)) throw RenderFailedError("文档不存在: " + docx_path.string());
  if (!word_render_available()) throw RendererUnavailableError("Word 不可用（未安装或已跳过）");
  fs::path pdf = render_pdf_path(docx_path);
  fs::path source = fs::weakly_canonical(fs::absolute(docx_path));
  RemoveOnExit staged;
  if (base::text::cp_len(source.string()) >= 240) {
    fs::path dir = fs::temp_directory_path() / "vornel-render";
    fs::create_directories(dir);
    fs::path copy = dir / (base::hash::sha1_hex(source.string()).substr(0, 10) + ".docx");
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    staged.path = copy;
    source = copy;
  }
  std::string script = base::text::replace(RENDER_PS, "__SRC__", ps_quote(source.string()));
  script = base::text::replace(script, "__PDF__", ps_quote(fs::absolute(pdf).string()));
  std::string out;
  try {
    out = run_powershell(script, timeout);
  } catch (const proc_track::ProcessTimeoutError& e) {
    throw RenderFailedError("Word 渲染超时（>" + std::to_string(timeout) + "s）: " + e.what());
  } catch (const ScriptRunError& e) {
    throw RenderFailedError(std::string("Word COM 执行失败: ") + e.what());
  }
  if (out.find("OK") == std::string::npos) throw RenderFailedError("Word 导出失败: " + head(out, 300));
  if (!fs::exists(pdf)) throw RenderFailedError("Word 导出未生成 PDF");
  OJson record = analyze_pdf(pdf);
  record["sections"] = extract_word_info(out)["sections"];
  record["renderer"] = "word";
  record["pdf_path"] = pdf.string();
  // The preview reuses this PDF only for the very content it was made from.
  base::files::atomic_write(preview::render_pdf_stamp(pdf), base::hash::sha1_hex(base::files::read_file(docx_path)));
  return record;
}

long long count_doc_pages(const fs::path& docx_path, int timeout) {
  if (!fs::exists(docx_path)) throw RenderFailedError("文档不存在: " + docx_path.string());
  if (use_libreoffice()) {
    std::string out = run_lo_probe(docx_path, "pages", timeout);
    static const base::regex::Regex lo_pages_re(R"(PAGES=(\d+))");
    auto m = lo_pages_re.search(out);
    if (!m) throw RenderFailedError("页数统计输出异常: " + head(out, 200));
    return to_int(m->group(1)).value_or(0);
  }
  if (!word_render_available()) throw RendererUnavailableError("Word 不可用（未安装或已跳过）");
  RemoveOnExit script{write_script("vornel_pages_collect", PAGES_PS)};
  proc_track::CompletedProcess done;
  try {
    done = proc_track::run({"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script.path.string(),
                            "-Docx", resolved_text(docx_path)},
                           {.timeout = static_cast<double>(timeout)});
  } catch (const proc_track::ProcessTimeoutError&) {
    throw RenderFailedError("页数统计超时（>" + std::to_string(timeout) + "s）");
  }
  std::string out = decode_utf8_replace(done.out.value_or(""));
  std::string err = decode_utf8_replace(done.err.value_or(""));
  if (done.returncode != 0 || out.find("OK") == std::string::npos) {
    const std::string& pick = !out.empty() ? out : (!err.empty() ? err : std::string("unknown"));
    throw RenderFailedError("页数统计失败: " + head(pick, 200));
  }
  static const base::regex::Regex pages_re(R"(PAGES:(\d+))");
  auto m = pages_re.search(out);
  if (!m) throw RenderFailedError("页数统计输出异常: " + head(out, 200));
  return to_int(m->group(1)).value_or(0);
}

OJson collect_pageref_results(const fs::path& docx_path, int timeout) {
  if (!fs::exists(docx_path)) throw RenderFailedError("文档不存在: " + docx_path.string());
  if (!word_render_available()) throw RendererUnavailableError("Word 不可用（未安装或已跳过）");
  RemoveOnExit script{write_script("vornel_pageref_collect", PAGEREF_PS)};
  proc_track::CompletedProcess done;
  {
    WordComGuard guard(timeout + 120.0);
    try {
      done = proc_track::run({"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                              script.path.string(), "-Docx", resolved_text(docx_path)},
                             {.timeout = static_cast<double>(timeout)});
    } catch (const proc_track::ProcessTimeoutError&) {
      throw RenderFailedError("PAGEREF 刷新超时（>" + std::to_string(timeout) + "s）");
    }
  }
  std::string out = decode_utf8_replace(done.out.value_or(""));
  std::string err = decode_utf8_replace(done.err.value_or(""));
  if (done.returncode != 0 || out.find("OK") == std::string::npos) {
    const std::string& pick = !out.empty() ? out : (!err.empty() ? err : std::string("unknown"));
    throw RenderFailedError("PAGEREF 刷新失败: " + head(pick, 300));
  }
  return parse_pageref_output(out);
}

OJson parse_pageref_output(std::string_view out) {
  static const base::regex::Regex target_re(R"(PAGEREF\s+(\S+))", base::regex::IGNORECASE);
  OJson result = OJson::object();
  for (const auto& line : split_lines(out)) {
    if (!starts_with(line, "PAGEREF\t")) continue;
    auto t1 = line.find('\t');
    auto t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    std::string code = line.substr(t1 + 1, t2 - t1 - 1);
    std::string value = line.substr(t2 + 1);
    auto m = target_re.search(code);
    if (!m) continue;
    result[m->group(1)] = trim(value);
  }
  return result;
}

// ===================================================================
// Page probes
// ===================================================================

OJson parse_bookmark_output(std::string_view out) {
  OJson physical = OJson::object();
  OJson adjusted = OJson::object();
  long long pages = 0;
  for (const auto& raw : split_lines(out)) {
    std::string line = trim(raw);
    if (starts_with(line, "BM ")) {
      auto fields = split_ws(line);
      if (fields.size() >= 3 && starts_with(fields[2], "page=")) {
        auto v = to_int(fields[2].substr(fields[2].find('=') + 1));
        if (!v) continue;
        physical[fields[1]] = *v;
      } else if (fields.size() < 2) {
        continue;
      }
      for (const auto& f : fields) {
        if (!starts_with(f, "adj=")) continue;
        if (auto a = to_int(f.substr(f.find('=') + 1))) adjusted[fields[1]] = *a;
        break;
      }
    } else if (starts_with(line, "PAGES=")) {
      pages = to_int(line.substr(line.find('=') + 1)).value_or(0);
    }
  }
  if (std::string(out).find("OK") == std::string::npos && physical.empty())
    throw RendererUnavailableError("Word 书签页码探测失败");
  OJson toc = OJson::object();
  OJson toc_adj = OJson::object();
  for (auto& [k, v] : physical.items())
    if (starts_with(k, "_Toc")) toc[k] = v;
  for (auto& [k, v] : adjusted.items())
    if (starts_with(k, "_Toc")) toc_adj[k] = v;
  OJson record = OJson::object();
  record["bookmarks"] = physical;
  record["toc_bookmarks"] = toc;
  record["toc_bookmarks_adj"] = toc_adj;
  record["adjusted_bookmarks"] = adjusted;
  record["pages"] = pages;
  return record;
}

namespace {

// Runs the LibreOffice probe script in `mode` ("bookmarks", "tables",
// "rows") on a private copy of the document and returns its output.
std::string run_lo_probe(const fs::path& docx_path, std::string_view mode, int timeout) {
  auto soffice = providers::find_soffice();
  fs::path python = "/usr/bin/python3";
  std::error_code ec;
  if (!fs::exists(python, ec)) python = proc_track::which("python3").value_or(fs::path());
  if (!soffice || python.empty()) throw RendererUnavailableError("LibreOffice 不可用（soffice 未安装）");
  if (!fs::exists(docx_path, ec)) throw RenderFailedError("文档不存在: " + docx_path.string());
  // Everything happens in a private folder on a copy: the bookmark probe
  // inserts a page field next to each bookmark to read the number shown.
  base::files::TempDir work("vornel-lo-");
  fs::path copy = work.path() / ("document" + docx_path.extension().string());
  fs::copy_file(docx_path, copy);
  fs::path script = work.path() / "probe.py";
  base::files::atomic_write(script, LO_PROBE_PY);
  fs::path fonts = work.path() / "fonts.conf";
  base::files::atomic_write(fonts, providers::fontconfig_aliases());
  proc_track::CompletedProcess done;
  try {
    done = proc_track::run({python.string(), script.string(), soffice->string(),
                            "file://" + (work.path() / "profile").string(), copy.string(), std::string(mode)},
                           {.timeout = static_cast<double>(timeout),
                            .extra_env = {"FONTCONFIG_FILE=" + fonts.string(), "HOME=" + work.path().string()}});
  } catch (const proc_track::ProcessTimeoutError& e) {
    throw RenderFailedError(std::string("LibreOffice 页码探测超时: ") + e.what());
  }
  std::string out = decode_utf8_replace(done.out.value_or(""));
  if (done.returncode != 0 && out.find("OK") == std::string::npos) {
    std::string err = decode_utf8_replace(done.err.value_or(""));
    throw RenderFailedError("LibreOffice 页码探测失败: " + head(!err.empty() ? err : out, 300));
  }
  return out;
}

// Word where PowerShell exists; LibreOffice's layout otherwise.
bool use_libreoffice() { return !proc_track::which("powershell") && providers::lo_available().first; }

}  // namespace

OJson lo_probe_bookmark_pages(const fs::path& docx_path, int timeout) {
  return parse_bookmark_output(run_lo_probe(docx_path, "bookmarks", timeout));
}

OJson lo_probe_table_pages(const fs::path& docx_path, int timeout) {
  return parse_table_pages_output(run_lo_probe(docx_path, "tables", timeout));
}

OJson lo_probe_table_row_pages(const fs::path& docx_path, int timeout) {
  return parse_table_row_output(run_lo_probe(docx_path, "rows", timeout));
}

OJson probe_bookmark_pages(const fs::path& docx_path, int timeout) {
  std::string path = ps_quote(resolved_text(docx_path));
  if (use_libreoffice()) return lo_probe_bookmark_pages(docx_path, timeout);
  if (!proc_track::which("powershell")) throw RendererUnavailableError("powershell 不可用");
  return parse_bookmark_output(run_powershell(base::text::replace(BOOKMARK_PS, "__PATH__", path), timeout));
}

OJson parse_table_row_output(std::string_view out) {
  OJson tables = OJson::array();
  long long pages = 0;
  for (const auto& raw : split_lines(out)) {
    std::string line = trim(raw);
    if (starts_with(line, "TABLE ")) {
      auto fields = split_ws(line);
      if (fields.size() < 4 || fields[2] != "ROWS") continue;
      auto index = to_int(fields[1]);
      if (!index) continue;
      std::string rest = trim(std::string_view(line).substr(line.find("ROWS") + 4));
      OJson rows = OJson::array();
      std::size_t start = 0;
      while (start <= rest.size()) {
        auto comma = rest.find(',', start);
        std::string piece = trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty() && piece.find_first_not_of("0123456789") == std::string::npos)
          rows.push_back(std::stoll(piece));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      OJson entry = OJson::object();
      entry["index"] = *index;
      entry["row_pages"] = rows;
      tables.push_back(entry);
    } else if (starts_with(line, "PAGES=")) {
      pages = to_int(line.substr(line.find('=') + 1)).value_or(0);
    }
  }
  OJson record = OJson::object();
  record["tables"] = tables;
  record["pages"] = pages;
  return record;
}

OJson probe_table_row_pages(const fs::path& docx_path, int timeout) {
  if (use_libreoffice()) return lo_probe_table_row_pages(docx_path, timeout);
  std::string path = ps_quote(resolved_text(docx_path));
  return parse_table_row_output(run_powershell(base::text::replace(TABLE_ROWS_PS, "__PATH__", path), timeout));
}

OJson parse_table_pages_output(std::string_view out) {
  OJson tables = OJson::array();
  long long pages = 0;
  for (const auto& raw : split_lines(out)) {
    std::string line = trim(raw);
    if (starts_with(line, "TABLE ")) {
      auto fields = split_ws(line);
      if (fields.size() < 2) continue;
      std::vector<std::pair<std::string, std::string>> kv;
      for (std::size_t i = 2; i < fields.size(); ++i) {
        auto eq = fields[i].find('=');
        if (eq == std::string::npos) continue;
        std::string name = fields[i].substr(0, eq);
        std::string value = fields[i].substr(eq + 1);
        bool replaced = false;
        for (auto& p : kv)
          if (p.first == name) {
            p.second = value;
            replaced = true;
          }
        if (!replaced) kv.emplace_back(name, value);
      }
      auto get = [&](std::string_view name) -> std::optional<std::string> {
        for (auto& p : kv)
          if (p.first == name) return p.second;
        return std::nullopt;
      };
      auto index = to_int(fields[1]);
      if (!index) continue;
      OJson entry = OJson::object();
      entry["index"] = *index;
      bool bad = false;
      for (const char* name : {"cells", "first_page", "last_page"}) {
        auto v = get(name);
        if (!v) {
          entry[name] = 0;
          continue;
        }
        auto n = to_int(*v);
        if (!n) {
          bad = true;
          break;
        }
        entry[name] = *n;
      }
      for (const char* name : {"v_first", "v_last"}) {
        if (bad) break;
        auto v = get(name);
        if (!v || v->empty()) {
          entry[name] = 0.0;
          continue;
        }
        auto d = base::py::parse_float(*v);
        if (!d) {
          bad = true;
          break;
        }
        entry[name] = *d;
      }
      if (!bad) tables.push_back(entry);
    } else if (starts_with(line, "PAGES=")) {
      pages = to_int(line.substr(line.find('=') + 1)).value_or(0);
    }
  }
  if (std::string(out).find("OK") == std::string::npos && tables.empty())
    throw RendererUnavailableError("Word 表格分页探测失败");
  OJson record = OJson::object();
  record["tables"] = tables;
  record["pages"] = pages;
  return record;
}

OJson probe_table_pages(const fs::path& docx_path, int timeout) {
  if (use_libreoffice()) return lo_probe_table_pages(docx_path, timeout);
  std::string path = ps_quote(resolved_text(docx_path));
  if (!proc_track::which("powershell")) throw RendererUnavailableError("powershell 不可用");
  return parse_table_pages_output(run_powershell(base::text::replace(TABLE_PAGES_PS, "__PATH__", path), timeout));
}

// ===================================================================
// Rendered PDF analysis
// ===================================================================

OJson analyze_pdf(const fs::path& pdf_path) {
  auto pages = pdf_backend::read_pages(pdf_path, {.text = false, .lines = true, .images = true});
  auto r1 = [](double v) { return base::py::round(v, 1); };
  OJson overflow = OJson::array();
  for (const auto& page : pages) {
    auto item = [&](std::string_view kind, double x0, double y0, double x1, double y1) {
      OJson it = OJson::object();
      it["page"] = page.index + 1;
      it["kind"] = kind;
      it["bbox"] = OJson::array({r1(x0), r1(y0), r1(x1), r1(y1)});
      it["page_size"] = OJson::array({r1(page.width), r1(page.height)});
      overflow.push_back(it);
    };
    for (const auto& b : page.images)
      if (b.x1 > page.width + 1.0 || b.y1 > page.height + 1.0 || b.x0 < -1.0 || b.y0 < -1.0)
        item("image", b.x0, b.y0, b.x1, b.y1);
    for (const auto& l : page.lines)
      if (l.x1 > page.width + 6.0 || l.y1 > page.height + 6.0) item("text_block", l.x0, l.y0, l.x1, l.y1);
  }
  OJson record = OJson::object();
  record["pages"] = pages.size();
  record["bbox_overflow"] = overflow;
  return record;
}

// ===================================================================
// Table pagination pass
// ===================================================================

TablePaginationServices default_table_pagination_services() {
  TablePaginationServices s;
  s.probe = [](const std::string& p) { return probe_table_pages(p); };
  s.form_flags = [](const std::string&) { return std::vector<bool>{}; };
  s.keep_together = [](const std::string&, int) -> OJson {
    throw std::runtime_error("keep_table_together is not available");
  };
  return s;
}

OJson table_pagination_pass(const std::string& product_path, std::vector<std::string>& warnings,
                            const TablePaginationServices& services) {
  OJson record = OJson::object();
  record["checked"] = false;
  record["tables"] = OJson::array();
  record["corrected"] = OJson::array();
  record["after"] = OJson::array();
  OJson first;
  try {
    first = services.probe(product_path);
  } catch (const proc_track::JobCancelledError&) {
    throw;
  } catch (const RendererUnavailableError& e) {
    warnings.push_back(std::string("table pagination probe unavailable: ") + e.what());
    return record;
  } catch (const std::exception& e) {
    warnings.push_back("table pagination probe failed: " + kind_detail(e));
    return record;
  }
  record["checked"] = true;
  record["tables"] = first.value("tables", OJson::array());
  record["pages"] = first.value("pages", 0);
  std::vector<bool> flags = services.form_flags(product_path);
  try {
    for (const auto& t : record["tables"]) {
      long long index = t.value("index", 0LL);
      long long idx = index - 1;
      bool form = idx >= 0 && idx < static_cast<long long>(flags.size()) && flags[static_cast<std::size_t>(idx)];
      long long fp = t.value("first_page", 0LL);
      long long lp = t.value("last_page", 0LL);
      if (!form || lp == fp || lp - fp > 1) continue;
      OJson res = services.keep_together(product_path, static_cast<int>(idx));
      if (res.is_object() && res.value("changed", false)) record["corrected"].push_back(index);
    }
  } catch (const proc_track::JobCancelledError&) {
    throw;
  } catch (const std::exception& e) {
    warnings.push_back("table pagination correction failed: " + kind_detail(e));
    return record;
  }
  if (record["corrected"].empty()) return record;
  try {
    OJson again = services.probe(product_path);
    record["after"] = again.value("tables", OJson::array());
    std::string split;
    for (const auto& t : record["after"]) {
      if (t.value("last_page", 0LL) == t.value("first_page", 0LL)) continue;
      if (!split.empty()) split += ", ";
      split += std::to_string(t.value("index", 0LL));
    }
    if (!split.empty()) warnings.push_back("table pagination: 纠偏后仍有表跨页（表 " + split + "）");
  } catch (const proc_track::JobCancelledError&) {
    throw;
  } catch (const std::exception& e) {
    warnings.push_back("table pagination recheck failed: " + kind_detail(e));
  }
  return record;
}

}  // namespace vornel::validation::renderers
