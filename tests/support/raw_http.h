// A plain TCP client for tests of an HTTP server on this machine: sends exactly the bytes a test
// gives (a request cut short, a flood of header lines, a body sent a chunk at a time), from a
// chosen loopback address, and reads what comes back. Used by the web console's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarn::test {

class RawHttp {
 public:
  // Connects to 127.0.0.1:port from `from` (any address of 127.0.0.0/8).
  explicit RawHttp(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("no socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error(std::string("cannot bind to ") + from);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
      throw std::runtime_error("cannot connect");
  }
  ~RawHttp() { ::close(fd_); }
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  // Sends all of `bytes`, waiting at most `wait` for room; false once the server has closed or
  // stopped reading.
  bool send(std::string_view bytes, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    while (!bytes.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0 || (p.revents & (POLLERR | POLLHUP)))
        return false;
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // True when an answer (or the end of the connection) can be read within `wait`.
  bool readable(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

  // What comes until the server closes, or until `wait` has passed without a byte.
  std::string readAll(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::string text;
    char chunk[16384];
    while (readable(wait)) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

  // One whole answer: its head and the Content-Length bytes after it.
  std::string readAnswer(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::string text;
    char chunk[16384];
    for (;;) {
      const std::size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t length = std::stoul("0" + header(text, "Content-Length"));
        if (text.size() >= end + 4 + length) return text.substr(0, end + 4 + length);
      }
      if (!readable(wait)) return text;
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        return text;
      }
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd() const { return fd_; }
  // Set once a read found the connection closed by the server.
  bool closed() const { return closed_; }

  static int status(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
  }
  // The value of a header line of an answer (the name in the answer's own case); empty if none.
  static std::string header(const std::string& answer, const std::string& name) {
    const std::size_t end = answer.find("\r\n\r\n");
    const std::string head = "\r\n" + answer.substr(0, end) + "\r\n";
    std::string lowerHead = head, lowerName = "\r\n" + name + ": ";
    for (char& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lowerHead.find(lowerName);
    if (at == std::string::npos) return {};
    const std::size_t from = at + lowerName.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
  static std::string body(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace tarn::test
