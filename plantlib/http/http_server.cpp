#include "plantlib/http/http_server.h"

#include "plantlib/http/http_server_internal.h"
#include "plantlib/system/log.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/threads.h"

#include <boost/asio/ip/v6_only.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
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

bool HttpServerShared::has_room(const std::string& client_address) const {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    if (connections >= settings.max_connections) return false;
    auto it = per_client_.find(client_address);
    const std::size_t held = it == per_client_.end() ? 0 : it->second;
    if (held >= settings.max_connections_per_client) return false;
    const std::size_t open_to_all = settings.max_connections - std::min(settings.reserved_connections, settings.max_connections);
    return connections < open_to_all || held < settings.light_client;
}

void HttpServerShared::enter(const std::string& client_address) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    ++per_client_[client_address];
    ++connections;
}

void HttpServerShared::leave(const std::string& client_address) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    auto it = per_client_.find(client_address);
    if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
    --connections;
}

bool LogLimiter::due(std::size_t& held_back) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (any_ && now - last_ < std::chrono::seconds(1)) {
        ++held_back_;
        return false;
    }
    any_ = true;
    last_ = now;
    held_back = held_back_;
    held_back_ = 0;
    return true;
}

static std::string _held_back(std::size_t n) { return n ? fmt::format(" ({} more since the last record)", n) : ""; }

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

void NorvHTTPServer::stop() {
    stop_ = true;
    shared_->stopping = true;
}

std::size_t NorvHTTPServer::connection_count() const { return shared_->connections; }

// Past the caps a connection gets a short answer from the accept loop itself, which must not
// wait for the client: what it sent is read away first, so that the close sends no reset that
// could destroy the answer, and every call on the socket returns at once.
static void _refuse_connection(tcp::socket& socket) {
    static constexpr std::string_view BUSY =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 5\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 24\r\n\r\n503 Service Unavailable\n";
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    char drain[4096];
    for (int i = 0; i < 16 && !ec; ++i) socket.read_some(asio::buffer(drain), ec);
    ec.clear();
    socket.write_some(asio::buffer(BUSY.data(), BUSY.size()), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

static void _start_connection(const std::shared_ptr<HttpServerShared>& shared, tcp::socket socket,
                              std::string client_address) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);  // small answers must not wait for the client's ACK
    // The handler counts itself among the connections until it is destroyed.
    auto handler = std::make_shared<NorvHTTPRequestHandler>(shared, std::move(socket), std::move(client_address));
    try {
        start_thread("http connection", [handler] { handler->handle(); }).detach();
    } catch (const std::system_error& e) {
        log_exception(spdlog::level::err, "cannot start a connection thread", e);
    }
}

void NorvHTTPServer::serve_forever() {
    using namespace std::chrono_literals;
    tcp::acceptor& acceptor = listener_->acceptor;
    LogLimiter accept_failures, refusals;
    std::chrono::milliseconds backoff{0};
    while (!stop_) {
        if (!wait_readable(acceptor.native_handle(), shared_->settings.timeout)) continue;
        tcp::endpoint peer;
        tcp::socket socket(shared_->io);
        boost::system::error_code ec;
        acceptor.accept(socket, peer, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted)
            continue;
        if (ec) {
            // Out of descriptors, most likely: the socket stays readable, so back off (up to the
            // accept wait, which bounds a stop) rather than spin and flood the log.
            std::size_t held_back = 0;
            if (accept_failures.due(held_back))
                spdlog::error("cannot accept a connection: {}{}", ec.message(), _held_back(held_back));
            backoff = std::min(std::max(backoff * 2, 10ms), shared_->settings.timeout);
            std::this_thread::sleep_for(backoff);
            continue;
        }
        backoff = 0ms;
        std::string client_address = peer.address().to_string();
        if (!shared_->has_room(client_address)) {
            std::size_t held_back = 0;
            if (refusals.due(held_back))
                spdlog::warn("{} connection refused: {} connections open, at most {} in all and {} per client{}",
                                client_address, shared_->connections.load(), shared_->settings.max_connections,
                                shared_->settings.max_connections_per_client, _held_back(held_back));
            _refuse_connection(socket);
            continue;
        }
        _start_connection(shared_, std::move(socket), std::move(client_address));
    }
}

}  // namespace plantlib
