// Test tool: serves the embedded store over plain HTTP exactly as the custom scheme answers,
// so pages tested in a browser run under the real policy. Not installed with the program.
// Usage: corvane-assets --listen HOST:PORT   (port 0 picks a free port; the first line
// on standard output is the bound base URL)
#include <httplib.h>

#include <charconv>
#include <iostream>
#include <memory>
#include <string>

#include "app/asset_store.h"

int main(int argc, char** argv) {
  std::string listen = argc == 3 && std::string(argv[1]) == "--listen" ? argv[2] : "";
  size_t colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos) {
    auto [end, ec] = std::from_chars(listen.data() + colon + 1, listen.data() + listen.size(), port);
    if (ec != std::errc() || end != listen.data() + listen.size() || port < 0 || port > 65535) port = -1;
  }
  if (port < 0 || colon == 0) {
    std::cerr << "usage: corvane-assets --listen HOST:PORT\n";
    return 2;
  }
  std::string host = listen.substr(0, colon);

  httplib::Server server;
  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    auto asset = std::make_shared<corvane::assets::AssetResponse>(corvane::assets::serve_asset(req.path));
    res.status = asset->status;
    if (!asset->content_security_policy.empty()) {
      res.set_header("Content-Security-Policy", asset->content_security_policy);
    }
    // A sized provider keeps the library from re-encoding text bodies, so the bytes and
    // headers stay those of the custom scheme.
    res.set_content_provider(asset->body.size(), asset->content_type,
                             [asset](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(asset->body.data() + offset, length);
                             });
  });

  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "corvane-assets: cannot listen on " << listen << "\n";
    return 1;
  }
  std::cout << "http://" << host << ":" << port << "/" << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
