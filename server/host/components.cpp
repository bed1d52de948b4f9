#include "host/components.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <cstdlib>
#include <fcntl.h>

#include "base/py.hpp"
#include "base/text.hpp"
#include "host/artifacts.hpp"
#include "vornel/validation/proc_track.hpp"
#include "vornel/validation/providers.hpp"
#include "vornel/validation/renderers.hpp"

namespace host::components {

namespace fs = std::filesystem;

namespace {

constexpr int PORT = 8765;

OJson record(const char* name, const char* label, const char* status, const OJson& version, const std::string& detail) {
  OJson r;
  r["name"] = name;
  r["label"] = label;
  r["status"] = status;
  r["version"] = version;
  r["detail"] = detail;
  return r;
}

// The user's own data folder, where the shell installs components.
fs::path user_data_folder() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share";
  return {};
}

// Depth-first, each folder before its subfolders, levels 0..8 below `root`.
std::optional<fs::path> search(const fs::path& root, int level) {
  std::error_code ec;
  std::vector<fs::path> subdirs;
  bool has_soffice = false;
  fs::directory_iterator it(root, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (it->is_directory(e2) && !it->is_symlink(e2)) subdirs.push_back(it->path());
    else if (it->path().filename() == "soffice") has_soffice = true;
  }
  if (has_soffice) return root / "soffice";
  if (level >= 8) return std::nullopt;
  for (const auto& d : subdirs) {
    if (auto hit = search(d, level + 1)) return hit;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_libreoffice() {
  for (const fs::path& root : {host::artifacts::DATA_DIR() / "libreoffice", user_data_folder() / "Vornel" / "libreoffice"}) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    if (auto hit = search(root, 0)) return hit;
  }
  return vornel::validation::providers::find_soffice();
}

std::pair<std::string, std::string> run(const std::vector<std::string>& cmd, double timeout) {
  namespace pt = vornel::validation::proc_track;
  try {
    if (cmd.empty()) return {"", "not found"};
    if (cmd[0].find('/') != std::string::npos ? !fs::exists(cmd[0]) : !pt::which(cmd[0])) return {"", "not found"};
    pt::RunOptions o;
    o.timeout = timeout;
    auto r = pt::run(cmd, o);
    return {base::text::strip(r.out.value_or("")), base::text::strip(r.err.value_or(""))};
  } catch (const pt::ProcessTimeoutError&) {
    return {"", "timeout"};
  } catch (const std::exception& e) {
    return {"", e.what()};
  }
}

// The engine is always the built program here: it carries its runtime and
// dependencies itself.
OJson probe_runtime() {
  return record("runtime", "排版引擎", "ok", "内置（编译版）", "排版服务以内置编译引擎运行，无需独立运行时");
}

OJson probe_deps() { return record("deps", "引擎依赖", "ok", "内置（编译版）", "排版依赖已随编译引擎内置"); }

OJson probe_libreoffice() {
  std::optional<fs::path> found;
  try {
    found = find_libreoffice();
  } catch (const std::exception& e) {
    return record("libreoffice", "LibreOffice", "broken", nullptr, std::string("探测失败: ") + e.what());
  }
  if (!found) return record("libreoffice", "LibreOffice", "missing", nullptr, "未安装（.doc 旧格式转换不可用）");
  auto [out, err] = run({found->string(), "--version"}, 15.0);
  return record("libreoffice", "LibreOffice", "ok", out.empty() ? OJson(nullptr) : OJson(out), found->string());
}

OJson probe_word() {
  try {
    if (vornel::validation::renderers::word_render_available())
      return record("word", "Word 渲染验证", "ok", "Word COM", "Word COM 可用");
    return record("word", "Word 渲染验证", "missing", nullptr, "未安装 Word 或 COM 不可用（验证降级为静态门禁）");
  } catch (const std::exception& e) {
    return record("word", "Word 渲染验证", "unchecked", nullptr, std::string("探测失败: ") + e.what());
  }
}

bool port_in_use(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool in_use = false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) {
    in_use = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 300) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      in_use = err == 0;
    }
  }
  ::close(fd);
  return in_use;
}

OJson probe_port() {
  bool in_use = port_in_use(PORT);
  std::string where = "127.0.0.1:" + std::to_string(PORT);
  if (in_use) return record("port", "本地服务端口", "ok", "8765", where + " 已被监听");
  return record("port", "本地服务端口", "unchecked", "8765", where + " 当前无监听（服务未启动）");
}

OJson probe_disk() {
  struct statvfs st{};
  const fs::path& out = host::artifacts::OUTPUT();
  if (::statvfs(out.c_str(), &st) != 0) {
    return record("disk", "产物盘空间", "unchecked", nullptr, std::string("探测失败: ") + std::strerror(errno));
  }
  double free_gib = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / 1073741824.0;
  std::string version = base::py::repr_float(base::py::round(free_gib, 1)) + " GB 可用";
  return record("disk", "产物盘空间", free_gib >= 1.0 ? "ok" : "broken", version, out.string());
}

OJson inventory() {
  OJson list = OJson::array();
  list.push_back(probe_runtime());
  list.push_back(probe_deps());
  list.push_back(probe_libreoffice());
  list.push_back(probe_word());
  list.push_back(probe_port());
  list.push_back(probe_disk());
  return list;
}

}  // namespace host::components
