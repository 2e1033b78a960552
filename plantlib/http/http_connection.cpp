// The connection loop of the HTTP server: the request line read by ourselves (for its bound and
// the wait between requests), the rest of the request parsed by Beast, the platform's error
// answers, and the records with the client's address in front.
#include "plantlib/http/http_server_internal.h"

#include "plantlib/system/log.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <spdlog/spdlog.h>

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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!wait_readable(socket_.native_handle(), std::max(left, std::chrono::milliseconds(0)))) return false;
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(buffer_.prepare(most), ec);
    buffer_.commit(n);
    eof = ec == asio::error::eof;
    if (ec && !eof) throw boost::system::system_error(ec);
    return true;
}

// The wait for the first byte is the connection's (the first request's or the keep-alive
// limit); from that byte on the request's headers have their own deadline, so a client that
// sends a byte now and then cannot hold the connection either.
NorvHTTPRequestHandler::LineRead NorvHTTPRequestHandler::read_request_line(std::chrono::milliseconds wait,
                                                                           std::size_t& line_size,
                                                                           Clock::time_point& deadline) {
    const std::size_t cap = REQUEST_LINE_LIMIT + 1;
    std::size_t searched = 0;
    bool started = buffer_.size() > 0;  // a pipelined request has begun already
    deadline = Clock::now() + server_->settings.header_timeout;
    for (;;) {
        std::string_view data(static_cast<const char*>(buffer_.data().data()), std::min(buffer_.size(), cap));
        std::size_t lf = data.find('\n', searched);
        if (lf != std::string_view::npos) {
            line_size = lf + 1;
            return line_size > REQUEST_LINE_LIMIT ? LineRead::too_long : LineRead::line;
        }
        if (data.size() >= cap) return LineRead::too_long;
        searched = data.size();
        // Only a read that has to wait for the socket is bounded: a pipelined request that sits
        // in the buffer already would never turn the socket readable.
        bool eof = false;
        if (!read_into_buffer(started ? deadline : Clock::now() + wait, cap - data.size(), eof))
            return started ? LineRead::slow : LineRead::idle;
        if (eof) return LineRead::closed;
        if (!started) {
            started = true;
            deadline = Clock::now() + server_->settings.header_timeout;
        }
    }
}

void NorvHTTPRequestHandler::handle_one(std::chrono::milliseconds wait, bool first) {
    requestline_.clear();
    command_.clear();
    request_version_.clear();
    close_connection = true;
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
    std::string_view line(static_cast<const char*>(buffer_.data().data()), line_size);
    requestline_ = std::string(line.substr(0, line.find_last_not_of("\r\n") + 1));
    if (requestline_.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return;  // no request: just close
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

// Beast parses from our buffer and we do every read, so each wait has its deadline (asio's
// blocking reads have none). The headers must be complete by the deadline; inside the body, the
// client may pause for at most header_timeout at a time.
template <class Parser>
NorvHTTPRequestHandler::Feed NorvHTTPRequestHandler::feed(Parser& parser, bool headers_only,
                                                          Clock::time_point deadline, boost::system::error_code& ec) {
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
            if (headers_only ? parser.is_header_done() : parser.is_done()) return Feed::done;
            if (used > 0 && buffer_.size() > 0) continue;
        }
        if (!headers_only) deadline = Clock::now() + server_->settings.header_timeout;
        bool eof = false;
        if (!read_into_buffer(deadline, 65536, eof)) return Feed::slow;
        if (eof) {
            parser.put_eof(ec);
            if (!ec && (headers_only ? parser.is_header_done() : parser.is_done())) return Feed::done;
            if (!ec) ec = http::error::partial_message;
            return Feed::closed;
        }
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
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(line_size + HEADER_LIMIT));
    parser.body_limit(server_->settings.body_limit);
    beast::error_code ec;
    Feed fed = feed(parser, true, deadline, ec);
    if (fed == Feed::done) {
        const auto& req = parser.get();
        command_ = _str(req.method_string());
        request_version_ = fmt::format("HTTP/{}.{}", req.version() / 10, req.version() % 10);
        if (std::distance(req.begin(), req.end()) > static_cast<std::ptrdiff_t>(HEADER_COUNT_LIMIT))
            return send_error(431);
        if (_unknown_transfer_coding(req)) return send_error(501);
        close_connection = !req.keep_alive();
        if (!parser.is_done() && req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue")) {
            static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!write({asio::buffer(CONTINUE.data(), CONTINUE.size())})) return;
        }
        if (!parser.is_done()) fed = feed(parser, false, deadline, ec);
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
    request.body = std::move(req.body());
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
