// The baseline of bench/console_load: one file's bytes served at every address, GET or POST, by
// the HTTP transport tarn-console is built on, with the same limits and workers. Prints its port.
//   static_http FILE
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "web/http_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: static_http FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "static_http: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string body = bytes.str();

  tarn::web::HttpLimits limits;
  limits.workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
  tarn::web::HttpServer server(
      limits,
      [&body](const tarn::web::HttpRequest&) {
        tarn::web::HttpAnswer answer;
        answer.response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                                   {"Cache-Control", "no-store"}};
        answer.response.body = body;
        return answer;
      },
      nullptr,
      [](int status, const tarn::web::HttpRequest&) {
        tarn::web::HttpResponse refused;
        refused.status = status;
        return refused;
      });
  const int port = server.bind("127.0.0.1", 0);
  if (port <= 0) return 1;
  std::cout << port << std::endl;
  server.run();
  return 0;
}
