// Keep-alive requests against the HTTP server on loopback, one persistent connection per
// benchmark thread. Besides requests per second it reports the slowest request and how many
// took longer than 30 ms: Nagle's algorithm meeting delayed ACKs shows as 40 ms each.
#include "plantlib/http/http_server.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using plantlib::HttpRequest;
using plantlib::make_response;

// The answer's size comes with the query (/?n=200); a JSON text, compressed from 1024 bytes up.
plantlib::HttpResponse bench_app(const HttpRequest& req) {
    std::size_t n = req.query.size() > 2 ? std::stoul(req.query.substr(2)) : 200;
    std::string body;
    for (int i = 0; body.size() < n; ++i) body += "{\"AggregateSilo" + std::to_string(i % 9) + "\": 4.5},";
    body.resize(n);
    return make_response(200, "application/json", std::move(body));
}

std::uint16_t server_port() {
    static const std::uint16_t port = [] {
        // Records are formatted as in service, then dropped: the console would measure the terminal.
        auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
        auto* server = new plantlib::NorvHTTPServer("::", 0, bench_app);  // lives as long as the process
        std::thread([server] { server->serve_forever(); }).detach();
        return server->port();
    }();
    return port;
}

class Connection {
public:
    explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET6, SOCK_STREAM, 0)) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~Connection() { ::close(fd_); }

    // Sends the request and reads its whole response; answers the body's size.
    std::size_t exchange(const std::string& request) {
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("send failed");
        std::size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) read_more();
        std::size_t at = in_.find("Content-Length: ");
        std::size_t length = std::stoul(in_.substr(at + 16));
        while (in_.size() < end + 4 + length) read_more();
        in_.erase(0, end + 4 + length);
        return length;
    }

private:
    void read_more() {
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) throw std::runtime_error("connection ended");
        in_.append(buf, static_cast<std::size_t>(n));
    }
    int fd_;
    std::string in_;
};

void BM_KeepAliveRequests(benchmark::State& state) {
    Connection c(server_port());
    const std::string request = "GET /?n=" + std::to_string(state.range(0)) +
                                " HTTP/1.1\r\nHost: plant\r\nAccept-Encoding: gzip, deflate\r\n\r\n";
    double slowest_ms = 0;
    std::int64_t stalls = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bytes += c.exchange(request);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        slowest_ms = std::max(slowest_ms, ms);
        stalls += ms > 30;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["slowest_ms"] = benchmark::Counter(slowest_ms, benchmark::Counter::kAvgThreads);
    state.counters["over_30ms"] = static_cast<double>(stalls);
}

// A small JSON answer sent as it is, and a larger one that is compressed.
BENCHMARK(BM_KeepAliveRequests)->Arg(200)->Arg(8192)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace
