// A client on a plain socket, for what an HTTP library will not send: a header a byte at a time,
// a declared body that never comes, a connection dropped in the middle of a request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvane::testkit {

struct RawResponse {
  int status = 0;  // 0: no complete answer
  std::string head, body;
  bool Has(std::string_view line) const { return head.find(line) != std::string::npos; }
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port; a send buffer size other than 0 is set before connecting.
  explicit RawClient(int port, int send_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (send_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends all of data; false once the peer refused it.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What arrives within the time, until the peer closes; closed tells whether it did.
  std::string Read(std::chrono::milliseconds within, bool* closed = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + within;
    std::string out;
    if (closed) *closed = false;
    for (;;) {
      if (RawResponse r = Parse(out); r.status && stop_at_answer_) return out;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[16384];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The first bytes to arrive within the time (empty when none came or the peer closed).
  std::string ReadSome(std::chrono::milliseconds within) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return {};
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // The next answer on the connection (keep-alive: the connection stays open).
  RawResponse Answer(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    stop_at_answer_ = true;
    std::string text = pending_ + Read(within);
    stop_at_answer_ = false;
    RawResponse r = Parse(text);
    std::size_t used = r.status ? r.head.size() + r.body.size() : 0;
    pending_ = text.substr(used);
    return r;
  }

  // Reads an answer out of text: the head through its blank line and a body of Content-Length.
  static RawResponse Parse(const std::string& text) {
    RawResponse r;
    auto end = text.find("\r\n\r\n");
    if (end == std::string::npos || !text.starts_with("HTTP/1.")) return r;
    std::string head = text.substr(0, end + 4);
    std::size_t length = 0;
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto cl = lower.find("\r\ncontent-length:"); cl != std::string::npos) {
      length = std::stoul(head.substr(cl + 17));
    }
    if (text.size() < head.size() + length) return r;
    r.head = head;
    r.body = text.substr(head.size(), length);
    r.status = std::stoi(head.substr(9, 3));
    return r;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool stop_at_answer_ = false;
  std::string pending_;
};

}  // namespace quorvane::testkit
