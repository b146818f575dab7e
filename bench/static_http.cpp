// The baseline of bench/console_load: one file's bytes served at every address, GET or POST, by
// the HTTP library tarn-console is built on, with the same pool of threads. Prints its port.
//   static_http FILE
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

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

  httplib::Server server;
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_tcp_nodelay(true);  // as tarn-console
  auto answer = [&body](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "text/html; charset=utf-8");
  };
  server.Get(".*", answer);
  server.Post(".*", answer);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::cout << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
