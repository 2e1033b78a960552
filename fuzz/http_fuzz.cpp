// The HTTP server's request handling on any bytes, fed from memory: a connection handler reads
// the input as one client's whole stream (pipelined requests included) through a socket pair,
// answers it with a small application that exercises each kind of response, and must end with
// the stream, without a crash, a leak or a hang.
#include "fuzz_support.h"
#include "plantlib/http/http_server_internal.h"

#include <sys/socket.h>

#include <thread>

namespace {

plantlib::HttpResponse answer(const plantlib::HttpRequest& req) {
    if (req.path == "/gzip") return plantlib::make_response(200, "application/json", std::string(4096, 'x'));
    if (req.path == "/chunks") {
        plantlib::HttpResponse res;
        auto left = std::make_shared<int>(3);
        res.body = plantlib::HttpChunkSource([left]() -> std::optional<std::string> {
            if ((*left)-- == 0) return std::nullopt;
            return "chunk";
        });
        return res;
    }
    if (req.path == "/empty") return plantlib::HttpResponse{204, {}, {}, std::string()};
    return plantlib::make_response(200, "text/plain", req.method + " " + req.target + " " + std::to_string(req.body.size()));
}

std::shared_ptr<plantlib::HttpServerShared> shared_server() {
    static std::shared_ptr<plantlib::HttpServerShared> shared = [] {
        auto s = std::make_shared<plantlib::HttpServerShared>();
        s->app = answer;
        s->settings.body_limit = 1 << 20;
        return s;
    }();
    return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    // The client: sends the input and ends its stream, and reads every answer away meanwhile.
    std::thread client([fd = sv[0], data, size] {
        std::thread reader([fd] {
            char sink[65536];
            while (::read(fd, sink, sizeof sink) > 0) {
            }
        });
        for (std::size_t sent = 0; sent < size;) {
            ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        reader.join();
        ::close(fd);
    });
    {
        auto shared = shared_server();
        plantlib::tcp::socket socket(shared->io);
        socket.assign(plantlib::tcp::v6(), sv[1]);
        plantlib::NorvHTTPRequestHandler handler(shared, std::move(socket), "::1");
        handler.handle();
    }
    client.join();
    if (shared_server()->connections != 0) fuzz_support::finding("a connection is still counted after its end");
    return 0;
}
