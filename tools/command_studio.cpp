// synth studio: serve the studio page (the WebAssembly build's static folder)
// over HTTP on this machine, so that a browser can open it. The page runs
// the engine itself; this command only hands out its files, with the
// headers that give it cross-origin isolation (SharedArrayBuffer needs it).
//
// The command is there in every build; without cpp-httplib (the Windows
// cross build) it says that the studio is unavailable and exits 1.
#include <cstdio>
#include <optional>
#include <string>

#include "tools/commands.h"

#ifdef SYNTH_HAVE_STUDIO
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace tools {
namespace {

constexpr const char* kCommand = "studio";
constexpr int kDefaultPort = 8780;

struct StudioOptions {
  int port = kDefaultPort;
  std::optional<std::string> dir;
  std::string host = "127.0.0.1";
};

#ifdef SYNTH_HAVE_STUDIO
namespace fs = std::filesystem;

// The types the page's files are served as; anything else goes without one.
constexpr const char* kMimeTypes[][2] = {
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"wasm", "application/wasm"},
    {"song", "text/plain; charset=utf-8"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"map", "application/json"},
};

bool holdsPage(const fs::path& dir) {
  std::error_code error;
  return fs::is_regular_file(dir / "index.html", error);
}

// Where the page is looked for, first to last: --dir, else
// $SYNTH_STUDIO_DIR, else the installed share folder beside the tool's bin
// folder, else, for a tool in a build tree (build/PRESET/tools/synth), the
// wasm preset's output in the same tree.
std::vector<fs::path> pageFolders(const StudioOptions& options) {
  if (options.dir) return {fs::path(*options.dir)};
  if (const char* env = std::getenv("SYNTH_STUDIO_DIR"); env != nullptr && *env != '\0') {
    return {fs::path(env)};
  }
  std::error_code error;
  const fs::path tool = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path bin = tool.parent_path();
  std::vector<fs::path> folders = {(bin / ".." / "share" / "synth" / "studio").lexically_normal()};
  const fs::path buildTree = bin.parent_path();
  if (fs::is_regular_file(buildTree / "CMakeCache.txt", error)) {
    folders.push_back((buildTree.parent_path() / "wasm" / "web" / "studio").lexically_normal());
  }
  return folders;
}

Result<fs::path> findPage(const StudioOptions& options) {
  const std::vector<fs::path> folders = pageFolders(options);
  std::string tried;
  for (const fs::path& folder : folders) {
    if (holdsPage(folder)) return fs::absolute(folder).lexically_normal();
    tried += "\n  " + fs::absolute(folder).lexically_normal().string();
  }
  return Error{"no studio page: no index.html in" + (tried.empty() ? " any folder" : tried) +
               "\nBuild the page with 'cmake --preset wasm "
               "-DSYNTH_SONG_TABLES_PROGRAM=$PWD/build/release/song/make_song_tables && "
               "cmake --build --preset wasm'\n(see README.md), or name its folder with --dir "
               "or SYNTH_STUDIO_DIR."};
}

std::string urlOf(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

// Ends the server when SIGINT or SIGTERM arrives. The signals are blocked in
// every thread (the server's workers inherit the mask) and taken by one
// thread of its own with sigwait, so that nothing runs in a signal handler.
class StopOnSignal {
 public:
  explicit StopOnSignal(httplib::Server& server) : server_(server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    waiter_ = std::thread([this] { wait(); });
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  // Once the server has stopped, for whatever reason.
  ~StopOnSignal() {
    finished_ = true;
    if (!signalled_) pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }

  bool signalled() const { return signalled_; }

 private:
  void wait() {
    int signal = 0;
    sigwait(&signals_, &signal);
    if (finished_) return;
    signalled_ = true;
    // A signal between binding and listening must still stop the server:
    // stop() acts only on a server that runs.
    while (!finished_ && !server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server_.stop();
  }

  httplib::Server& server_;
  sigset_t signals_{};
  std::thread waiter_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> signalled_{false};
};

Status runStudio(const StudioOptions& options) {
  Result<fs::path> page = findPage(options);
  if (!page) return page.error();

  httplib::Server server;
  // The page shares memory with its Workers: cross-origin isolation. It is
  // edited and rebuilt while served, so the browser asks again each time.
  server.set_default_headers({{"Cross-Origin-Opener-Policy", "same-origin"},
                              {"Cross-Origin-Embedder-Policy", "require-corp"},
                              {"Cache-Control", "no-cache"}});
  for (const auto& [extension, type] : kMimeTypes) {
    server.set_file_extension_and_mimetype_mapping(extension, type);
  }
  // httplib's own options share the port with any other server (SO_REUSEPORT):
  // a port in use must fail instead.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Files go out as they are: httplib would compress a text file for every
  // request, and with brotli at its best quality the page's script took a
  // second to arrive instead of a hundredth. A body of known length from a
  // provider is sent unencoded.
  server.set_file_request_handler([](const httplib::Request&, httplib::Response& response) {
    auto body = std::make_shared<const std::string>(std::move(response.body));
    response.body.clear();
    const std::string type = response.get_header_value("Content-Type");
    response.headers.erase("Content-Type");  // the provider sets it again
    response.set_content_provider(body->size(), type,
                                  [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                    return sink.write(body->data() + offset, length);
                                  });
  });
  // The mount point refuses paths that climb out of the folder.
  if (!server.set_mount_point("/", page->string())) {
    return Error{page->string() + ": cannot serve this folder"};
  }
  server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::to_string(response.status) + ": " + request.path + "\n",
                         "text/plain; charset=utf-8");
  });

  StopOnSignal stop(server);
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    return Error{"cannot listen on " + urlOf(options.host, options.port) +
                 " (is the port in use, or the address not this machine's? --port 0 picks a "
                 "free port)"};
  }
  std::printf("Studio at %s  (Ctrl+C to stop)\n", urlOf(options.host, port).c_str());
  std::printf("  serving %s\n", page->c_str());
  std::fflush(stdout);
  const bool listened = server.listen_after_bind();
  if (!listened && !stop.signalled()) {
    return Error{"the server at " + urlOf(options.host, port) + " stopped unexpectedly"};
  }
  return {};
}

constexpr const char* kUnavailable = "";
#else
constexpr const char* kUnavailable =
    "the studio is unavailable in this build (no " SYNTH_STUDIO_MISSING ")";

Status runStudio(const StudioOptions&) {
  return Error{kUnavailable};
}
#endif

}  // namespace

void addStudioCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] = addCommand(
      tool, exitCode, kCommand, "serve the studio page to a browser on this machine", runStudio);
  command
      .add_option("--port", options.port,
                  "listen on port N (default: " + std::to_string(kDefaultPort) +
                      "; 0 picks a free\nport, and the address printed names it)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(0, 65535).description(""));
  command
      .add_option("--dir", options.dir,
                  "serve the page from DIR (default: $SYNTH_STUDIO_DIR,\n"
                  "else the installed page, else the wasm build's)")
      ->type_name("DIR");
  command
      .add_option("--host", options.host,
                  "listen on ADDR (default: 127.0.0.1, this machine only;\n"
                  "0.0.0.0 serves every network the machine is on)")
      ->type_name("ADDR");
  command.footer(
      "Serves the studio page, the song editor and player that run the engine\n"
      "in the browser, and prints its address. The page is the folder the wasm\n"
      "build makes (build/wasm/web/studio), or one installed beside the tool\n"
      "(../share/synth/studio from its bin folder). Every response carries the\n"
      "headers that isolate the page (Cross-Origin-Opener-Policy and\n"
      "Cross-Origin-Embedder-Policy), which its shared memory needs, and\n"
      "Cache-Control: no-cache. Ctrl+C stops it and exits 0; a missing page or a\n"
      "port that cannot be listened on exits 1.");
  noteUnavailable(command, kUnavailable);
}

}  // namespace tools
