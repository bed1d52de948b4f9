#include "vornel/tools/naming.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/regex.hpp"
#include "base/text.hpp"

namespace vornel::tools::naming {

namespace {

namespace fs = std::filesystem;
using base::regex::Regex;

// Upload prefixes: eight lower-case hex digits and "_", one per upload.
const Regex& UID_RE() { return base::regex::cached(R"(^(?:[0-9a-f]{8}_)+)"); }
const Regex& SUGGEST_CHAIN_RE() { return base::regex::cached(R"((-suggest-\d{8}-\d{6})+$)"); }
const Regex& COMPACT_CHAIN_RE() { return base::regex::cached(R"((-\d{4}-\d{6})+$)"); }
const Regex& TX_RE() { return base::regex::cached(R"(^tx_[0-9a-f]{12}-(?:candidate|backup)$)"); }
const Regex& P3FIX_RE() { return base::regex::cached(R"(^p3fix_\d+_[0-9a-f]{8}_)"); }
const Regex& INTERNAL_RE() { return base::regex::cached(R"(^[0-9a-f]{8}_(?:formatted|scan_form)$)"); }
const Regex& CONFLICT_RE() { return base::regex::cached(R"(^(.+(?:-\d{4}-\d{6}|-suggest-\d{8}-\d{6}))-\d{1,2}$)"); }

constexpr std::string_view JOINERS = " _-";

bool is_internal(std::string_view name) {
  return TX_RE().search(name).has_value() || INTERNAL_RE().search(name).has_value();
}

// The final component of a Windows or POSIX path, without a drive prefix.
std::string final_component(std::string_view text) {
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    text.remove_prefix(2);
  }
  auto cut = text.find_last_of("/\\");
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  return std::string(text);
}

// The name without its last extension; a dot that opens or ends the name is
// not an extension.
std::string drop_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
  return name.substr(0, dot);
}

std::string cut_match(const Regex& re, const std::string& s) { return re.sub("", s); }

bool exclusive_create(const fs::path& path, std::error_code& ec) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  ::close(fd);
  ec.clear();
  return true;
}

}  // namespace

std::string clean_stem(std::string_view stem, std::optional<std::size_t> limit) {
  // 1-2. The working name: the last path component without its extension.
  const std::string text = base::text::strip(stem);
  std::string name = drop_extension(final_component(text));
  if (name.empty()) name = text;

  // 3. Transaction copies and intermediate files never name a product.
  if (is_internal(name)) return {};

  // 4. An earlier delivery's clash counter goes with its stamp below.
  if (auto m = CONFLICT_RE().search(name)) name = m->group(1);

  // 5. Peel prefixes and stamp chains until nothing more comes off.
  for (int round = 0; round < 8; ++round) {
    const std::string before = name;
    name = base::text::strip(cut_match(UID_RE(), name), JOINERS);
    name = base::text::strip(cut_match(P3FIX_RE(), name), JOINERS);
    name = cut_match(SUGGEST_CHAIN_RE(), name);
    name = cut_match(COMPACT_CHAIN_RE(), name);
    if (name == before) break;
  }

  // 6. Nothing but joiners, or a wrapper name uncovered by the peeling.
  if (base::text::strip(name, JOINERS).empty() || is_internal(name)) return {};

  // 7. The cut counts code points, never bytes.
  if (limit && *limit != 0 && base::text::cp_len(name) > *limit) {
    name = base::text::rstrip(base::text::cp_prefix(name, *limit), JOINERS);
  }
  return name;
}

std::string deliver_name(std::string_view doc_hint, std::string_view ext, std::optional<std::int64_t> ts) {
  std::string name = clean_stem(doc_hint);
  if (name.empty()) name = FALLBACK_NAME;

  std::time_t when = (ts && *ts != 0) ? static_cast<std::time_t>(*ts) : std::time(nullptr);
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, std::string(STAMP_FORMAT).c_str(), &tm);

  std::string extension(ext);
  if (!base::text::starts_with(extension, ".")) extension.insert(0, ".");
  return name + "-" + stamp + extension;
}

fs::path unique_in(const fs::path& directory, std::string_view filename) {
  std::error_code ec;
  fs::path first = directory / fs::path(std::string(filename));
  if (exclusive_create(first, ec)) return first;
  if (ec != std::errc::file_exists) throw fs::filesystem_error("cannot reserve product name", first, ec);

  const std::string name(filename);
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (unsigned long long k = 2;; ++k) {
    fs::path candidate = directory / fs::path(stem + "-" + std::to_string(k) + ext);
    if (exclusive_create(candidate, ec)) return candidate;
    if (ec != std::errc::file_exists) throw fs::filesystem_error("cannot reserve product name", candidate, ec);
  }
}

std::string display_name(std::string_view product, std::string_view fallback) {
  std::string name = clean_stem(product, std::nullopt);
  return name.empty() ? std::string(fallback) : name;
}

}  // namespace vornel::tools::naming
