// The connection loop of the HTTP server: the request line read by ourselves (for its bound and
// the wait between requests), the rest of the request parsed by Beast, the platform's error
// answers, and the records with the client's address in front.
#include "plantlib/http/http_server_internal.h"

#include "plantlib/system/log.h"
#include "plantlib/system/platform.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>

namespace plantlib {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

class StderrStream : public ErrorStream {
public:
    std::size_t write(std::string_view text) override { return std::fwrite(text.data(), 1, text.size(), stderr); }
    void flush() override { std::fflush(stderr); }
};

}  // namespace

static std::string _str(beast::string_view s) { return std::string(s.data(), s.size()); }

// The request line comes from the client: control characters must not reach the log as they are.
static std::string _printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string_view reason_phrase(int status) {
    if (status < 100 || status > 999) return {};
    http::status s = http::int_to_status(static_cast<unsigned>(status));
    if (s == http::status::unknown) return {};
    beast::string_view r = http::obsolete_reason(s);
    return {r.data(), r.size()};
}

NorvHTTPRequestHandler::NorvHTTPRequestHandler(std::shared_ptr<HttpServerShared> server, tcp::socket socket,
                                               std::string client_address)
    : server_(std::move(server)), socket_(std::move(socket)), client_address_(std::move(client_address)) {
    server_->enter(client_address_);
}

NorvHTTPRequestHandler::~NorvHTTPRequestHandler() { server_->leave(client_address_); }

void NorvHTTPRequestHandler::log_message(std::string_view text) const { spdlog::debug("{} {}", client_address_, text); }

void NorvHTTPRequestHandler::log_error(std::string_view text) const { spdlog::error("{} {}", client_address_, text); }

void NorvHTTPRequestHandler::log_request(int code, std::optional<std::uint64_t> size) const {
    if (!spdlog::should_log(spdlog::level::debug)) return;  // not even formatted
    log_message(fmt::format("\"{}\" {} {}", _printable(requestline_), code, size ? std::to_string(*size) : "-"));
}

ErrorStream& NorvHTTPRequestHandler::get_stderr() {
    static StderrStream standard_error;
    if (has_stderr()) return standard_error;
    return server_->error_sink;
}

bool NorvHTTPRequestHandler::write(const std::vector<asio::const_buffer>& parts) {
    boost::system::error_code ec;
    asio::write(socket_, parts, ec);
    if (!ec) return true;
    if (!is_client_gone(ec)) throw boost::system::system_error(ec);
    close_connection = true;
    return false;
}

void NorvHTTPRequestHandler::handle() {
    try {
        close_connection = true;
        // A connection that never asks would hold its thread and descriptor for good.
        handle_one(server_->settings.first_request_timeout, true);
        while (!close_connection) handle_one(server_->settings.keepalive_timeout, false);
    } catch (const boost::system::system_error& e) {
        if (is_client_gone(e.code()))
            spdlog::info("silencing broken pipe error");
        else
            log_exception(spdlog::level::err, "request handler failed", e);
    } catch (...) {
        log_current_exception(spdlog::level::err, "request handler failed");
    }
    close_socket();
}

// Bytes that the client sent and we never read make the close send a reset, which can destroy
// our last answer (a 414 above all) before the client has read it: after our end of stream,
// read them away for a short while.
void NorvHTTPRequestHandler::close_socket() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    const auto deadline = std::chrono::steady_clock::now() + LINGER_TIME;
    char drain[4096];
    while (!ec) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(socket_.native_handle(), left)) break;
        socket_.read_some(asio::buffer(drain), ec);
    }
    socket_.close(ec);
}

bool NorvHTTPRequestHandler::read_into_buffer(Clock::time_point deadline, std::size_t most, bool& eof) {
    auto space = buffer_.prepare(std::min(most, READ_BLOCK));
    std::error_code sys_ec;
    std::optional<std::size_t> n =
        platform::receive_until(static_cast<platform::SocketHandle>(socket_.native_handle()),
                                static_cast<char*>(space.data()), space.size(), deadline, receive_wait_, sys_ec);
    if (sys_ec) throw boost::system::system_error(boost::system::error_code(sys_ec.value(), boost::system::system_category()));
    if (!n) return false;
    buffer_.commit(*n);
    eof = *n == 0;
    return true;
}

// The wait for the first byte is the connection's (the first request's or the keep-alive
// limit); from that byte on the whole request has its own deadline, so a client that sends a
// byte now and then cannot hold the connection either. Empty lines before the request line are
// passed over (a stray CR LF after a body), within the request line's bound.
NorvHTTPRequestHandler::LineRead NorvHTTPRequestHandler::read_request_line(std::chrono::milliseconds wait,
                                                                           std::size_t& line_size,
                                                                           Clock::time_point& deadline) {
    const std::size_t cap = REQUEST_LINE_LIMIT + 1;
    std::size_t searched = 0, skipped = 0;
    bool started = buffer_.size() > 0;  // a pipelined request has begun already
    deadline = Clock::now() + server_->settings.request_timeout;
    for (;;) {
        std::string_view data(static_cast<const char*>(buffer_.data().data()), std::min(buffer_.size(), cap - skipped));
        std::size_t lf = data.find('\n', searched);
        if (lf != std::string_view::npos && (lf == 0 || (lf == 1 && data[0] == '\r'))) {
            buffer_.consume(lf + 1);
            skipped += lf + 1;
            searched = 0;
            if (skipped >= cap) return LineRead::too_long;
            continue;
        }
        if (lf != std::string_view::npos) {
            line_size = lf + 1;
            return skipped + line_size > REQUEST_LINE_LIMIT ? LineRead::too_long : LineRead::line;
        }
        if (data.size() >= cap - skipped) return LineRead::too_long;
        searched = data.size();
        // Only a read that has to wait for the socket is bounded: a pipelined request that sits
        // in the buffer already would never turn the socket readable.
        bool eof = false;
        if (!read_into_buffer(started ? deadline : Clock::now() + wait, cap - skipped - data.size(), eof))
            return started ? LineRead::slow : LineRead::idle;
        if (eof) return LineRead::closed;
        if (!started) {
            started = true;
            deadline = Clock::now() + server_->settings.request_timeout;
        }
    }
}

// RFC 9110: a later minor version of HTTP/1 is answered as the highest we speak. Beast takes
// only 1.0 and 1.1, so the digit in the buffer becomes 1 before it parses; the log keeps the
// line as sent.
static void _downgrade_minor_version(char* line, std::size_t size) {
    std::string_view l(line, size);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (l.size() < 9 || l[l.size() - 9] != ' ') return;
    std::string_view version = l.substr(l.size() - 8);
    if (version.starts_with("HTTP/1.") && version[7] >= '2' && version[7] <= '9') line[l.size() - 1] = '1';
}

void NorvHTTPRequestHandler::handle_one(std::chrono::milliseconds wait, bool first) {
    requestline_.clear();
    command_.clear();
    request_version_.clear();
    close_connection = true;
    // What one request needed is not held for the connection's life (a long idle keep-alive).
    if (buffer_.size() == 0 && buffer_.capacity() > READ_BLOCK) buffer_.shrink_to_fit();
    std::size_t line_size = 0;
    Clock::time_point deadline;
    switch (read_request_line(wait, line_size, deadline)) {
    case LineRead::closed: return;
    case LineRead::idle:
        if (first)
            spdlog::debug("{} no request within {} ms, connection closed", client_address_, wait.count());
        else
            spdlog::debug("idle keep-alive connection closed");
        return;
    case LineRead::slow: send_error(408); return;
    case LineRead::too_long: send_error(414); return;
    case LineRead::line: break;
    }
    char* raw = static_cast<char*>(buffer_.data().data());
    std::string_view line(raw, line_size);
    requestline_ = std::string(line.substr(0, line.find_last_not_of("\r\n") + 1));
    if (requestline_.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return;  // no request: just close
    _downgrade_minor_version(raw, line_size);
    answer_request(line_size, deadline);
}

static bool _is_http_error(const boost::system::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// Beast reads only HTTP/1.0 and 1.1: a well-formed later version is one we do not speak, which
// is no malformed request.
static bool _version_too_new(std::string_view line) {
    std::string_view version = line.substr(line.find_last_of(' ') + 1);
    return version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '2' && version[5] <= '9' &&
           version[6] == '.' && version[7] >= '0' && version[7] <= '9';
}

// Beast parses the request line and headers from our buffer and we do every read, so each wait
// has the request's deadline (asio's blocking reads have none). The body we read ourselves.
template <class Parser>
NorvHTTPRequestHandler::Feed NorvHTTPRequestHandler::feed(Parser& parser, Clock::time_point deadline,
                                                          boost::system::error_code& ec) {
    for (;;) {
        if (buffer_.size() > 0) {
            std::size_t used = 0;
            try {
                used = parser.put(buffer_.data(), ec);
            } catch (const std::length_error&) {  // a field value past the 16-bit bound of Beast's fields
                ec = http::error::header_limit;
                return Feed::failed;
            }
            buffer_.consume(used);
            if (ec && ec != http::error::need_more) return Feed::failed;
            ec = {};
            if (parser.is_header_done()) return Feed::done;
            if (used > 0 && buffer_.size() > 0) continue;
        }
        bool eof = false;
        if (!read_into_buffer(deadline, 65536, eof)) return Feed::slow;
        if (eof) {
            parser.put_eof(ec);
            if (!ec && parser.is_header_done()) return Feed::done;
            if (!ec) ec = http::error::partial_message;
            return Feed::closed;
        }
    }
}

NorvHTTPRequestHandler::BodyRead NorvHTTPRequestHandler::fill(std::size_t want, Clock::time_point deadline) {
    while (buffer_.size() < want) {
        bool eof = false;
        if (!read_into_buffer(deadline, want - buffer_.size(), eof)) return {false, 408};
        if (eof) return {false, 0};
    }
    return {true, 0};
}

NorvHTTPRequestHandler::BodyRead NorvHTTPRequestHandler::read_sized_body(std::uint64_t length,
                                                                         Clock::time_point deadline, std::string& body) {
    body.reserve(static_cast<std::size_t>(length));
    while (body.size() < length) {
        if (buffer_.size() == 0) {
            bool eof = false;
            if (!read_into_buffer(deadline, static_cast<std::size_t>(length - body.size()), eof)) return {false, 408};
            if (eof) return {false, 0};
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), length - body.size()));
        body.append(static_cast<const char*>(buffer_.data().data()), take);
        buffer_.consume(take);
    }
    return {true, 0};
}

NorvHTTPRequestHandler::BodyRead NorvHTTPRequestHandler::read_chunk_line(Clock::time_point deadline, std::string& line) {
    std::size_t searched = 0;
    for (;;) {
        std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        std::size_t lf = data.find('\n', searched);
        if (lf != std::string_view::npos) {
            // RFC 9112: a chunk's lines end with CR LF; a bare LF could hide a second request.
            if (lf == 0 || data[lf - 1] != '\r' || lf + 1 > CHUNK_LINE_LIMIT) return {false, 400};
            line.assign(data.substr(0, lf - 1));
            buffer_.consume(lf + 1);
            return {true, 0};
        }
        if (data.size() >= CHUNK_LINE_LIMIT) return {false, 400};
        searched = data.size();
        BodyRead more = fill(data.size() + 1, deadline);
        if (!more.whole) return more;
    }
}

// chunk = size [ ";" extensions ] CRLF data CRLF, ended by a chunk of size 0, trailer fields
// (read and dropped) and an empty line.
NorvHTTPRequestHandler::BodyRead NorvHTTPRequestHandler::read_chunked_body(Clock::time_point deadline,
                                                                           std::string& body) {
    const std::uint64_t limit = server_->settings.body_limit;
    std::string line;
    for (;;) {
        if (BodyRead r = read_chunk_line(deadline, line); !r.whole) return r;
        std::string_view size_text(line);
        size_text = size_text.substr(0, size_text.find(';'));
        while (!size_text.empty() && (size_text.back() == ' ' || size_text.back() == '\t')) size_text.remove_suffix(1);
        if (size_text.empty()) return {false, 400};
        std::uint64_t size = 0;
        for (char c : size_text) {
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return {false, 400};
            size = size * 16 + static_cast<unsigned>(digit);
            if (size > limit) return {false, 413};  // also long before it could overflow
        }
        if (size == 0) break;
        if (body.size() + size > limit) return {false, 413};
        if (BodyRead r = read_sized_body(body.size() + size, deadline, body); !r.whole) return r;
        if (BodyRead r = fill(2, deadline); !r.whole) return r;
        if (std::string_view(static_cast<const char*>(buffer_.data().data()), 2) != "\r\n") return {false, 400};
        buffer_.consume(2);
    }
    for (std::size_t trailer_bytes = 0;;) {
        if (BodyRead r = read_chunk_line(deadline, line); !r.whole) return r;
        if (line.empty()) return {true, 0};
        trailer_bytes += line.size() + 2;
        if (trailer_bytes > HEADER_LIMIT) return {false, 431};
    }
}

// Only "chunked" is a transfer coding this server can take off; any other would leave a body
// whose end it cannot find.
template <class Request>
static bool _unknown_transfer_coding(const Request& req) {
    for (const auto& field : req) {
        if (field.name() != http::field::transfer_encoding) continue;
        std::string v = _str(field.value());
        std::size_t b = v.find_first_not_of(" \t");
        std::size_t e = v.find_last_not_of(" \t");
        if (b == std::string::npos || !beast::iequals(v.substr(b, e - b + 1), "chunked")) return true;
    }
    return false;
}

void NorvHTTPRequestHandler::answer_request(std::size_t line_size, Clock::time_point deadline) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(line_size + HEADER_LIMIT));
    parser.body_limit(server_->settings.body_limit);  // a declared length past it is refused at once
    beast::error_code ec;
    Feed fed = feed(parser, deadline, ec);
    std::string body;
    if (fed == Feed::done) {
        // The parser holds the head now: a buffer that grew for a long one is not kept through a
        // slow body.
        if (buffer_.capacity() > 2 * READ_BLOCK && buffer_.size() <= READ_BLOCK) buffer_.shrink_to_fit();
        const auto& req = parser.get();
        command_ = _str(req.method_string());
        request_version_ = fmt::format("HTTP/{}.{}", req.version() / 10, req.version() % 10);
        if (std::distance(req.begin(), req.end()) > static_cast<std::ptrdiff_t>(HEADER_COUNT_LIMIT))
            return send_error(431);
        if (_unknown_transfer_coding(req)) return send_error(501);
        // RFC 9112: which of two hosts is meant cannot be told.
        if (req.count(http::field::host) > 1) return send_error(400);
        close_connection = !req.keep_alive();
        const bool chunked = parser.chunked();
        const std::uint64_t length = parser.content_length().value_or(0);
        const bool has_body = chunked || length > 0;
        if (has_body && buffer_.size() < (chunked ? 1 : length) && req.version() >= 11 &&
            beast::iequals(req[http::field::expect], "100-continue")) {
            static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!write({asio::buffer(CONTINUE.data(), CONTINUE.size())})) return;
        }
        if (has_body) {
            BodyRead r = chunked ? read_chunked_body(deadline, body) : read_sized_body(length, deadline, body);
            if (!r.whole && r.status) return send_error(r.status);
            if (!r.whole) ec = http::error::partial_message;
        }
    }
    if (fed == Feed::slow) return send_error(408);
    if (ec == http::error::partial_message) {  // the client went away in the middle of its request
        spdlog::info("silencing broken pipe error");
        close_connection = true;
        return;
    }
    if (ec == http::error::header_limit) return send_error(431);
    if (ec == http::error::body_limit) return send_error(413);
    if (ec == http::error::bad_version && _version_too_new(requestline_)) return send_error(505);
    if (ec && _is_http_error(ec)) return send_error(400);
    if (ec) throw boost::system::system_error(ec);

    auto& req = parser.get();
    HttpRequest request;
    request.method = command_;
    request.target = _str(req.target());
    std::size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    request.version = request_version_;
    for (const auto& field : req) request.headers.add(_str(field.name_string()), _str(field.value()));
    request.body = std::move(body);
    request.client_address = client_address_;
    boost::system::error_code peer_ec;
    tcp::endpoint peer = socket_.remote_endpoint(peer_ec);
    if (!peer_ec) request.client_port = peer.port();
    NorvServerHandler(*this, std::move(request), server_->app).run();
}

// The platform's error answer: the record, then a short text, always with "Connection: close".
void NorvHTTPRequestHandler::send_error(int code) {
    if (code == 414) {
        requestline_.clear();
        command_.clear();
        request_version_.clear();
    }
    std::string_view reason = reason_phrase(code);
    log_error(fmt::format("code {}, message {}", code, reason));
    close_connection = true;
    log_request(code, std::nullopt);
    std::string body = fmt::format("{} {}\n", code, reason);
    std::string head = fmt::format("HTTP/{} {} {}\r\nDate: {}\r\nConnection: close\r\n"
                                   "Content-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n\r\n",
                                   HTTP_VERSION, code, reason, http_date_now(), body.size());
    if (command_ == "HEAD") body.clear();
    write({asio::buffer(head), asio::buffer(body)});
}

}  // namespace plantlib
