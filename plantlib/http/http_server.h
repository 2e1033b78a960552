// The plant software's HTTP/1.1 server for web applications: one dual-stack listening socket,
// one detached thread per connection, persistent connections with a wait limit between
// requests, gzip for text answers of useful size, every record in the program's log.
// An application is a plain function from a request to a response; it never sees the sockets
// or the parser, and the server treats every response by the same rules:
// - A text body without "Content-Length" is sent with its own length; a generated or file body
//   without one is sent to the end of the connection, with "Connection: close"; a body that
//   turns out empty is sent with the length 0.
// - Only a response that declares its "Content-Length" can be compressed (make_response does).
// - The answer to HEAD is the answer to GET: the server sends its headers and drops the body.
// - A body longer than its declared length is cut there, and a body that differs from it ends
//   the connection after the response, so the next answer on it is never mistaken.
// - Header fields past their limits answer 431, a transfer coding other than chunked 501, a
//   body past its limit 413, a request that has not arrived whole in time 408, two Host fields
//   or a malformed chunk 400; each closes the connection. Empty lines before a request line are
//   passed over, and HTTP/1.2 to 1.9 are answered as HTTP/1.1.
// - A throw from the application (or from its body) before the headers went out answers 500;
//   after that, the connection ends. Either way the failure is reported to the error stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace plantlib {

struct HttpServerShared;

// Header fields in the order they were given; names compare without regard to ASCII case.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

    // The value of the first field of that name; nullopt when there is none.
    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const;
    // Appends a field, beside any others of the same name.
    void add(std::string name, std::string value);
    // Removes every field of the name, then appends the new one.
    void set(std::string name, std::string value);
    // Removes every field of the name; answers how many there were.
    std::size_t remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
    std::vector<Field>::const_iterator end() const { return fields_.end(); }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Field> fields_;
};

// Where an application writes its failure reports: the process's standard error stream when it
// has one, otherwise the program's log (ERROR "wsgi: " and the text, one record per line).
class ErrorStream {
public:
    virtual ~ErrorStream() = default;
    // Answers the length of the text written.
    virtual std::size_t write(std::string_view text) = 0;
    virtual void flush() {}
};

// One request as it arrived. The server has read its body whole before the application runs,
// so a body the application ignores is never taken for the next request. The request lives
// until its response has been written whole: a body generator may refer to it.
struct HttpRequest {
    std::string method;          // "GET", as sent (methods are case-sensitive)
    std::string target;          // "/a%20b?x=1", as sent: nothing is decoded
    std::string path;            // the target before the first "?"
    std::string query;           // the target after the first "?"; empty without one
    std::string version;         // "HTTP/1.1" or "HTTP/1.0" (a later 1.x arrives as "HTTP/1.1")
    HttpHeaders headers;         // as sent, repeated fields included
    std::string body;            // chunked bodies arrive joined; at most the settings' body_limit
    std::string client_address;  // the host part: "::1", or "::ffff:127.0.0.1" for IPv4
    std::uint16_t client_port = 0;  // the client's port; 0 when the socket no longer knows it
    ErrorStream* errors = nullptr;  // never null when the server calls the application
};

// Called until it answers nullopt; each text is sent as it comes (an empty one is skipped), so a
// generator that waits for its next event streams (server-sent events). Runs on the connection's
// thread.
using HttpChunkSource = std::function<std::optional<std::string>()>;

// An answer that stays open and sends its texts as they come (server-sent events): its headers
// go out at once, it has no length and is never compressed, and the connection ends with it.
// next(wait) answers the next text, an empty one when nothing came within about `wait`, or
// nullopt to end the stream. Between calls the server ends the stream itself once the client
// has closed its side (or sent anything more) or the server is stopping. No time limit of the
// server applies to it. Runs on the connection's thread.
struct HttpEventStream {
    std::function<std::optional<std::string>(std::chrono::milliseconds wait)> next;
};

// A file sent in blocks as the body; set "Content-Length" (its size) to keep the connection.
struct HttpFileBody {
    std::filesystem::path path;
};

// A text that the application keeps and sends many times, with its gzip form made once by
// gzip_text (null: not made). The compression rule applies as to any text; where it compresses,
// the kept form goes out instead of a new one, byte for byte the same.
struct HttpSharedBody {
    std::shared_ptr<const std::string> text;  // never null
    std::shared_ptr<const std::string> gzip;
};

struct HttpResponse {
    int status = 200;
    std::string reason;  // empty: the status's standard reason phrase ("OK", "Not Found")
    HttpHeaders headers;
    using Body = std::variant<std::string, HttpChunkSource, HttpFileBody, HttpSharedBody, HttpEventStream>;
    Body body;
};

// The usual answer: a text body with its "Content-Type" and its "Content-Length".
HttpResponse make_response(int status, std::string content_type, std::string body);
HttpResponse make_response(int status, std::string content_type, HttpSharedBody body);

// The server's compression of an answer: gzip (RFC 1952) at level 6.
std::string gzip_text(std::string_view data);

// Called once per request, on the request's connection thread, several at a time: it guards its
// own shared data.
using HttpApplication = std::function<HttpResponse(const HttpRequest&)>;

// The limits that keep one client (or a thousand idle ones) from taking the server from the
// plant's operators: every wait is bounded, and so are the connections and what each holds.
// Tests shorten them; the web mode takes them as they are.
struct HttpServerSettings {
    std::chrono::milliseconds timeout{1000};            // longest wait for a connection: bounds a stop
    std::chrono::milliseconds keepalive_timeout{5000};  // wait for each further request on a connection
    std::chrono::milliseconds first_request_timeout{30000};  // wait for the first request of a connection
    // From a request's first byte until its request line, headers and body have all arrived,
    // whatever the pace of the bytes (then 408 and the close). The answer has no such limit.
    std::chrono::milliseconds request_timeout{60000};
    std::size_t body_limit = 64 * 1024;  // larger request bodies are refused (413): the routes need none
    // Connections beyond these are answered 503 and closed at once.
    std::size_t max_connections = 512;
    std::size_t max_connections_per_client = 64;  // per client address
    // The last of the connections are kept for addresses that hold fewer than light_client of
    // them (an operator's browser holds about six), so that a few addresses that hold many
    // cannot take every place.
    std::size_t reserved_connections = 64;
    std::size_t light_client = 8;
};

// A listening server on one IPv6 socket that also takes IPv4 clients (as ::ffff: addresses).
// Each connection runs on a detached thread of its own, which holds what it needs from the
// server, so neither the process nor the server's end waits for it.
class NorvHTTPServer {
public:
    // Binds and listens at once. host: an address such as "::" (every IPv6 and IPv4 address);
    // port 0 takes a free one (see port()). Throws std::system_error when the address cannot be
    // had (the port in use), std::invalid_argument for a host that is no address.
    NorvHTTPServer(const std::string& host, std::uint16_t port, HttpApplication app,
                   HttpServerSettings settings = {});
    // Closes the listening socket; serve_forever must have returned.
    ~NorvHTTPServer();
    NorvHTTPServer(const NorvHTTPServer&) = delete;
    NorvHTTPServer& operator=(const NorvHTTPServer&) = delete;

    std::uint16_t port() const;
    // Runs the accept loop on the calling thread until stop(); a stop that came first ends it
    // before it serves anyone.
    void serve_forever();
    // Callable from any thread; returns at once. serve_forever ends within settings.timeout.
    // Event streams end within their wait; other connections in progress go on until they end
    // by themselves.
    void stop();
    // Connections whose threads are still running (for tests and benchmarks).
    std::size_t connection_count() const;

private:
    struct Listener;
    std::shared_ptr<HttpServerShared> shared_;
    std::unique_ptr<Listener> listener_;
    std::atomic<bool> stop_{false};
};

}  // namespace plantlib
