#include "documents.hpp"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "host/artifacts.hpp"
#include "host/components.hpp"
#include "vornel/validation/proc_track.hpp"

namespace server::documents {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (plus_as_space && s[i] == '+') {
      out.push_back(' ');
      continue;
    }
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return base::text::decode_utf8_lossy(out);
}

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::file_time_type mtime(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  return ec ? fs::file_time_type::min() : t;
}

base::zip::DosTime dos_time(const fs::path& p) {
  struct stat st{};
  base::zip::DosTime t;
  if (::stat(p.c_str(), &st) != 0) return t;
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  if (tm.tm_year < 80) return t;
  t.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  t.date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return t;
}

std::string stem_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string name_from_request(std::string_view raw) {
  std::string s = percent_decode(raw);
  // Windows path rules: both separators; trailing separators and "." parts ignored.
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '/' || c == '\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  std::string last;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    last = *it;
    break;
  }
  if (last.size() >= 2 && last[1] == ':' && std::isalpha(static_cast<unsigned char>(last[0]))) last = last.substr(2);
  return last;
}

std::optional<fs::path> resolve_render_doc(const std::string& doc) {
  if (doc.empty()) return std::nullopt;
  fs::path answer = host::artifacts::OUTPUT() / doc;
  if (!is_file(answer)) {
    std::optional<fs::path> best;
    for (const fs::path& folder : {host::artifacts::UPLOADS(), host::artifacts::OUTPUT()}) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        bool match = n == doc || (n.size() > doc.size() && n.compare(n.size() - doc.size(), doc.size(), doc) == 0 &&
                                  n[n.size() - doc.size() - 1] == '_');
        if (!match || !is_file(it->path())) continue;
        if (!best || mtime(it->path()) > mtime(*best)) best = it->path();
      }
    }
    if (best) answer = *best;
  }
  if (is_file(answer)) return answer;
  return std::nullopt;
}

std::optional<fs::path> latest_diagnose_path() {
  std::optional<fs::path> best;
  std::error_code ec;
  for (fs::directory_iterator it(host::artifacts::OUTPUT(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    const std::string suffix = "-diagnose.json";
    if (n.size() < suffix.size() || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (!best || mtime(it->path()) >= mtime(*best)) best = it->path();
  }
  return best;
}

Variants product_variants(const std::string& name) {
  Variants v;
  std::string stem = stem_of(name);
  if (stem.empty() || stem == "..") return v;
  for (const fs::path& folder : {host::artifacts::OUTPUT(), host::artifacts::UPLOADS()}) {
    if (!v.word && is_file(folder / (stem + ".docx"))) v.word = folder / (stem + ".docx");
    if (!v.word && is_file(folder / (stem + ".doc"))) v.word = folder / (stem + ".doc");
    if (!v.pdf && is_file(folder / (stem + ".pdf"))) v.pdf = folder / (stem + ".pdf");
  }
  return v;
}

Package build_product_package(const std::string& name) {
  Package p;
  p.filename = stem_of(name) + "-打包.zip";
  Variants v = product_variants(name);
  std::vector<std::string> missing;
  if (!v.word) missing.push_back("Word");
  if (!v.pdf) missing.push_back("PDF");
  if (!missing.empty()) {
    p.reason = "该产物缺少 " + base::text::join(missing, " 与 ") + " 版本，无法打包";
    return p;
  }
  base::zip::Writer w;
  for (const fs::path& f : {*v.word, *v.pdf}) {
    w.add(f.filename().string(), base::files::read_file(f), base::zip::Method::Deflated, dos_time(f));
  }
  p.bytes = w.finish();
  return p;
}

std::string content_disposition(const std::string& name) {
  std::string ascii;
  for (char32_t cp : base::text::to_u32(name)) ascii += cp < 0x80 ? static_cast<char>(cp) : '?';
  std::string encoded;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  // A quote or line break in the name must not end the header value early.
  for (char& c : ascii) {
    if (c == '"' || c == '\r' || c == '\n' || c == '\\') c = '?';
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

std::optional<std::string> validate_spec_file(const fs::path& path) {
  if (base::text::lower(path.extension().string()) != ".docx") {
    return "模板文件必须是 .docx（旧版 .doc 会自动转换；其他格式请先另存为 .docx 后重新上传）。";
  }
  try {
    auto archive = base::zip::Archive::open(path);
    if (archive.contains("word/document.xml")) return std::nullopt;
  } catch (const std::exception&) {
  }
  return "模板文件无效（不是可读的 Word .docx），请用 Word/WPS 另存为 .docx 后重新上传。";
}

std::pair<std::optional<fs::path>, std::optional<std::string>> convert_doc_to_docx(const fs::path& file) {
  namespace pt = vornel::validation::proc_track;
  if (base::text::lower(file.extension().string()) != ".doc") return {std::nullopt, std::nullopt};
  std::string stem = file.stem().string();
  if (stem.find('\\') != std::string::npos || stem.find("..") != std::string::npos) {
    return {std::nullopt, "文件路径异常，无法处理。"};
  }
  fs::path outdir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  fs::path target = outdir / (stem + ".docx");
  auto soffice = host::components::find_libreoffice();
  if (!soffice) {
    // Word automation does not exist here; the Word route reports that.
    return {std::nullopt, "旧版 .doc 转换失败（未找到 LibreOffice，Word 不可用），请用 Word/WPS 另存为 .docx 后重新上传。"};
  }
  // Two conversions sharing a profile fail silently, so each call gets its own.
  base::files::TempDir profile("vornel-lo-");
  std::vector<std::string> cmd = {soffice->string(),
                                  "-env:UserInstallation=file://" + (profile.path() / "lo-profile").string(),
                                  "--headless", "--convert-to", "docx", "--outdir", outdir.string(), file.string()};
  try {
    pt::RunOptions o;
    o.timeout = 120.0;
    auto r = pt::run(cmd, o);
    if (r.returncode != 0) {
      return {std::nullopt, "旧版 .doc 文件转换失败，请用 Word 或 WPS 另存为 .docx 后重新上传。"};
    }
  } catch (const pt::ProcessTimeoutError&) {
    std::error_code ec;
    for (const std::string& n : {file.filename().string(), target.filename().string()}) {
      fs::remove(outdir / (".~lock." + n + "#"), ec);
    }
    return {std::nullopt, "旧版 .doc 文件转换超时（文件较大），请用 Word 或 WPS 另存为 .docx 后重新上传。"};
  }
  if (is_file(target)) return {target, std::nullopt};
  return {std::nullopt, "转换后的 .docx 文件未生成，请用 Word 或 WPS 另存为 .docx 后重新上传。"};
}

}  // namespace server::documents
