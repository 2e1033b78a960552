// The parts of the HTTP server that its own source files share: the server's state that every
// connection thread holds, the per-connection request handler and the per-request response
// writer. Nothing outside plantlib/http_*.cpp includes this header.
#pragma once

#include "plantlib/http/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plantlib {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t REQUEST_LINE_LIMIT = 65536;  // with its line end; one byte more is read to tell
constexpr std::size_t HEADER_LIMIT = 65536;        // bytes of header fields after the request line
constexpr std::size_t HEADER_COUNT_LIMIT = 100;
constexpr std::string_view HTTP_VERSION = "1.1";   // of every status line we send
constexpr std::array<std::string_view, 4> GZIP_TYPES = {"text/", "application/javascript", "application/json",
                                                        "image/svg+xml"};
constexpr std::uint64_t GZIP_MIN_SIZE = 1024;
constexpr std::uint64_t GZIP_MAX_SIZE = 16 * 1024 * 1024;  // compressed whole up to this, streamed above
constexpr int GZIP_LEVEL = 6;
// After our last answer, how long what the client still sends is read away before the close.
constexpr std::chrono::milliseconds LINGER_TIME{2000};
// The longest an event stream waits for its next text: bounds how soon it notices a client
// gone or a stop.
constexpr std::chrono::milliseconds STREAM_WAIT{250};

// The most one read takes from the socket: the buffer of a connection grows only as far as its
// request needs.
constexpr std::size_t READ_BLOCK = 16 * 1024;
// A chunk's size line (size and extensions) and each trailer field, with the line end.
constexpr std::size_t CHUNK_LINE_LIMIT = 4096;

// The sink for error output when the process has no standard error stream: each text that is
// not only blanks and line ends becomes one ERROR record "wsgi: " + text (trailing blanks cut).
// Holds no state, so one instance serves every request.
class LoggingErrorStream : public ErrorStream {
public:
    std::size_t write(std::string_view text) override;
};

// What the listening server and each of its connection threads share. A connection thread
// holds it by shared_ptr, so it outlives the server object if need be (the sockets need the
// io_context, the requests need the application).
struct HttpServerShared {
    asio::io_context io;
    HttpApplication app;
    HttpServerSettings settings;
    LoggingErrorStream error_sink;
    std::atomic<std::size_t> connections{0};
    std::atomic<bool> stopping{false};  // set by stop(): event streams end

    // Whether the caps leave room for one more connection from the address. Only the accept
    // loop admits, and handlers only leave, so the answer holds until the handler exists.
    bool has_room(const std::string& client_address) const;
    // A handler counts itself among the connections, overall and per address, while it lives.
    void enter(const std::string& client_address);
    void leave(const std::string& client_address);

private:
    mutable std::mutex clients_mutex_;
    std::unordered_map<std::string, std::size_t> per_client_;
};

// At most one record a second of a kind that may come in floods (failed accepts, refused
// connections); the records held back are counted into the next one.
class LogLimiter {
public:
    // Whether a record is due now; `held_back` then tells how many were not written since.
    bool due(std::size_t& held_back);

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
    std::size_t held_back_ = 0;
    bool any_ = false;
};

// Whether the socket turns readable (data, end of stream or an error) within the wait. asio's
// blocking reads ignore SO_RCVTIMEO (they fall back to an unbounded poll), so every read with a
// time limit is the platform's receive_until, and this wait serves the accept loop.
bool wait_readable(tcp::socket::native_handle_type fd, std::chrono::milliseconds wait);

// Whether a socket error means that the client went away (broken pipe, reset, aborted).
bool is_client_gone(const boost::system::error_code& ec);

// The standard reason phrase of a status ("Not Found"); empty for a code it does not know.
std::string_view reason_phrase(int status);

// The value of the "Date" header for now.
std::string http_date_now();

// One connection, on its own thread: reads requests and hands each to a NorvServerHandler.
class NorvHTTPRequestHandler {
public:
    NorvHTTPRequestHandler(std::shared_ptr<HttpServerShared> server, tcp::socket socket, std::string client_address);
    ~NorvHTTPRequestHandler();
    NorvHTTPRequestHandler(const NorvHTTPRequestHandler&) = delete;
    NorvHTTPRequestHandler& operator=(const NorvHTTPRequestHandler&) = delete;

    // The connection loop; catches every failure that ends the connection, then closes it.
    void handle();

    // A record of the request handling, with the client's address in front.
    void log_message(std::string_view text) const;  // DEBUG
    void log_error(std::string_view text) const;    // ERROR
    // The access line: the request line in quotes, the status code, the body bytes or "-".
    void log_request(int code, std::optional<std::uint64_t> size) const;
    // The process's standard error stream when it has one, otherwise the shared log sink.
    ErrorStream& get_stderr();

    // Writes the parts in order, all of them. Answers false when the client has gone (and the
    // connection then ends after this response); throws boost::system::system_error otherwise.
    bool write(const std::vector<asio::const_buffer>& parts);

    const std::string& client_address() const { return client_address_; }
    // Whether an event stream on this connection is over: the server stops, or the client,
    // which sends nothing on one, closed its side.
    bool event_stream_over();
    bool close_connection = true;  // ends the connection loop after the current request

private:
    using Clock = std::chrono::steady_clock;
    enum class LineRead { line, closed, idle, slow, too_long };
    enum class Feed { done, closed, slow, failed };
    // How a body ended: whole, or the status of the answer that refuses it (0: the client went
    // away in the middle of it).
    struct BodyRead {
        bool whole = false;
        int status = 0;
    };
    // wait: for the request's first byte; from it the whole request has settings.request_timeout.
    void handle_one(std::chrono::milliseconds wait, bool first);
    LineRead read_request_line(std::chrono::milliseconds wait, std::size_t& line_size, Clock::time_point& deadline);
    void answer_request(std::size_t line_size, Clock::time_point deadline);
    template <class Parser>
    Feed feed(Parser& parser, Clock::time_point deadline, boost::system::error_code& ec);
    BodyRead read_sized_body(std::uint64_t length, Clock::time_point deadline, std::string& body);
    BodyRead read_chunked_body(Clock::time_point deadline, std::string& body);
    // One line of the chunked framing, without its CR LF; a bare LF or an overlong line is 400.
    BodyRead read_chunk_line(Clock::time_point deadline, std::string& line);
    // At least `want` bytes in the buffer, reading until the deadline.
    BodyRead fill(std::size_t want, Clock::time_point deadline);
    // Reads what the socket has into the buffer, waiting until the deadline; false when it
    // passed first. Sets eof at the end of the stream.
    bool read_into_buffer(Clock::time_point deadline, std::size_t most, bool& eof);
    void send_error(int code);
    void close_socket();

    std::shared_ptr<HttpServerShared> server_;  // declared before socket_: outlives it
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;  // outlives each request: it may hold the start of the next
    std::chrono::microseconds receive_wait_{0};  // the socket's receive time-out (receive_until)
    std::string client_address_;
    std::string requestline_;  // without its line end
    std::string command_;
    std::string request_version_;
};

// One request: calls the application and writes its response by the server's rules (the
// compression rule, the declared length, the close of a connection whose answer has none).
class NorvServerHandler {
public:
    NorvServerHandler(NorvHTTPRequestHandler& handler, HttpRequest request, const HttpApplication& app);
    // Writes the response whole and logs the access line. Failures of the application and of
    // its body are reported to the error stream; failures of the connection are thrown.
    void run();

private:
    void finish_response();
    void gzip_result();
    std::string read_whole_body(std::uint64_t declared);
    void stream_gzip(std::uint64_t declared);
    void cleanup_headers();
    void write(std::string_view data);
    void send_headers(std::string_view first_data);
    void send(std::string_view head, std::string_view data);
    void finish_content();
    void stream_events(const HttpEventStream& stream);
    void handle_error();
    std::string_view clip(std::string_view data);

    NorvHTTPRequestHandler& handler_;
    HttpRequest request_;
    const HttpApplication& app_;
    ErrorStream& errors_;
    HttpResponse response_;
    bool bodiless_ = false;     // HEAD, or a status that has no body
    bool headers_sent_ = false;
    bool client_gone_ = false;
    bool overrun_ = false;                 // the body was longer than its declared length
    std::optional<std::uint64_t> length_;  // the declared "Content-Length", once headers are sent
    std::uint64_t bytes_sent_ = 0;         // body bytes
    std::exception_ptr connection_failure_;
};

}  // namespace plantlib
