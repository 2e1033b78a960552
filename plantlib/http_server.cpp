#include "plantlib/http_server.h"

#include "plantlib/http_server_internal.h"
#include "plantlib/log.h"
#include "plantlib/platform.h"
#include "plantlib/threads.h"

#include <boost/asio/ip/v6_only.hpp>
#include <spdlog/spdlog.h>

#include <ctime>
#include <system_error>
#include <thread>

namespace plantlib {

static bool _same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    for (const Field& f : fields_)
        if (_same_name(f.first, name)) return f.second;
    return std::nullopt;
}

bool HttpHeaders::contains(std::string_view name) const {
    for (const Field& f : fields_)
        if (_same_name(f.first, name)) return true;
    return false;
}

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

std::size_t HttpHeaders::remove(std::string_view name) {
    std::size_t before = fields_.size();
    std::erase_if(fields_, [&](const Field& f) { return _same_name(f.first, name); });
    return before - fields_.size();
}

HttpResponse make_response(int status, std::string content_type, std::string body) {
    HttpResponse res;
    res.status = status;
    res.headers.add("Content-Type", std::move(content_type));
    res.headers.add("Content-Length", std::to_string(body.size()));
    res.body = std::move(body);
    return res;
}

HttpResponse make_response(int status, std::string content_type, HttpSharedBody body) {
    HttpResponse res;
    res.status = status;
    res.headers.add("Content-Type", std::move(content_type));
    res.headers.add("Content-Length", std::to_string(body.text->size()));
    res.body = std::move(body);
    return res;
}

std::size_t LoggingErrorStream::write(std::string_view text) {
    std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
    if (end != std::string_view::npos) spdlog::error("wsgi: {}", text.substr(0, end + 1));
    return text.size();
}

bool wait_readable(tcp::socket::native_handle_type fd, std::chrono::milliseconds wait) {
    return platform::wait_readable(static_cast<platform::SocketHandle>(fd), wait);
}

bool is_client_gone(const boost::system::error_code& ec) {
    return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
}

std::string http_date_now() {
    // Fixed English names: strftime follows the process locale, which the desktop sets.
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    const std::tm t = platform::utc_time(now);
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", DAYS[t.tm_wday], t.tm_mday, MONTHS[t.tm_mon],
                       t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

struct NorvHTTPServer::Listener {
    explicit Listener(asio::io_context& io) : acceptor(io) {}
    tcp::acceptor acceptor;
};

static asio::ip::address_v6 _listen_address(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::address a = asio::ip::make_address(host, ec);
    if (ec) throw std::invalid_argument("not an address to listen on: " + host);
    return a.is_v6() ? a.to_v6() : asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4());
}

static void _check(const boost::system::error_code& ec, const std::string& what) {
    if (ec) throw std::system_error(ec.value(), std::system_category(), what);
}

// The one IPv6 socket takes IPv4 clients too, as IPv4-mapped addresses, once IPV6_V6ONLY is
// cleared: the system default differs between systems (Windows sets it).
static void _server_bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    const std::string where = fmt::format("cannot listen on [{}]:{}", endpoint.address().to_string(), endpoint.port());
    boost::system::error_code ec;
    acceptor.open(tcp::v6(), ec);
    _check(ec, where);
    acceptor.set_option(asio::ip::v6_only(false), ec);
    _check(ec, where);
    if constexpr (platform::LISTEN_WITH_REUSE_ADDRESS) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        _check(ec, where);
    }
    acceptor.bind(endpoint, ec);
    _check(ec, where);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    _check(ec, where);
    // A client that resets between the wait and the accept must not leave the loop blocked.
    acceptor.non_blocking(true, ec);
    _check(ec, where);
}

NorvHTTPServer::NorvHTTPServer(const std::string& host, std::uint16_t port, HttpApplication app,
                               HttpServerSettings settings)
    : shared_(std::make_shared<HttpServerShared>()) {
    shared_->app = std::move(app);
    shared_->settings = settings;
    listener_ = std::make_unique<Listener>(shared_->io);
    _server_bind(listener_->acceptor, tcp::endpoint(_listen_address(host), port));
}

NorvHTTPServer::~NorvHTTPServer() {
    boost::system::error_code ec;
    listener_->acceptor.close(ec);
}

std::uint16_t NorvHTTPServer::port() const {
    boost::system::error_code ec;
    return listener_->acceptor.local_endpoint(ec).port();
}

void NorvHTTPServer::stop() { stop_ = true; }

std::size_t NorvHTTPServer::connection_count() const { return shared_->connections; }

static void _start_connection(const std::shared_ptr<HttpServerShared>& shared, tcp::socket socket,
                              const tcp::endpoint& peer) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);  // small answers must not wait for the client's ACK
    // The handler counts itself among the connections until it is destroyed.
    auto handler = std::make_shared<NorvHTTPRequestHandler>(shared, std::move(socket), peer.address().to_string());
    try {
        start_thread("http connection", [handler] { handler->handle(); }).detach();
    } catch (const std::system_error& e) {
        log_exception(spdlog::level::err, "cannot start a connection thread", e);
    }
}

void NorvHTTPServer::serve_forever() {
    tcp::acceptor& acceptor = listener_->acceptor;
    while (!stop_) {
        if (!wait_readable(acceptor.native_handle(), shared_->settings.timeout)) continue;
        tcp::endpoint peer;
        tcp::socket socket(shared_->io);
        boost::system::error_code ec;
        acceptor.accept(socket, peer, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted)
            continue;
        if (ec) {
            // Out of descriptors, most likely: the socket stays readable, so pause rather than spin.
            spdlog::error("cannot accept a connection: {}", ec.message());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        _start_connection(shared_, std::move(socket), peer);
    }
}

}  // namespace plantlib
