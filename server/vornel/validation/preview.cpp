#include "vornel/validation/preview.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/text.hpp"
#include "vornel/validation/pdf_backend.hpp"
#include "vornel/validation/proc_track.hpp"
#include "vornel/validation/providers.hpp"
#include "vornel/validation/renderers.hpp"

namespace vornel::validation::preview {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool is_page_png(const fs::path& p) {
  std::string n = p.filename().string();
  return n.size() > 9 && n.rfind("page_", 0) == 0 && n.substr(n.size() - 4) == ".png";
}

void remove_page_pngs(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  std::vector<fs::path> doomed;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (is_page_png(e.path())) doomed.push_back(e.path());
  for (const auto& p : doomed) fs::remove(p, ec);
}

fs::path page_file(const fs::path& dir, int n) { return dir / ("page_" + std::to_string(n) + ".png"); }

std::optional<OJson> try_reuse(const std::string& key, const fs::path& entry) {
  try {
    fs::path manifest = entry / "manifest.json";
    if (!fs::exists(manifest)) return std::nullopt;
    OJson m = base::json::load_file(manifest);
    if (!m.contains("page_count") || !m["page_count"].is_number_integer()) return std::nullopt;
    long long n = m["page_count"].get<long long>();
    if (n < 0) return std::nullopt;
    OJson pages = OJson::array();
    for (long long i = 1; i <= n; ++i) {
      fs::path p = page_file(entry, static_cast<int>(i));
      if (!fs::exists(p)) return std::nullopt;
      pages.push_back(p.string());
    }
    OJson r = OJson::object();
    r["cache_key"] = key;
    r["out_dir"] = entry.string();
    r["page_count"] = pages.size();
    r["pages"] = pages;
    r["renderer"] = m.contains("renderer") && m["renderer"].is_string() ? m["renderer"] : OJson("officecli");
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

// Removes entries older than the age limit, then the oldest ones until the
// root fits the size limit; `keep` is never removed.
void prune(const fs::path& root, const fs::path& keep) {
  std::error_code ec;
  struct Item {
    fs::path path;
    fs::file_time_type time;
    std::uintmax_t bytes;
  };
  std::vector<Item> items;
  auto now = fs::file_time_type::clock::now();
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (!e.is_directory(ec) || e.path() == keep) continue;
    std::string name = e.path().filename().string();
    if (name.size() != 16) continue;  // only entry folders, never staging ones in use
    std::uintmax_t bytes = 0;
    for (const auto& f : fs::directory_iterator(e.path(), ec))
      if (f.is_regular_file(ec)) bytes += f.file_size(ec);
    items.push_back({e.path(), fs::last_write_time(e.path(), ec), bytes});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.time < b.time; });
  std::uintmax_t total = 0;
  for (const auto& i : items) total += i.bytes;
  for (const auto& i : items) {
    bool old = now - i.time > std::chrono::hours(24 * CACHE_MAX_AGE_DAYS);
    if (!old && total <= CACHE_MAX_BYTES) continue;
    fs::remove_all(i.path, ec);
    total -= i.bytes;
  }
}

void make_private_dir(const fs::path& dir) {
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
}

}  // namespace

std::optional<fs::path> officecli_bin() {
  std::string configured = env("VORNEL_OFFICECLI");
  std::error_code ec;
  if (!configured.empty() && fs::exists(configured, ec)) return fs::path(configured);
  return proc_track::which("officecli");
}

bool officecli_available() { return officecli_bin().has_value(); }

namespace {
void run_officecli(const std::vector<std::string>& args, double timeout) {
  auto bin = officecli_bin();
  if (!bin) throw std::runtime_error("officecli 不可用（未安装/未配置 VORNEL_OFFICECLI）");
  std::vector<std::string> cmd = {bin->string()};
  cmd.insert(cmd.end(), args.begin(), args.end());
  (void)proc_track::run(cmd, {.timeout = timeout, .check = true, .capture_output = true});
}
}  // namespace

int render_pages_officecli(const fs::path& docx_path, const fs::path& out_dir, int timeout) {
  fs::create_directories(out_dir);
  remove_page_pngs(out_dir);
  std::string doc = docx_path.string();
  struct Closer {
    std::string doc;
    ~Closer() {
      try {
        run_officecli({"close", doc}, 15);
      } catch (...) {
      }
    }
  } closer{doc};
  try {
    std::vector<fs::path> listed;
    std::string first_hash;
    for (int k = 1; k <= MAX_PAGES + 1; ++k) {
      fs::path file = page_file(out_dir, k);
      run_officecli({"view", doc, "screenshot", "--page", std::to_string(k), "-o", file.string()}, timeout);
      std::error_code ec;
      if (!fs::exists(file, ec) || fs::file_size(file, ec) == 0) break;
      std::string h = sha1_file(file);
      if (k == 1) {
        first_hash = h;
      } else if (h == first_hash) {
        fs::remove(file, ec);
        break;
      }
      listed.push_back(file);
    }
    if (listed.empty()) throw std::runtime_error("officecli 未渲染出任何页面");
    return static_cast<int>(listed.size());
  } catch (...) {
    remove_page_pngs(out_dir);
    throw;
  }
}

std::string sha1_file(const fs::path& path) { return base::hash::sha1_hex(base::files::read_file(path)); }

fs::path default_cache_root() {
  std::string configured = env("VORNEL_PREVIEW_CACHE_DIR");
  if (!configured.empty()) return fs::path(configured);
  return fs::temp_directory_path() / ("vornel-preview-cache-" + std::to_string(::getuid()));
}

std::mutex& preview_key_lock(const std::string& key) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

fs::path render_pdf_stamp(const fs::path& pdf_path) { return fs::path(pdf_path.string() + ".sha1"); }

OJson render_pages_cached(const fs::path& docx_path, const std::optional<fs::path>& out_dir, int timeout) {
  std::error_code ec;
  if (!fs::exists(docx_path, ec)) throw std::runtime_error("文档不存在: " + docx_path.string());
  std::string full_sha1 = sha1_file(docx_path);
  std::string key = full_sha1.substr(0, 16);
  bool default_root = !out_dir || out_dir->empty();
  fs::path root = default_root ? default_cache_root() : *out_dir;
  fs::path entry = root / key;
  if (auto hit = try_reuse(key, entry)) return *hit;

  std::lock_guard key_lock(preview_key_lock(key));
  if (auto hit = try_reuse(key, entry)) return *hit;

  if (default_root) {
    make_private_dir(root);
  } else {
    fs::create_directories(root);
  }
  // 1. Build the entry in a staging folder beside it.
  base::files::TempDir staging("." + key + ".", root);
  fs::path stage = staging.path();
  std::string renderer;
  int n = 0;
  std::string ext = base::text::lower(docx_path.extension().string());
  auto rasterise = [&](const fs::path& pdf) {
    return static_cast<int>(pdf_backend::render_png_pages(pdf, stage, 110).size());
  };
  if (ext == ".pdf") {
    n = rasterise(docx_path);
    renderer = "pdf";
  } else {
    // 2. A Word render PDF of exactly this content.
    fs::path render_pdf = renderers::render_pdf_path(docx_path);
    auto stamp = base::files::try_read_file(render_pdf_stamp(render_pdf));
    if (fs::exists(render_pdf, ec) && stamp && base::text::strip(*stamp) == full_sha1) {
      try {
        remove_page_pngs(stage);
        n = rasterise(render_pdf);
        renderer = "word";
      } catch (const proc_track::JobCancelledError&) {
        throw;
      } catch (...) {
        renderer.clear();
      }
    }
    // 3. Word, where it exists.
    if (renderer.empty() && renderers::word_render_available()) {
      try {
        OJson info = renderers::render_with_word(docx_path, timeout);
        remove_page_pngs(stage);
        n = rasterise(info.value("pdf_path", std::string()));
        renderer = "word";
      } catch (const proc_track::JobCancelledError&) {
        throw;
      } catch (...) {
        renderer.clear();
      }
    }
    // 4. LibreOffice through the render chain, then the previewer.
    std::exception_ptr last;
    if (renderer.empty() && providers::lo_available().first) {
      try {
        remove_page_pngs(stage);
        base::files::TempDir pdf_dir("vornel-pdf-");
        fs::path pdf = providers::convert_with_libreoffice(docx_path, pdf_dir.path(), timeout, "pdf");
        n = rasterise(pdf);
        renderer = "libreoffice";
      } catch (const proc_track::JobCancelledError&) {
        throw;
      } catch (...) {
        last = std::current_exception();
      }
    }
    if (renderer.empty() && officecli_available()) {
      try {
        n = render_pages_officecli(docx_path, stage, timeout);
        renderer = "officecli";
        renderers::cleanup_orphan_word();
      } catch (...) {
        renderers::cleanup_orphan_word();
        throw;
      }
    }
    if (renderer.empty()) {
      if (last) std::rethrow_exception(last);
      throw std::runtime_error("无可用页面渲染器（LibreOffice 已禁用）");
    }
  }
  // 5. Manifest last, then the staging folder takes the entry's place.
  OJson manifest = OJson::object();
  manifest["page_count"] = n;
  manifest["renderer"] = renderer;
  manifest["source_sha1"] = key;
  base::files::atomic_write(stage / "manifest.json", base::json::dumps(manifest) + "\n");
  if (fs::exists(entry, ec)) {
    fs::path trash = root / ("." + key + "." + base::files::random_hex() + ".old");
    fs::rename(entry, trash);
    fs::remove_all(trash, ec);
  }
  fs::rename(stage, entry);
  staging.release();
  if (default_root) prune(root, entry);
  auto done = try_reuse(key, entry);
  if (!done) throw std::runtime_error("预览缓存写入失败: " + entry.string());
  return *done;
}

}  // namespace vornel::validation::preview
