// Starts the real engine program with a private data directory, a free port
// and a real parent process, and drives it over HTTP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "lifecycle_auth.hpp"
#include "parent_watchdog.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/fake_http.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const std::string LOCAL_TOKEN = "local-token-for-tests";
const std::string LIFE_TOKEN(64, 'c');
const std::string API_KEY = "sk-e2e-VERY-SECRET-0042";

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A started child that is always ended when the object dies.
struct Proc {
  pid_t pid = -1;
  ~Proc() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // The exit status when the child ends within `seconds`; -1 otherwise.
  int wait_exit(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

class Engine {
 public:
  Engine() : data_("vornel-e2e-") {
    port_ = free_port();
    parent_.pid = ::fork();
    if (parent_.pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test leaves nothing behind
      ::execlp("sleep", "sleep", "300", nullptr);
      ::_exit(127);
    }
    // The parent's start time is readable once it runs.
    std::optional<std::int64_t> created;
    for (int i = 0; i < 100 && !created; ++i) {
      created = parent_watchdog::process_start_time(parent_.pid);
      if (!created) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    engine_.pid = ::fork();
    if (engine_.pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setenv("VORNEL_DATA_DIR", data_.path().c_str(), 1);
      ::setenv("VORNEL_PORT", std::to_string(port_).c_str(), 1);
      ::setenv("VORNEL_PARENT_PID", std::to_string(parent_.pid).c_str(), 1);
      ::setenv("VORNEL_PARENT_CREATED", std::to_string(created.value_or(0)).c_str(), 1);
      ::setenv("VORNEL_LIFECYCLE_TOKEN", LIFE_TOKEN.c_str(), 1);
      ::setenv("VORNEL_LOCAL_TOKEN", LOCAL_TOKEN.c_str(), 1);
      ::setenv("VORNEL_PREVIEW_CACHE_DIR", (data_.path() / "preview-cache").c_str(), 1);
      ::unsetenv("VORNEL_ALLOW_UNMANAGED");
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      int out = ::open((data_.path() / "engine.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open((data_.path() / "engine.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execl(VORNEL_SERVER_PROGRAM, VORNEL_SERVER_PROGRAM, nullptr);
      ::_exit(127);
    }
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_connection_timeout(2);
    client_->set_read_timeout(30);
    for (int i = 0; i < 300; ++i) {
      if (auto r = client_->Get("/api/lifecycle?purpose=health"); r && r->status == 200) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  httplib::Client& http() { return *client_; }
  Proc& engine() { return engine_; }
  Proc& parent() { return parent_; }
  const fs::path& data() const { return data_.path(); }
  static httplib::Headers token() { return {{"X-Local-Token", LOCAL_TOKEN}}; }

 private:
  base::files::TempDir data_;
  int port_ = 0;
  Proc parent_;
  Proc engine_;
  std::unique_ptr<httplib::Client> client_;
  bool ready_ = false;
};

// One raw request on a fresh connection; the reply's status code.
int raw_status(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[256] = {};
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  if (n < 12) return -1;
  return std::atoi(buf + 9);
}

std::string multipart(const std::string& field, const std::string& filename, const std::string& bytes) {
  return "--BOUND\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--BOUND--\r\n";
}

}  // namespace

TEST(EngineEndToEnd, gates_routes_settings_downloads_and_parent_exit) {
  Engine e;
  ASSERT_TRUE(e.ready()) << base::files::try_read_file(e.data() / "engine.err").value_or("");
  auto& http = e.http();

  // Origin guard, preflight and CORS.
  auto foreign = http.Get("/api/health", {{"Origin", "https://evil.example"}, {"X-Local-Token", LOCAL_TOKEN}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, R"({"error": "forbidden"})");
  EXPECT_EQ(http.Get("/api/health", {{"Sec-Fetch-Site", "cross-site"}})->status, 403);
  auto pre = http.Options("/anything", {{"Origin", "http://127.0.0.1:1421"}});
  EXPECT_EQ(pre->status, 200);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:1421");
  auto allowed = http.Get("/api/health", {{"Origin", "http://127.0.0.1:1421/"}, {"X-Local-Token", LOCAL_TOKEN}});
  EXPECT_EQ(allowed->status, 200);
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:1421/");
  EXPECT_EQ(allowed->get_header_value("Vary"), "Origin");

  // Body limit before anything else, also on unknown paths; 501 for other methods.
  std::string host = "Host: 127.0.0.1:" + std::to_string(e.port()) + "\r\n";
  EXPECT_EQ(raw_status(e.port(), "POST /nowhere HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n"), 413);
  EXPECT_EQ(raw_status(e.port(), "POST /api/tasks/cancel HTTP/1.1\r\n" + host + "Content-Length: 805306369\r\n\r\n"), 413);
  EXPECT_EQ(raw_status(e.port(), "PUT /api/health HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"), 501);

  // Token gates: every route but the lifecycle proof needs the local token.
  EXPECT_EQ(http.Get("/api/health")->status, 401);
  EXPECT_EQ(http.Get("/api/health", {{"X-Local-Token", "wrong"}})->status, 401);
  EXPECT_EQ(http.Get("/api/health", {{"X-Local-Token", " " + LOCAL_TOKEN + " "}})->status, 200);
  EXPECT_EQ(http.Get("/api/health?", Engine::token())->status, 404);
  EXPECT_EQ(http.Get("/api/no-such-route", Engine::token())->status, 404);
  EXPECT_EQ(http.Get("/api/tasks/state", Engine::token())->status, 400);
  auto state = http.Get("/api/tasks/state?task_id=nope", Engine::token());
  EXPECT_EQ(ordered_json::parse(state->body)["state"], nullptr);
  EXPECT_EQ(http.Post("/api/format", Engine::token(), "{}", "application/json")->status, 501);
  EXPECT_EQ(http.Post("/api/format", "{}", "application/json")->status, 401);
  auto agent = http.Post("/api/agent", "{}", "application/json");
  EXPECT_EQ(agent->status, 200);
  EXPECT_EQ(agent->body.find("data: {\"type\": \"error\""), 0u);
  auto cancel = http.Post("/api/tasks/cancel", Engine::token(), "", "application/json");
  EXPECT_EQ(ordered_json::parse(cancel->body), ordered_json::parse(R"({"success": true, "cancelled": false, "jobs": 0})"));

  // Settings round trip with a stored key that never shows.
  ordered_json upsert = {{"action", "upsert"},
                         {"provider", {{"name", "E2E"}, {"base_url", "https://e2e.example.com/v1"}}},
                         {"api_key", API_KEY}};
  auto saved = http.Post("/api/llm-config", Engine::token(), upsert.dump(), "application/json");
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(ordered_json::parse(saved->body)["provider"]["key_hint"], "****0042");
  auto config = http.Get("/api/llm-config", Engine::token());
  EXPECT_EQ(ordered_json::parse(config->body)["has_key"], true);
  auto bad = http.Post("/api/llm-config", Engine::token(), R"({"base_url": "http://public.example.com"})",
                       "application/json");
  EXPECT_EQ(bad->status, 400);
  auto exported = http.Get("/api/llm-config-export", Engine::token());
  std::string export_path = ordered_json::parse(exported->body)["path"];
  for (const auto& reply : {saved->body, config->body, exported->body}) {
    EXPECT_EQ(reply.find(API_KEY), std::string::npos);
  }
  for (const fs::path& f : {e.data() / "config" / "settings.json", fs::path(export_path), e.data() / "engine.out",
                            e.data() / "engine.err"}) {
    EXPECT_EQ(base::files::try_read_file(f).value_or("").find(API_KEY), std::string::npos) << f;
  }

  // Model routes: the test without a key answers in its body; a body that is
  // not an object is an error reply, never a dropped connection.
  auto test = http.Post("/api/llm-test", Engine::token(), R"({"base_url": "https://x.example.com", "model": "m"})",
                        "application/json");
  EXPECT_EQ(test->status, 200);
  EXPECT_EQ(ordered_json::parse(test->body)["ok"], false);
  EXPECT_EQ(http.Post("/api/chat", Engine::token(), "[1]", "application/json")->status, 500);
  EXPECT_EQ(http.Post("/api/chat", "{}", "application/json")->status, 401);

  // Uploads: a template saved as a user pack, a role probe.
  std::string docx = vornel::testing::make_docx_bytes({});
  auto save = http.Post("/api/templates/save", Engine::token(), multipart("spec", "dir\\模板.docx", docx),
                        "multipart/form-data; boundary=BOUND");
  ASSERT_EQ(save->status, 200) << save->body;
  EXPECT_EQ(ordered_json::parse(save->body)["created"], true);
  auto invalid = http.Post("/api/templates/save", Engine::token(), multipart("spec", "x.docx", "not a zip"),
                           "multipart/form-data; boundary=BOUND");
  EXPECT_EQ(invalid->status, 400);
  auto probe = http.Post("/api/roles/probe", Engine::token(), multipart("file", "d.docx", docx),
                         "multipart/form-data; boundary=BOUND");
  EXPECT_EQ(probe->status, 200);
  EXPECT_TRUE(ordered_json::parse(probe->body).contains("role_hint"));
  // A body above the in-memory limit is spooled to a file and parsed the same way.
  std::string big(9u << 20, 'z');
  auto big_probe = http.Post("/api/roles/probe", Engine::token(), multipart("file", "big.docx", big),
                             "multipart/form-data; boundary=BOUND");
  ASSERT_EQ(big_probe->status, 200);
  EXPECT_EQ(ordered_json::parse(big_probe->body)["ok"], false);

  // Downloads: by name only, from output or uploads; a path never escapes.
  base::files::atomic_write(e.data() / "output" / "论文.docx", docx);
  auto down = http.Get("/api/download/%E8%AE%BA%E6%96%87.docx", Engine::token());
  ASSERT_EQ(down->status, 200);
  EXPECT_EQ(down->body, docx);
  // (The HTTP client decodes percent escapes in header values.)
  EXPECT_EQ(down->get_header_value("Content-Disposition").rfind("attachment; filename=\"??.docx\"; filename*=UTF-8''", 0),
            0u);
  EXPECT_EQ(http.Get("/api/download/..%2F..%2Fconfig%2Fsettings.json", Engine::token())->status, 404);
  EXPECT_EQ(http.Get("/api/download/..", Engine::token())->status, 404);
  EXPECT_EQ(http.Get("/api/download/%E8%AE%BA%E6%96%87.docx")->status, 401);
  std::string link = ordered_json::parse(http.Get("/api/health", Engine::token())->body)["link_token"];
  EXPECT_EQ(http.Get("/api/download/%E8%AE%BA%E6%96%87.docx?t=" + link,
                     {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}})
                ->status,
            200);
  auto pkg = http.Get("/api/download-package/%E8%AE%BA%E6%96%87.docx", Engine::token());
  EXPECT_EQ(pkg->status, 404);
  EXPECT_NE(pkg->body.find("PDF"), std::string::npos);

  // A lifecycle header outside ASCII is refused, not dropped.
  EXPECT_EQ(http.Get("/api/lifecycle?purpose=shutdown",
                     {{"X-Vornel-Lifecycle-Request-Challenge", std::string(62, 'a') + "\xc3\xa9"},
                      {"X-Vornel-Lifecycle-Request-Proof", "x"}})
                ->status,
            403);
  auto health = ordered_json::parse(http.Get("/api/lifecycle?purpose=health")->body);
  EXPECT_EQ(health["proof"], lifecycle_auth::lifecycle_proof(LIFE_TOKEN, "lifecycle", health["challenge"].get<std::string>()));

  // The parent app ends: the engine follows with status 0.
  e.parent().stop();
  EXPECT_EQ(e.engine().wait_exit(10), 0);
}

// Page images load by <img>, which sends no header: they carry the run's link token.
TEST(EngineEndToEnd, page_previews_and_images_by_link_token) {
  if (::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  Engine e;
  ASSERT_TRUE(e.ready());
  auto& http = e.http();
  vornel::testing::make_docx(e.data() / "output" / "预览.docx",
                             {{"word/document.xml", vornel::testing::document_xml(vornel::testing::para("第一页"))}});
  EXPECT_EQ(http.Get("/api/render-pages?doc=%2Fetc%2Fpasswd", Engine::token())->status, 400);
  auto pages = http.Get("/api/render-pages?doc=%E9%A2%84%E8%A7%88.docx", Engine::token());
  ASSERT_EQ(pages->status, 200);
  auto body = ordered_json::parse(pages->body);
  ASSERT_EQ(body["success"], true) << pages->body;
  ASSERT_GE(body["page_count"].get<int>(), 1);
  std::string url = body["pages"][0];
  auto image = http.Get(url, {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(image->body.substr(1, 3), "PNG");
  std::string without = url.substr(0, url.find('?'));
  EXPECT_EQ(http.Get(without)->status, 401);
  EXPECT_EQ(http.Get(without + "?t=wrong")->status, 401);
  EXPECT_EQ(http.Get(without, Engine::token())->status, 200);

  // A legacy .DOC template is converted on the way in; its temporary files go.
  base::files::TempDir work("vornel-doc-");
  std::string cmd = "soffice -env:UserInstallation=file://" + (work.path() / "p").string() +
                    " --headless --convert-to doc --outdir " + work.path().string() + " " +
                    (e.data() / "output" / "预览.docx").string() + " >/dev/null 2>&1";
  ASSERT_EQ(::system(cmd.c_str()), 0);
  std::string doc = base::files::read_file(work.path() / "预览.doc");
  auto saved = http.Post("/api/templates/save", Engine::token(), multipart("spec", "旧模板.DOC", doc),
                         "multipart/form-data; boundary=BOUND");
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(ordered_json::parse(saved->body)["pack"]["name"].get<std::string>().rfind("tplconv_", 0), 0u);
  for (const auto& entry : fs::directory_iterator(e.data() / "uploads")) {
    EXPECT_EQ(entry.path().filename().string().rfind("tplconv_", 0), std::string::npos) << entry.path();
  }
}

TEST(EngineEndToEnd, proved_shutdown_ends_the_engine_and_frees_the_port) {
  Engine e;
  ASSERT_TRUE(e.ready()) << base::files::try_read_file(e.data() / "engine.err").value_or("");
  auto& http = e.http();
  EXPECT_EQ(http.Post("/api/shutdown")->status, 403);
  std::string request_challenge(64, '7');
  auto issued = http.Get("/api/lifecycle?purpose=shutdown",
                         {{"X-Vornel-Lifecycle-Request-Challenge", request_challenge},
                          {"X-Vornel-Lifecycle-Request-Proof",
                           lifecycle_auth::lifecycle_proof(LIFE_TOKEN, "request-shutdown", request_challenge)}});
  ASSERT_EQ(issued->status, 200);
  std::string challenge = ordered_json::parse(issued->body)["challenge"];
  httplib::Headers prove = {{"X-Vornel-Lifecycle-Challenge", challenge},
                            {"X-Vornel-Lifecycle-Proof", lifecycle_auth::lifecycle_proof(LIFE_TOKEN, "shutdown", challenge)}};
  auto down = http.Post("/api/shutdown", prove);
  ASSERT_EQ(down->status, 200);
  EXPECT_EQ(down->body, R"({"status": "shutting_down"})");
  EXPECT_EQ(e.engine().wait_exit(10), 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(e.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST(EngineEndToEnd, interrupt_while_serving_exits_with_status_0) {
  base::files::TempDir data("vornel-e2e-");
  int port = free_port();
  Proc p;
  p.pid = ::fork();
  if (p.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("VORNEL_DATA_DIR", data.path().c_str(), 1);
    ::setenv("VORNEL_PORT", std::to_string(port).c_str(), 1);
    ::setenv("VORNEL_ALLOW_UNMANAGED", "1", 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(VORNEL_SERVER_PROGRAM, VORNEL_SERVER_PROGRAM, nullptr);
    ::_exit(127);
  }
  httplib::Client client("127.0.0.1", port);
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    // Without a lifecycle token the route answers 400: enough to know it serves.
    if (auto r = client.Get("/api/lifecycle?purpose=health"); r && r->status == 400) up = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up);
  ::kill(p.pid, SIGINT);
  EXPECT_EQ(p.wait_exit(10), 0);
}

// Start-ups that must refuse: exit status 1 and nothing served.
TEST(EngineEndToEnd, refused_start_ups_exit_with_status_1) {
  // A port some other program listens on.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(busy, 4);
  socklen_t len = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  std::string busy_port = std::to_string(ntohs(a.sin_port));

  struct Row {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
  };
  std::vector<Row> rows = {
      {"managed without parent", {}},
      {"lifecycle token empty", {{"VORNEL_PARENT_PID", "1"}, {"VORNEL_PARENT_CREATED", "1"}, {"VORNEL_LIFECYCLE_TOKEN", ""}}},
      {"parent not verified", {{"VORNEL_PARENT_PID", "1"}, {"VORNEL_PARENT_CREATED", "1"}, {"VORNEL_LIFECYCLE_TOKEN", "t"}}},
      {"auth timeout not a number", {{"VORNEL_ALLOW_UNMANAGED", "1"}, {"VORNEL_AUTH_TIMEOUT", "abc"}}},
      {"port not a number", {{"VORNEL_ALLOW_UNMANAGED", "1"}, {"VORNEL_PORT", "eighty"}}},
      {"port already served", {{"VORNEL_ALLOW_UNMANAGED", "1"}, {"VORNEL_PORT", busy_port}}},
  };
  for (const Row& row : rows) {
    base::files::TempDir data("vornel-e2e-");
    Proc p;
    p.pid = ::fork();
    if (p.pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (const char* v : {"VORNEL_ALLOW_UNMANAGED", "VORNEL_PARENT_PID", "VORNEL_PARENT_CREATED",
                            "VORNEL_LIFECYCLE_TOKEN", "VORNEL_AUTH_TIMEOUT"}) {
        ::unsetenv(v);
      }
      ::setenv("VORNEL_DATA_DIR", data.path().c_str(), 1);
      ::setenv("VORNEL_PORT", std::to_string(free_port()).c_str(), 1);
      for (const auto& [k, v] : row.env) ::setenv(k, v.c_str(), 1);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(VORNEL_SERVER_PROGRAM, VORNEL_SERVER_PROGRAM, nullptr);
      ::_exit(127);
    }
    EXPECT_EQ(p.wait_exit(20), 1) << row.what;
  }
  ::close(busy);
}

// The model routes answer for real against an OpenAI-compatible server on
// 127.0.0.1: the connection test, the model list and the plain chat through
// the saved, active provider profile.
TEST(EngineEndToEnd, model_routes_against_a_local_provider) {
  vornel::testing::FakeServer provider;
  provider.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"choices":[{"message":{"content":"pong from the provider"}}]})", "application/json");
  });
  provider.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"id":"m1"},{"id":"m2"}]})", "application/json");
  });
  Engine e;
  ASSERT_TRUE(e.ready()) << base::files::try_read_file(e.data() / "engine.err").value_or("");
  auto& http = e.http();
  const std::string base = provider.url("/v1");

  ordered_json test = {{"base_url", base}, {"model", "m1"}, {"api_key", "sk-local-key"}};
  auto tested = http.Post("/api/llm-test", Engine::token(), test.dump(), "application/json");
  ASSERT_EQ(tested->status, 200);
  const auto t = ordered_json::parse(tested->body);
  EXPECT_EQ(t["ok"], true) << tested->body;
  EXPECT_EQ(t["sample"], "pong from the provider");
  EXPECT_EQ(provider.seen().back().header("Authorization"), "Bearer sk-local-key");

  auto models = http.Post("/api/llm-models", Engine::token(), ordered_json({{"base_url", base}, {"api_key", "k"}}).dump(),
                          "application/json");
  const auto m = ordered_json::parse(models->body);
  EXPECT_EQ(m["ok"], true) << models->body;
  EXPECT_EQ(m["count"], 2);

  ordered_json upsert = {{"action", "upsert"},
                         {"provider", {{"name", "Local model"}, {"base_url", base}, {"model", "m1"}}},
                         {"api_key", "sk-local-key"}};
  auto saved = http.Post("/api/llm-config", Engine::token(), upsert.dump(), "application/json");
  ASSERT_EQ(saved->status, 200) << saved->body;
  const std::string id = ordered_json::parse(saved->body)["provider"]["id"];
  ASSERT_EQ(http.Post("/api/llm-config", Engine::token(), ordered_json({{"action", "activate"}, {"id", id}}).dump(),
                      "application/json")->status, 200);
  auto chat = http.Post("/api/chat", Engine::token(),
                        R"({"messages": [{"role": "user", "content": "你好"}]})", "application/json");
  ASSERT_EQ(chat->status, 200);
  EXPECT_EQ(ordered_json::parse(chat->body)["reply"], "pong from the provider") << chat->body;
  const auto sent = ordered_json::parse(provider.seen().back().body);
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  EXPECT_EQ(sent["messages"][1]["content"], "你好");
}
