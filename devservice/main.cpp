// devservice --listen HOST:PORT --db PATH [--test-mode] [--release-dir DIR] [--allow-origin ORIGIN]...
//            [--pwned-data FILE] [--public]
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <csignal>
#include <unistd.h>
#include <iostream>
#include <thread>

#include "options.h"
#include "routes.h"

namespace {

// A rotation sends every record and the manifest in one request: room for 100,000 entries.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr std::size_t kWorkerThreads = 32;
constexpr std::size_t kRequestsPerConnection = 100;

// The build writes the breach dataset beside the program.
std::string dataset_beside_program() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (exe.parent_path() / "pwned-passwords.txt").string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace devservice;
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "devservice: " << options.error() << '\n' << kUsage << '\n';
    return 2;
  }

  // Signals go to one thread that stops the server, so the database closes cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (options->pwned_data.empty()) options->pwned_data = dataset_beside_program();

  std::unique_ptr<Service> service;
  try {
    service = std::make_unique<Service>(*options);
  } catch (const std::exception& e) {
    std::cerr << "devservice: " << e.what() << '\n';
    return 1;
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_keep_alive_max_count(kRequestsPerConnection);
  // Headers and body go out in separate writes; without this each reply waits on a delayed ACK.
  server.set_tcp_nodelay(true);
  // httplib's default also sets SO_REUSEPORT, which lets a second service share a busy port
  // silently; keep only SO_REUSEADDR so a restart binds at once and a clash fails loudly.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  install_common_handling(server, *service);
  Router router(server, *service);
  register_all_routes(router);

  int port = options->port == 0 ? server.bind_to_any_port(options->host)
                                : (server.bind_to_port(options->host, options->port) ? options->port : -1);
  if (port < 0) {
    std::cerr << "devservice: could not listen on " << options->host << ':' << options->port << '\n';
    return 1;
  }
  bool v6 = options->host.find(':') != std::string::npos;
  std::cout << "listening on http://" << (v6 ? "[" + options->host + "]" : options->host) << ':' << port << std::endl;
  if (options->test_mode) std::cerr << "devservice: test mode, /__test endpoints enabled\n";

  std::atomic<bool> signalled = false;
  std::thread stopper([&server, &signalled, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    signalled = true;
    server.stop();
  });
  bool ok = server.listen_after_bind();
  if (!signalled) kill(getpid(), SIGTERM);  // release the stopper; the signal is blocked everywhere
  stopper.join();
  return ok ? 0 : 1;
}
