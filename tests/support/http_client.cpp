#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {

static bool _same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (_same_name(n, name)) return v;
    return std::nullopt;
}

std::size_t HttpReply::count(std::string_view name) const {
    std::size_t c = 0;
    for (const auto& h : headers) c += _same_name(h.first, name);
    return c;
}

RawHttpClient::RawHttpClient(std::uint16_t port, IpFamily family) {
    fd_ = ::socket(family == IpFamily::v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    if (family == IpFamily::v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        std::string why = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("connect: " + why);
    }
}

RawHttpClient::RawHttpClient(std::uint16_t port, const std::string& ipv4_source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::inet_pton(AF_INET, ipv4_source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::string why = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("connect from " + ipv4_source + ": " + why);
    }
}

RawHttpClient::~RawHttpClient() { close(); }

void RawHttpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RawHttpClient::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

std::uint16_t RawHttpClient::local_port() const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

void RawHttpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool RawHttpClient::read_more() {
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw std::runtime_error("no answer within 20 s");
        if (n < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
        pending_.append(buf, static_cast<std::size_t>(n));
        return n > 0;
    }
}

HttpReply RawHttpClient::read_reply(bool head_only) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!read_more()) throw std::runtime_error("connection ended before the response's head: " + pending_);
    HttpReply r;
    r.head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    std::size_t eol = r.head.find("\r\n");
    r.status_line = r.head.substr(0, eol);
    if (r.status_line.size() >= 12) r.status = std::stoi(r.status_line.substr(9, 3));
    for (std::size_t pos = eol + 2; pos < end;) {
        std::size_t next = r.head.find("\r\n", pos);
        std::string line = r.head.substr(pos, next - pos);
        std::size_t colon = line.find(':');
        std::size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
        pos = next + 2;
    }
    if (head_only || r.status < 200 || r.status == 204 || r.status == 304) return r;
    if (std::optional<std::string> length = r.header("Content-Length")) {
        std::size_t n = std::stoull(*length);
        while (pending_.size() < n)
            if (!read_more()) throw std::runtime_error("connection ended inside the response's body");
        r.body = pending_.substr(0, n);
        pending_.erase(0, n);
    } else {
        while (read_more()) {
        }
        r.body = std::move(pending_);
        pending_.clear();
    }
    return r;
}

std::string RawHttpClient::read_bytes(std::size_t n) {
    while (pending_.size() < n && read_more()) {
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, out.size());
    return out;
}

bool RawHttpClient::closed_by_server() {
    if (!pending_.empty()) return false;
    return !read_more() && pending_.empty();
}

HttpReply http_exchange(std::uint16_t port, std::string_view request, IpFamily family) {
    RawHttpClient c(port, family);
    c.send(request);
    return c.read_reply();
}

}  // namespace testing_support
