// A raw HTTP client for tests of servers on loopback: exact bytes out, each response read back
// as it came, so tests see the status line, every header and where the connection ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpReply {
    std::string head;         // status line and headers as sent, with the empty line
    std::string status_line;  // "HTTP/1.1 200 OK"
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of the header (name without regard to case); nullopt when absent.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

enum class IpFamily { v6, v4 };  // connects to ::1 or 127.0.0.1

class RawHttpClient {
public:
    // Every read gives up after 20 seconds (std::runtime_error), so a broken server fails the
    // test instead of hanging it.
    explicit RawHttpClient(std::uint16_t port, IpFamily family = IpFamily::v6);
    // To 127.0.0.1 from the given loopback address (any of 127.0.0.0/8), so that a test can
    // play many client machines.
    RawHttpClient(std::uint16_t port, const std::string& ipv4_source);
    ~RawHttpClient();
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    // The client's own port, as the server sees it.
    std::uint16_t local_port() const;
    void send(std::string_view bytes);
    // One response: its head, then "Content-Length" bytes of body, or everything up to the end
    // of the stream when it declares no length. head_only: the answer to HEAD (no body).
    // Throws std::runtime_error when the connection ends before the response does.
    HttpReply read_reply(bool head_only = false);
    // Bytes up to the given count, fewer only when the connection ends.
    std::string read_bytes(std::size_t n);
    // Whether the server ends the stream without sending anything more.
    bool closed_by_server();
    void shutdown_send();
    void close();

private:
    bool read_more();  // false at the end of the stream
    int fd_ = -1;
    std::string pending_;  // read past the last response
};

// A request on a connection of its own, and its response.
HttpReply http_exchange(std::uint16_t port, std::string_view request, IpFamily family = IpFamily::v6);

}  // namespace testing_support
