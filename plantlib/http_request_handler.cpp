// The connection loop of the HTTP server: the request line read by ourselves (for its bound and
// the wait between requests), the rest of the request parsed by Beast, the platform's error
// answers, and the records with the client's address in front.
#include "plantlib/http_server_internal.h"

#include "plantlib/log.h"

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
    ++server_->connections;
}

NorvHTTPRequestHandler::~NorvHTTPRequestHandler() { --server_->connections; }

void NorvHTTPRequestHandler::log_message(std::string_view text) const { spdlog::debug("{} {}", client_address_, text); }

void NorvHTTPRequestHandler::log_error(std::string_view text) const { spdlog::error("{} {}", client_address_, text); }

void NorvHTTPRequestHandler::log_request(int code, std::optional<std::uint64_t> size) const {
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
        handle_one(std::nullopt);  // the first request may take as long as the client likes
        while (!close_connection) handle_one(server_->settings.keepalive_timeout);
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

NorvHTTPRequestHandler::LineRead NorvHTTPRequestHandler::read_request_line(std::optional<std::chrono::milliseconds> limit,
                                                                           std::size_t& line_size) {
    const std::size_t cap = REQUEST_LINE_LIMIT + 1;
    std::size_t searched = 0;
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
        if (limit && !wait_readable(socket_.native_handle(), *limit)) return LineRead::idle;
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(buffer_.prepare(cap - data.size()), ec);
        buffer_.commit(n);
        if (ec == asio::error::eof) return LineRead::closed;
        if (ec) throw boost::system::system_error(ec);
    }
}

void NorvHTTPRequestHandler::handle_one(std::optional<std::chrono::milliseconds> limit) {
    requestline_.clear();
    command_.clear();
    request_version_.clear();
    close_connection = true;
    std::size_t line_size = 0;
    switch (read_request_line(limit, line_size)) {
    case LineRead::closed: return;
    case LineRead::idle: spdlog::debug("idle keep-alive connection closed"); return;
    case LineRead::too_long: send_error(414); return;
    case LineRead::line: break;
    }
    std::string_view line(static_cast<const char*>(buffer_.data().data()), line_size);
    requestline_ = std::string(line.substr(0, line.find_last_not_of("\r\n") + 1));
    if (requestline_.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return;  // no request: just close
    answer_request(line_size);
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

void NorvHTTPRequestHandler::answer_request(std::size_t line_size) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(line_size + HEADER_LIMIT));
    parser.body_limit(server_->settings.body_limit);
    beast::error_code ec;
    http::read_header(socket_, buffer_, parser, ec);
    if (!ec) {
        const auto& req = parser.get();
        command_ = _str(req.method_string());
        request_version_ = fmt::format("HTTP/{}.{}", req.version() / 10, req.version() % 10);
        if (std::distance(req.begin(), req.end()) > static_cast<std::ptrdiff_t>(HEADER_COUNT_LIMIT))
            return send_error(431);
        close_connection = !req.keep_alive();
        if (!parser.is_done() && req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue")) {
            static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!write({asio::buffer(CONTINUE.data(), CONTINUE.size())})) return;
        }
        if (!parser.is_done()) http::read(socket_, buffer_, parser, ec);
    }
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
