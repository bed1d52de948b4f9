#include "vornel/validation/providers.hpp"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "base/files.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/validation/preview.hpp"
#include "vornel/validation/proc_track.hpp"
#include "vornel/validation/renderers.hpp"

namespace vornel::validation::providers {

namespace {

struct Entry {
  std::string name;
  AvailableFn available;
  RenderFn render;
};

struct Table {
  std::mutex mutex;
  std::vector<Entry> entries;
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

void register_defaults(Table& t) {
  t.entries.push_back({"word_com",
                       [] {
                         return renderers::word_render_available()
                                    ? std::pair<bool, std::string>{true, ""}
                                    : std::pair<bool, std::string>{false, "Word COM 不可用（未安装/非 Windows）"};
                       },
                       [](const std::string& path, int timeout) { return renderers::render_with_word(path, timeout); }});
  t.entries.push_back(
      {"officecli",
       [] {
         return preview::officecli_available()
                    ? std::pair<bool, std::string>{true, ""}
                    : std::pair<bool, std::string>{false, "officecli 不可用（未安装/未配置 VORNEL_OFFICECLI）"};
       },
       [](const std::string& path, int timeout) {
         OJson shot = preview::render_pages_cached(path, std::nullopt, timeout);
         OJson out = OJson::object();
         out["renderer"] = "officecli";
         out["pages"] = shot.value("page_count", 0LL);
         out["sections"] = sections_count(path);
         out["bbox_overflow"] = OJson::array();
         out["reason"] = "screenshot-render（bbox 检测由 word_com 门禁承担）";
         out["image_dir"] = shot.value("out_dir", std::string());
         return out;
       }});
  t.entries.push_back({"libreoffice", [] { return lo_available(); },
                       [](const std::string& path, int timeout) { return lo_render(path, timeout); }});
  t.entries.push_back({"ooxml_static", [] { return std::pair<bool, std::string>{true, "纯 OOXML 静态检查（无渲染引擎依赖）"}; },
                       [](const std::string& path, int) { return ooxml_static_render(path); }});
}

Table& table() {
  static Table t;
  static std::once_flag once;
  std::call_once(once, [] { register_defaults(t); });
  return t;
}

std::optional<Entry> find_entry(std::string_view name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& e : t.entries)
    if (e.name == name) return e;
  return std::nullopt;
}

std::string file_uri(const fs::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

long long as_count(const OJson& raw, const char* key) {
  if (!raw.contains(key)) return 0;
  const OJson& v = raw[key];
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::string as_text(const OJson& raw, const char* key) {
  if (!raw.contains(key) || raw[key].is_null()) return {};
  if (raw[key].is_string()) return raw[key].get<std::string>();
  return raw[key].dump();
}

}  // namespace

void register_provider(const std::string& name, AvailableFn available_fn, RenderFn render_fn) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (auto& e : t.entries)
    if (e.name == name) {
      e.available = std::move(available_fn);
      e.render = std::move(render_fn);
      return;
    }
  t.entries.push_back({name, std::move(available_fn), std::move(render_fn)});
}

std::vector<std::string> list_providers() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  std::vector<std::string> names;
  for (const auto& e : t.entries) names.push_back(e.name);
  return names;
}

std::optional<std::string> config_value(const OJson* config) {
  if (config && config->is_object() && !config->empty() && config->contains("render_provider")) {
    const OJson& v = (*config)["render_provider"];
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    if (!v.is_null() && !v.is_string()) return v.dump();
  }
  std::string from_env = env("VORNEL_RENDER_PROVIDER");
  if (!from_env.empty()) return from_env;
  return std::nullopt;
}

std::string resolve_provider(std::string_view preference, const OJson* config) {
  std::string choice;
  if (auto explicit_choice = config_value(config)) {
    choice = *explicit_choice;
  } else {
    choice = preference.empty() ? "word_preferred" : std::string(preference);
  }
  if (choice == "none" || choice == "off") return "none";
  std::vector<std::string> candidates;
  if (choice == "word_preferred" || choice == "auto") {
    // LibreOffice stands before the static reader here: without Word, a real
    // render is the best page check this machine can give.
    candidates = {"word_com", "officecli", "libreoffice", "ooxml_static"};
  } else {
    candidates = {choice};
  }
  for (const auto& name : candidates) {
    auto entry = find_entry(name);
    if (!entry) continue;
    if (entry->available().first) return name;
  }
  return "none";
}

RenderResult render_with_provider(const std::string& provider, const std::string& docx_path, int timeout) {
  if (provider == "none") return RenderResult{.renderer = "none", .reason = "static-only"};
  auto entry = find_entry(provider);
  if (!entry) throw std::runtime_error("render provider not registered: " + provider);
  OJson raw = entry->render(docx_path, timeout);
  RenderResult r;
  std::string renderer = as_text(raw, "renderer");
  r.renderer = renderer.empty() ? provider : renderer;
  r.pages = as_count(raw, "pages");
  r.sections = as_count(raw, "sections");
  if (raw.contains("bbox_overflow") && !raw["bbox_overflow"].is_null()) r.bbox_overflow = raw["bbox_overflow"];
  r.pdf_path = as_text(raw, "pdf_path");
  r.reason = as_text(raw, "reason");
  r.image_dir = as_text(raw, "image_dir");
  return r;
}

std::optional<fs::path> find_soffice() {
  try {
    for (const char* name : {"soffice", "libreoffice"})
      if (auto p = proc_track::which(name)) return p;
    for (const char* candidate : {"/usr/lib/libreoffice/program/soffice", "/opt/libreoffice/program/soffice",
                                  "/usr/local/lib/libreoffice/program/soffice"}) {
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return fs::path(candidate);
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::pair<bool, std::string> lo_available() {
  if (find_soffice()) return {true, ""};
  return {false, "LibreOffice 不可用（soffice 未安装）"};
}

std::string fontconfig_aliases() {
  // Word documents name Chinese faces by their Windows names; these map them
  // to the CJK faces installed with the engine, so line breaks and page
  // counts come out as in Word. The Latin metric-compatible faces
  // (Liberation, Carlito, Caladea) bring their own aliases.
  std::string conf =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n";
  struct Alias {
    const char* family;
    const char* target;
  };
  static const Alias aliases[] = {
      {"宋体", "Noto Serif CJK SC"},        {"SimSun", "Noto Serif CJK SC"},   {"新宋体", "Noto Serif CJK SC"},
      {"NSimSun", "Noto Serif CJK SC"},     {"仿宋", "Noto Serif CJK SC"},     {"FangSong", "Noto Serif CJK SC"},
      {"仿宋_GB2312", "Noto Serif CJK SC"}, {"楷体", "Noto Serif CJK SC"},     {"KaiTi", "Noto Serif CJK SC"},
      {"楷体_GB2312", "Noto Serif CJK SC"}, {"黑体", "Noto Sans CJK SC"},      {"SimHei", "Noto Sans CJK SC"},
      {"微软雅黑", "Noto Sans CJK SC"},     {"Microsoft YaHei", "Noto Sans CJK SC"},
  };
  for (const auto& a : aliases)
    conf += std::string("  <alias binding=\"same\"><family>") + a.family + "</family><prefer><family>" + a.target +
            "</family></prefer></alias>\n";
  conf += "</fontconfig>\n";
  return conf;
}

fs::path convert_with_libreoffice(const fs::path& docx_path, const fs::path& out_dir, int timeout,
                                  std::string_view format) {
  auto soffice = find_soffice();
  if (!soffice) throw std::runtime_error("LibreOffice 不可用");
  // 1. A private work folder: the profile (two runs sharing one fail
  //    silently), the font configuration and a copy of the document, so
  //    LibreOffice's lock file never lands beside the user's file.
  base::files::TempDir work("vornel-lo-");
  fs::path profile = work.path() / "profile";
  fs::path in_dir = work.path() / "in";
  fs::path conv_dir = work.path() / "out";
  fs::create_directories(in_dir);
  fs::create_directories(conv_dir);
  std::string ext = docx_path.extension().string();
  fs::path copy = in_dir / ("document" + (ext.empty() ? std::string(".docx") : ext));
  fs::copy_file(docx_path, copy, fs::copy_options::overwrite_existing);
  fs::path fonts = work.path() / "fonts.conf";
  base::files::atomic_write(fonts, fontconfig_aliases());
  // 2. Convert; the document path is one argv element, never shell text.
  std::vector<std::string> cmd = {soffice->string(),
                                  "-env:UserInstallation=" + file_uri(profile),
                                  "--headless",
                                  "--norestore",
                                  "--convert-to",
                                  std::string(format),
                                  "--outdir",
                                  conv_dir.string(),
                                  copy.string()};
  (void)proc_track::run(cmd, {.timeout = static_cast<double>(timeout),
                              .check = true,
                              .capture_output = true,
                              .extra_env = {"FONTCONFIG_FILE=" + fonts.string(), "HOME=" + work.path().string()}});
  // 3. Move the result out before the work folder goes.
  fs::path produced;
  for (const auto& entry : fs::directory_iterator(conv_dir)) {
    if (entry.path().extension() == "." + std::string(format)) {
      produced = entry.path();
      break;
    }
  }
  if (produced.empty()) throw std::runtime_error("LibreOffice 未生成 " + std::string(format));
  fs::create_directories(out_dir);
  fs::path dest = out_dir / (docx_path.stem().string() + "." + std::string(format));
  base::files::atomic_copy(produced, dest);
  return dest;
}

OJson lo_render(const std::string& docx_path, int timeout) {
  if (!find_soffice()) throw std::runtime_error("LibreOffice 不可用");
  base::files::TempDir folder("vornel-lo-");
  fs::path pdf = convert_with_libreoffice(docx_path, folder.path(), timeout, "pdf");
  OJson record = renderers::analyze_pdf(pdf);
  record["renderer"] = "libreoffice";
  // The folder and the PDF in it go when this call returns.
  record["pdf_path"] = "";
  return record;
}

long long sections_count(const fs::path& docx_path) {
  try {
    auto archive = base::zip::Archive::open(docx_path);
    auto part = archive.read("word/document.xml");
    if (!part) return 0;
    auto doc = base::xml::Document::parse(*part, "word/document.xml");
    auto sections = actions::new_actions::sectpr_by_index(doc.root(), -1);
    return std::max<long long>(1, static_cast<long long>(sections.size()));
  } catch (const actions::new_actions::InvalidArgumentError&) {
    return 1;  // a body without section properties is one section
  } catch (...) {
    return 0;
  }
}

OJson ooxml_static_render(const std::string& docx_path) {
  long long pages = 0;
  long long sections = 0;
  try {
    auto archive = base::zip::Archive::open(docx_path);
    auto part = archive.read("word/document.xml");
    if (part) {
      auto doc = base::xml::Document::parse(*part, "word/document.xml");
      std::size_t paragraphs = doc.root().descendants(base::xml::ns::W, "p").size();
      pages = std::max<long long>(1, static_cast<long long>((paragraphs + 39) / 40));
      try {
        sections = std::max<long long>(
            1, static_cast<long long>(actions::new_actions::sectpr_by_index(doc.root(), -1).size()));
      } catch (const actions::new_actions::InvalidArgumentError&) {
        sections = 1;
      }
    }
  } catch (...) {
    pages = 0;
    sections = 0;
  }
  OJson out = OJson::object();
  out["renderer"] = "ooxml_static";
  out["pages"] = pages;
  out["sections"] = sections;
  out["bbox_overflow"] = OJson::array();
  out["reason"] = "STATIC";
  return out;
}

}  // namespace vornel::validation::providers
