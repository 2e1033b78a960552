#include "plantlib/http/http_server.h"

#include "eventually.h"
#include "http_client.h"
#include "log_capture.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;
using plantlib::HttpChunkSource;
using plantlib::HttpFileBody;
using plantlib::HttpRequest;
using plantlib::HttpResponse;
using plantlib::make_response;
using plantlib::NorvHTTPServer;
using testing::HasSubstr;
using testing_support::http_exchange;
using testing_support::HttpReply;
using testing_support::IpFamily;
using testing_support::LogCapture;
using testing_support::RawHttpClient;

using testing_support::eventually;

namespace {

const std::string GET_HELLO = "GET /hello HTTP/1.1\r\nHost: plant\r\n\r\n";

std::string gunzip(std::string_view data) {
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
    return out;
}

std::string compressible(std::size_t n) {
    std::string s;
    s.reserve(n + 64);
    for (int i = 0; s.size() < n; ++i) s += "{\"silo\": " + std::to_string(i % 7) + ", \"moisture\": 4.5}\n";
    s.resize(n);
    return s;
}

std::string incompressible(std::size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

HttpChunkSource chunks(std::vector<std::string> parts) {
    auto next = std::make_shared<std::size_t>(0);
    return [parts = std::move(parts), next]() -> std::optional<std::string> {
        if (*next == parts.size()) return std::nullopt;
        return parts[(*next)++];
    };
}

std::size_t thread_count() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Points this process's standard error stream at a file, or closes it (nullptr), while it lives.
class StderrSwap {
public:
    explicit StderrSwap(const char* fn) : saved_(::dup(2)) {
        std::fflush(stderr);
        if (!fn) {
            ::close(2);
            return;
        }
        int fd = ::open(fn, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrSwap() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

// A server on a free loopback port, serving on a thread of its own; a test adds its own routes.
class HttpServerTest : public testing::Test {
protected:
    // A short wait of the accept loop lets each test's stop end quickly.
    void SetUp() override { start({.timeout = 50ms}); }
    void TearDown() override { stop_server(); }

    void start(plantlib::HttpServerSettings settings) {
        server_ = std::make_unique<NorvHTTPServer>("::", 0, [this](const HttpRequest& r) { return answer(r); },
                                                   settings);
        serving_ = std::thread([s = server_.get()] { s->serve_forever(); });
    }
    void stop_server() {
        if (!server_) return;
        // Connection threads log after their answers: they end before the log capture does.
        EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
        server_->stop();
        if (serving_.joinable()) serving_.join();
        server_.reset();
    }
    void restart(plantlib::HttpServerSettings settings) {
        stop_server();
        start(settings);
    }

    void route(const std::string& path, plantlib::HttpApplication app) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(app);
    }
    HttpResponse answer(const HttpRequest& r) {
        plantlib::HttpApplication app;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto it = routes_.find(r.path); it != routes_.end()) app = it->second;
        }
        if (app) return app(r);
        if (r.path == "/hello") return make_response(200, "text/plain", "hello");
        if (r.path == "/echo") return make_response(200, "text/plain", r.method + " " + r.target + " [" + r.body + "]");
        return make_response(404, "text/plain", "no route\n");
    }

    std::uint16_t port() const { return server_->port(); }
    bool logged(const std::string& record) const {
        return eventually([&] { return log_.count(record) > 0; });
    }
    bool logged_containing(const std::string& part) const {
        return eventually([&] {
            auto m = log_.messages();
            return std::any_of(m.begin(), m.end(), [&](const std::string& s) { return s.find(part) != s.npos; });
        });
    }

    LogCapture log_;  // first in, last out: it outlives the server and its connections
    std::mutex mutex_;
    std::map<std::string, plantlib::HttpApplication> routes_;
    std::unique_ptr<NorvHTTPServer> server_;
    std::thread serving_;
};

TEST_F(HttpServerTest, SendsTheStatusLineTheApplicationsHeadersAndTheBodyInOneAnswer) {
    RawHttpClient c(port());
    c.send(GET_HELLO);
    HttpReply r = c.read_reply();
    const std::regex head(
        "HTTP/1\\.1 200 OK\r\n"
        "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
        "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\n");
    EXPECT_TRUE(std::regex_match(r.head, head)) << r.head;
    EXPECT_EQ(r.body, "hello");
}

TEST_F(HttpServerTest, LogsTheAccessLineWithTheClientsAddressIpv4AsMapped) {
    const std::pair<IpFamily, std::string> cases[] = {{IpFamily::v6, "::1"}, {IpFamily::v4, "::ffff:127.0.0.1"}};
    for (const auto& [family, host] : cases) {
        SCOPED_TRACE(host);
        HttpReply r = http_exchange(port(), "GET /hello?x=1 HTTP/1.1\r\n\r\n", family);
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(logged("DEBUG: " + host + " \"GET /hello?x=1 HTTP/1.1\" 200 5"));
    }
}

TEST_F(HttpServerTest, KeepsOrClosesTheConnectionByTheRulesOfEachVersion) {
    struct Case {
        const char* name;
        std::string request;
        bool persists;
        std::optional<std::string> connection;  // the answer's "Connection" header
    };
    const Case cases[] = {
        {"1.1 by default", "GET /hello HTTP/1.1\r\n\r\n", true, std::nullopt},
        {"1.1 asking to close", "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n", false, "close"},
        {"1.1 close among other options", "GET /hello HTTP/1.1\r\nConnection: foo, close\r\n\r\n", false, "close"},
        {"1.0 by default", "GET /hello HTTP/1.0\r\n\r\n", false, "close"},
        {"1.0 asking for keep-alive", "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawHttpClient c(port());
        c.send(k.request);
        HttpReply r = c.read_reply();
        EXPECT_EQ(r.body, "hello");
        EXPECT_EQ(r.header("Connection"), k.connection);
        if (k.persists) {
            c.send(GET_HELLO);
            EXPECT_EQ(c.read_reply().body, "hello");
        } else {
            EXPECT_TRUE(c.closed_by_server());
        }
    }
}

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrderAndNeverTakesABodyForARequest) {
    const std::string hidden = "GET /evil HTTP/1.1\r\n\r\n";  // a body that the route ignores
    RawHttpClient c(port());
    c.send("POST /hello HTTP/1.1\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden +
           "HEAD /hello HTTP/1.1\r\n\r\n"
           "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
           "GET /echo?last HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.read_reply().body, "hello");
    HttpReply head = c.read_reply(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "5");
    EXPECT_EQ(c.read_reply().body, "POST /echo [abcde]");
    EXPECT_EQ(c.read_reply().body, "GET /echo?last []");  // so HEAD sent no body bytes either
    EXPECT_TRUE(logged("DEBUG: ::1 \"HEAD /hello HTTP/1.1\" 200 0"));
    EXPECT_TRUE(logged("DEBUG: ::1 \"GET /echo?last HTTP/1.1\" 200 17"));
    for (const std::string& m : log_.messages()) EXPECT_THAT(m, testing::Not(HasSubstr("/evil")));
}

TEST_F(HttpServerTest, ServesARequestLineOf65536BytesAndRefusesALongerOne) {
    struct Case {
        const char* name;
        std::size_t line_size;  // with its line end
        bool line_end;
        int status;
    };
    const Case cases[] = {
        {"at the limit", 65536, true, 200},
        {"one byte more", 65537, true, 414},
        {"no line end in sight", 100000, false, 414},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string start = "GET /hello?", end = " HTTP/1.1\r\n";
        std::string line = start + std::string(k.line_size - start.size() - end.size(), 'a') + end;
        if (!k.line_end) line = std::string(k.line_size, 'a');
        RawHttpClient c(port());
        c.send(line + "Host: plant\r\n\r\n");
        HttpReply r = c.read_reply();
        ASSERT_EQ(r.status, k.status);
        if (k.status == 200) {
            c.send(GET_HELLO);
            EXPECT_EQ(c.read_reply().body, "hello");
            continue;
        }
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(c.closed_by_server());
        EXPECT_TRUE(logged("ERROR: ::1 code 414, message URI Too Long"));
        EXPECT_TRUE(logged("DEBUG: ::1 \"\" 414 -"));
    }
}

TEST_F(HttpServerTest, CompressesTextAnswersOfUsefulSizeForClientsThatAcceptGzip) {
    struct Case {
        const char* name;
        std::size_t size;
        std::string type = "application/json; charset=utf-8";
        std::string accept = "gzip, deflate";  // empty: no such header
        std::string method = "GET";
        int status = 200;
        bool declare_length = true;
        bool preset_encoding = false;
        bool random = false;
        bool compressed = false;
        bool vary = false;
        bool streamed = false;  // compressed as it is sent: no length, the connection ends after it
    };
    const Case cases[] = {
        {.name = "below the minimum", .size = 1023},
        {.name = "at the minimum", .size = 1024, .compressed = true, .vary = true},
        {.name = "at the maximum", .size = 16777216, .type = "text/plain", .compressed = true, .vary = true},
        {.name = "above the maximum", .size = 16777217 + 300000, .type = "text/plain", .compressed = true, .vary = true,
         .streamed = true},
        {.name = "type with blanks", .size = 2000, .type = " text/html ;charset=utf-8", .compressed = true, .vary = true},
        {.name = "javascript", .size = 2000, .type = "application/javascript", .compressed = true, .vary = true},
        {.name = "svg", .size = 2000, .type = "image/svg+xml", .compressed = true, .vary = true},
        {.name = "not text", .size = 2000, .type = "image/png"},
        {.name = "type in capitals", .size = 2000, .type = "Text/HTML"},
        {.name = "GZIP in capitals", .size = 2000, .accept = "GZIP"},
        {.name = "quality zero still counts", .size = 2000, .accept = "gzip;q=0", .compressed = true, .vary = true},
        {.name = "no Accept-Encoding", .size = 2000, .accept = ""},
        {.name = "HEAD", .size = 2000, .method = "HEAD"},
        {.name = "status 404", .size = 2000, .status = 404},
        {.name = "no declared length", .size = 2000, .declare_length = false},
        {.name = "encoded already", .size = 2000, .preset_encoding = true},
        {.name = "not smaller", .size = 4096, .type = "text/plain", .random = true, .vary = true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto body = std::make_shared<const std::string>(k.random ? incompressible(k.size) : compressible(k.size));
        route("/g", [&k, body](const HttpRequest&) {
            HttpResponse res;
            res.status = k.status;
            res.headers.add("Content-Type", k.type);
            res.headers.add("Vary", "Origin");
            if (k.declare_length) res.headers.add("Content-Length", std::to_string(body->size()));
            if (k.preset_encoding) res.headers.add("Content-Encoding", "identity");
            res.body = *body;
            return res;
        });
        RawHttpClient c(port());
        c.send(k.method + " /g HTTP/1.1\r\n" + (k.accept.empty() ? "" : "Accept-Encoding: " + k.accept + "\r\n") + "\r\n");
        HttpReply r = c.read_reply(k.method == "HEAD");
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.count("Vary"), k.vary ? 2u : 1u);
        const std::pair<std::string, std::string> ours{"Vary", "Accept-Encoding"};
        EXPECT_EQ(std::count(r.headers.begin(), r.headers.end(), ours), k.vary ? 1 : 0);
        if (k.compressed) {
            EXPECT_EQ(r.header("Content-Encoding"), "gzip");
            EXPECT_LT(r.body.size(), body->size());
            EXPECT_TRUE(gunzip(r.body) == *body);
            EXPECT_EQ(r.header("Content-Length"), k.streamed ? std::nullopt : std::optional(std::to_string(r.body.size())));
            EXPECT_EQ(r.header("Connection"), k.streamed ? std::optional<std::string>("close") : std::nullopt);
        } else {
            EXPECT_EQ(r.header("Content-Encoding"), k.preset_encoding ? std::optional<std::string>("identity") : std::nullopt);
            EXPECT_EQ(r.header("Content-Length"), std::to_string(body->size()));
            EXPECT_TRUE(r.body == (k.method == "HEAD" ? "" : *body));
        }
    }
}

TEST_F(HttpServerTest, SendsEachKindOfBodyWithALengthOrToTheEndOfTheConnection) {
    testing_support::TempPlant dir;
    const std::string file = dir.write("page.html", "<p>silo 3</p>\n").string();
    struct Case {
        const char* name;
        std::function<HttpResponse()> make;
        std::string body;
        std::optional<std::string> length;  // nullopt: sent to the end of the connection
    };
    auto with_length = [](HttpResponse res, std::size_t n) {
        res.headers.add("Content-Length", std::to_string(n));
        return res;
    };
    auto of = [](auto body) {
        HttpResponse res;
        res.headers.add("Content-Type", "text/plain");
        res.body = std::move(body);
        return res;
    };
    const Case cases[] = {
        {"chunks", [&] { return of(chunks({"ab", "", "cd", "ef"})); }, "abcdef", std::nullopt},
        {"chunks with a length", [&] { return with_length(of(chunks({"ab", "cd"})), 4); }, "abcd", "4"},
        {"no chunks at all", [&] { return of(chunks({})); }, "", "0"},
        {"only empty chunks", [&] { return of(chunks({"", ""})); }, "", "0"},
        {"empty text", [&] { return of(std::string()); }, "", "0"},
        {"file with its length", [&] { return with_length(of(HttpFileBody{file}), 14); }, "<p>silo 3</p>\n", "14"},
        {"file alone", [&] { return of(HttpFileBody{file}); }, "<p>silo 3</p>\n", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        route("/b", [&k](const HttpRequest&) { return k.make(); });
        RawHttpClient c(port());
        c.send("GET /b HTTP/1.1\r\n\r\n");
        HttpReply r = c.read_reply();
        EXPECT_EQ(r.body, k.body);
        EXPECT_EQ(r.header("Content-Length"), k.length);
        if (k.length) {
            EXPECT_EQ(r.header("Connection"), std::nullopt);
            c.send(GET_HELLO);
            EXPECT_EQ(c.read_reply().body, "hello");
        } else {
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_TRUE(c.closed_by_server());
        }
    }
}

TEST_F(HttpServerTest, ABodyThatBeliesItsDeclaredLengthEndsTheConnection) {
    const std::pair<std::string, std::string> cases[] = {{"hello world", "hello"}, {"abc", "abc"}};  // sent, received
    for (const auto& [sent, received] : cases) {
        SCOPED_TRACE(sent);
        route("/lie", [sent = sent](const HttpRequest&) {
            HttpResponse res;
            res.headers.add("Content-Length", "5");
            res.body = chunks({sent});
            return res;
        });
        RawHttpClient c(port());
        c.send("GET /lie HTTP/1.1\r\n\r\n");
        EXPECT_EQ(c.read_reply(true).status, 200);
        EXPECT_EQ(c.read_bytes(100), received);  // up to the end of the connection
        EXPECT_TRUE(c.closed_by_server());
    }
    EXPECT_TRUE(logged("ERROR: ::1 response body does not match its Content-Length 5"));
}

TEST_F(HttpServerTest, AFailingApplicationGets500AndItsReportGoesToTheLogWithoutStandardError) {
    route("/throw", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("silo 3 has no scale"); });
    route("/bad-header", [](const HttpRequest&) {
        HttpResponse res = make_response(200, "text/plain", "x");
        res.headers.add("X-Note", "a\r\nSet-Cookie: stolen=1");
        return res;
    });
    RawHttpClient c(port());
    c.send(GET_HELLO);  // the connection's socket exists before descriptor 2 is free
    ASSERT_EQ(c.read_reply().body, "hello");
    {
        StderrSwap no_stderr(nullptr);
        for (const char* path : {"/throw", "/bad-header"}) {
            SCOPED_TRACE(path);
            c.send("GET "s + path + " HTTP/1.1\r\n\r\n");
            HttpReply r = c.read_reply();
            EXPECT_EQ(r.status, 500);
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(r.count("Set-Cookie"), 0u);
            EXPECT_TRUE(logged("ERROR: wsgi: application failed on \"GET "s + path + " HTTP/1.1\":"));
        }
    }
    EXPECT_TRUE(logged("ERROR: wsgi: std::runtime_error: silo 3 has no scale"));
    EXPECT_TRUE(logged_containing("line break in the response header X-Note"));
    EXPECT_TRUE(logged_containing("\"GET /throw HTTP/1.1\" 500 "));
    c.send(GET_HELLO);  // the 500 kept the connection
    EXPECT_EQ(c.read_reply().body, "hello");
}

TEST_F(HttpServerTest, AFailureReportGoesToStandardErrorWhenThereIsOne) {
    route("/throw", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("silo 3 has no scale"); });
    testing_support::TempPlant dir;
    const std::string fn = dir.path("stderr.txt").string();
    {
        StderrSwap to_file(fn.c_str());
        EXPECT_EQ(http_exchange(port(), "GET /throw HTTP/1.1\r\n\r\n").status, 500);
        EXPECT_TRUE(logged_containing("\"GET /throw HTTP/1.1\" 500 "));
    }
    EXPECT_THAT(testing_support::read_file(fn), HasSubstr("std::runtime_error: silo 3 has no scale\n"));
    EXPECT_EQ(log_.count("ERROR: wsgi:"), 0u);
}

TEST_F(HttpServerTest, AFailureInTheMiddleOfABodyEndsTheConnection) {
    route("/half", [](const HttpRequest&) {
        HttpResponse res;
        res.headers.add("Content-Length", "100");
        auto sent = std::make_shared<bool>(false);
        res.body = HttpChunkSource([sent]() -> std::optional<std::string> {
            if (*sent) throw std::runtime_error("sensor gone");
            *sent = true;
            return "partial";
        });
        return res;
    });
    StderrSwap quiet("/dev/null");
    RawHttpClient c(port());
    c.send("GET /half HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.read_reply(true).status, 200);
    EXPECT_EQ(c.read_bytes(100), "partial");
    EXPECT_TRUE(c.closed_by_server());
}

TEST_F(HttpServerTest, ClosesAnIdleKeepAliveConnectionButWaitsForTheFirstRequest) {
    restart({.timeout = 50ms, .keepalive_timeout = 200ms, .first_request_timeout = 2000ms});
    RawHttpClient idle(port());
    RawHttpClient late(port());
    idle.send(GET_HELLO);
    EXPECT_EQ(idle.read_reply().body, "hello");
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_TRUE(logged("DEBUG: idle keep-alive connection closed"));
    std::this_thread::sleep_for(600ms);  // longer than the wait for a further request
    late.send(GET_HELLO);
    EXPECT_EQ(late.read_reply().body, "hello");
}

// Every wait is bounded: a connection that never asks ends, and a request whose headers or body
// trickle in, a byte now and then, gets 408 when the whole has not come in time from its first
// byte; a request in time is still served.
TEST_F(HttpServerTest, TheFirstRequestAndEveryWholeRequestHaveATimeLimit) {
    restart({.timeout = 50ms, .keepalive_timeout = 200ms, .first_request_timeout = 500ms, .request_timeout = 500ms});
    {
        RawHttpClient silent(port());
        EXPECT_TRUE(silent.closed_by_server());
        EXPECT_TRUE(logged("DEBUG: ::1 no request within 500 ms, connection closed"));
    }
    {
        RawHttpClient late(port());
        std::this_thread::sleep_for(300ms);
        late.send(GET_HELLO);
        EXPECT_EQ(late.read_reply().body, "hello");
    }
    for (const std::string start : {"GET /hello HTTP/1.1\r\n"s, "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"s}) {
        SCOPED_TRACE(start);
        RawHttpClient slow(port());
        slow.send(start);
        std::atomic<bool> trickling{true};
        std::thread trickle([&] {  // a field every 100 ms: each read is quick, the whole is not
            for (int i = 0; i < 30 && trickling; ++i) {
                std::this_thread::sleep_for(100ms);
                try {
                    slow.send(start.starts_with("GET") ? "X-" + std::to_string(i) + ": 1\r\n" : "d"s);
                } catch (const std::exception&) {
                    return;
                }
            }
        });
        auto t0 = std::chrono::steady_clock::now();
        HttpReply r = slow.read_reply();
        trickling = false;
        trickle.join();
        EXPECT_EQ(r.status, 408);
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
    }
    EXPECT_EQ(http_exchange(port(), GET_HELLO).body, "hello");
}

// One client opening a thousand connections and sending nothing must not lock the operators
// out: past 64 from one address (512 in all) a connection is answered 503 at once, and the log
// gets at most a record a second about it.
TEST_F(HttpServerTest, IdleConnectionsFromOneClientCannotLockTheOperatorsOut) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
    ::setrlimit(RLIMIT_NOFILE, &files);
    const std::size_t threads_before = thread_count();
    constexpr int IDLE = 1100;
    std::vector<std::unique_ptr<RawHttpClient>> idle;
    for (int i = 0; i < IDLE; ++i) idle.push_back(std::make_unique<RawHttpClient>(port()));
    int refused = 0, held = 0;
    for (auto& c : idle) {
        if (held == 64) {  // the ones the server took are in order of arrival
            HttpReply r = c->read_reply();
            refused += r.status == 503 && r.header("Connection") == "close";
        } else if (eventually([&] { return server_->connection_count() > static_cast<std::size_t>(held); }, 5s)) {
            ++held;
        }
    }
    EXPECT_EQ(held, 64);
    EXPECT_EQ(refused, IDLE - 64);
    EXPECT_EQ(server_->connection_count(), 64u);
    // The operator's browser (another address) is answered at once.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(http_exchange(port(), GET_HELLO, IpFamily::v4).body, "hello");
    std::cout << "[ latency  ] an operator's request beside 1100 idle connections: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";
    EXPECT_LE(log_.count("WARNING: ::1 connection refused"), 3u);
    idle.clear();
    EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0 && thread_count() <= threads_before; }));
}

void raise_descriptor_limit() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
    ::setrlimit(RLIMIT_NOFILE, &files);
}

// A sanitizer's shadow memory and its quarantine of freed blocks make resident memory say
// nothing about what the server holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// 8 machines, 64 posts each, whose bodies come a byte now and then: they fill the places of
// the addresses that hold many and no more, an operator's machine is answered all the while,
// and each post ends with 408 when its whole request has not come in time.
TEST_F(HttpServerTest, ASlowBodyFloodFromEightAddressesLeavesTheOperatorsAnswered) {
    raise_descriptor_limit();
    restart({.timeout = 50ms, .request_timeout = 3000ms});
    std::vector<std::unique_ptr<RawHttpClient>> flood;
    for (int a = 2; a <= 9; ++a)
        for (int i = 0; i < 64; ++i) {
            flood.push_back(std::make_unique<RawHttpClient>(port(), "127.0.0." + std::to_string(a)));
            flood.back()->send("POST /echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\nx");
        }
    // Seven addresses fill the places open to all (448); the eighth may take what a light
    // client may (8); the rest are refused.
    ASSERT_TRUE(eventually([&] { return server_->connection_count() == 456; }, 10s)) << server_->connection_count();
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        while (trickling) {
            for (auto& c : flood) try {
                    c->send("x");
                } catch (const std::exception&) {
                }
            std::this_thread::sleep_for(200ms);
        }
    });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http_exchange(port(), GET_HELLO, IpFamily::v4).body, "hello");
    {
        std::vector<std::unique_ptr<RawHttpClient>> browser;  // a browser's six connections
        for (int i = 0; i < 6; ++i) browser.push_back(std::make_unique<RawHttpClient>(port(), IpFamily::v4));
        for (auto& c : browser) {
            c->send(GET_HELLO);
            EXPECT_EQ(c->read_reply().body, "hello");
        }
    }
    std::map<int, int> statuses;
    for (auto& c : flood) ++statuses[c->read_reply().status];
    trickling = false;
    trickle.join();
    EXPECT_EQ(statuses[408], 456);
    EXPECT_EQ(statuses[503], 512 - 456);
    flood.clear();
}

// Posts with large bodies hold no more than their bounded bodies: a body announced past the
// limit is refused before it comes, and 64 bodies of the largest size, not quite whole, cost a
// few MiB (before, each connection held all it was sent, up to 16 MiB).
TEST_F(HttpServerTest, SixtyFourLargeBodiesKeepTheMemoryBounded) {
    raise_descriptor_limit();
    restart({.timeout = 50ms, .request_timeout = 30000ms});
    const std::size_t before = resident_bytes();
    std::vector<std::unique_ptr<RawHttpClient>> held, refused;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(port()));
        held.back()->send("POST /echo HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65535, 'b'));
    }
    const std::string mib(1 << 20, 'b');
    for (int i = 0; i < 64; ++i) {
        refused.push_back(std::make_unique<RawHttpClient>(port(), IpFamily::v4));
        refused.back()->send("POST /echo HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n");
        try {
            refused.back()->send(mib);
        } catch (const std::exception&) {  // refused and closed meanwhile
        }
        EXPECT_EQ(refused.back()->read_reply().status, 413);
    }
    ASSERT_TRUE(eventually([&] { return server_->connection_count() <= 64 + 64; }));
    const std::size_t grown = resident_bytes() - std::min(before, resident_bytes());
    std::cout << "[ memory   ] 64 bodies of 64 KiB held and 64 of 16 MiB refused: " << grown / 1024 << " KiB more\n";
    if (!SANITIZED) {
        EXPECT_LT(grown, 24u << 20);
    }
    for (auto& c : held) {
        c->send("b");
        EXPECT_EQ(c->read_reply().body.size(), "POST /echo []"s.size() + 65536);
    }
}

// Out of descriptors, accept fails again and again: the loop backs off, writes a record at most
// once a second, and serves the waiting clients as soon as descriptors are free again.
TEST_F(HttpServerTest, AcceptFailuresAreLoggedOnceASecondAndTheLoopRecovers) {
    // The accept loop runs before the descriptors go (a sanitizer's first checks need some).
    ASSERT_EQ(http_exchange(port(), GET_HELLO).body, "hello");
    ASSERT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
    // The clients' sockets exist before the descriptors go and connect after: the server
    // cannot have accepted them before.
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        timeval tv{20, 0};
        ::setsockopt(waiting.back(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const rlimit saved = files;
    int lowest_free = ::open("/dev/null", O_RDONLY);
    ::close(lowest_free);
    files.rlim_cur = static_cast<rlim_t>(lowest_free);  // no further descriptor for anyone
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    server.sin6_port = htons(port());
    server.sin6_addr = in6addr_loopback;
    for (int fd : waiting) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    std::this_thread::sleep_for(2500ms);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const std::size_t failures = log_.count("ERROR: cannot accept a connection: Too many open files");
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 3u);
    const std::string request = "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n";
    for (int fd : waiting) {
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK") && answer.ends_with("\r\n\r\nhello")) << answer;
        ::close(fd);
    }
}

// Every header past its limit gets its answer, also the field value that fits our total but
// not the parser's own bound on a single field; a coding the server cannot take off gets 501.
TEST_F(HttpServerTest, HeaderLimitsAnswer431AndUnknownTransferCodings501) {
    for (std::size_t n : {65000u, 65520u, 65530u, 65533u, 65534u, 65535u, 65536u, 65540u, 65550u, 65560u, 70000u}) {
        SCOPED_TRACE(n);
        RawHttpClient c(port());
        c.send("GET /hello HTTP/1.1\r\nX-Long: " + std::string(n, 'a') + "\r\n\r\n");
        HttpReply r = c.read_reply();
        if (n <= 65000)
            EXPECT_EQ(r.status, 200);
        else if (n >= 65534)
            EXPECT_EQ(r.status, 431);
        else
            EXPECT_THAT(r.status, testing::AnyOf(200, 431));
    }
    struct Coding {
        const char* value;
        int status;
    };
    for (const Coding& k : {Coding{"gzip", 501}, Coding{"gzip, chunked", 501}, Coding{"identity", 501},
                            Coding{"chunked", 200}, Coding{"Chunked", 200}}) {
        SCOPED_TRACE(k.value);
        RawHttpClient c(port());
        c.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: "s + k.value + "\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
        HttpReply r = c.read_reply();
        EXPECT_EQ(r.status, k.status);
        if (k.status == 200) EXPECT_EQ(r.body, "POST /echo [abc]");
        if (k.status == 501) EXPECT_TRUE(c.closed_by_server());
    }
}

TEST_F(HttpServerTest, AnswersBrokenRequestsWithAnErrorAndServesOthers) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;  // 0: closed without an answer
        std::string message;
    };
    std::string many_fields = "GET /hello HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i) many_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
    const Case cases[] = {
        {"not HTTP at all", "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n"s, 400, "Bad Request"},
        {"field without a colon", "GET /hello HTTP/1.1\r\nno colon here\r\n\r\n", 400, "Bad Request"},
        {"unreadable length", "POST /hello HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400, "Bad Request"},
        {"version 2.0", "GET /hello HTTP/2.0\r\n\r\n", 505, "HTTP Version Not Supported"},
        {"version 0.9", "GET /hello\r\n\r\n", 400, "Bad Request"},
        {"too many fields", many_fields + "\r\n", 431, "Request Header Fields Too Large"},
        {"fields too long", "GET /hello HTTP/1.1\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n", 431,
         "Request Header Fields Too Large"},
        {"body over the limit", "POST /hello HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413, "Payload Too Large"},
        {"blanks only", "  \t \r\n", 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawHttpClient c(port());
        c.send(k.bytes);
        if (k.status) {
            HttpReply r = c.read_reply();
            EXPECT_EQ(r.status, k.status);
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_TRUE(logged("ERROR: ::1 code " + std::to_string(k.status) + ", message " + k.message));
        }
        EXPECT_TRUE(c.closed_by_server());
        EXPECT_EQ(http_exchange(port(), GET_HELLO).body, "hello");
    }
}

// The manners of RFC 9112 and 9110 that a sloppy or hostile client meets, one case a row: what
// it sends on one connection, the statuses answered in order, and whether the server then
// closes.
TEST_F(HttpServerTest, FollowsTheRfcMannersOnStrayLinesHostsVersionsChunksAndBodies) {
    const std::string big(65536, 'b');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> statuses;
        bool closed;
        std::string last_body = "";
    };
    const Case cases[] = {
        {"an empty line before the request", "\r\n" + GET_HELLO, {200}, false, "hello"},
        {"two bare empty lines", "\n\n" + GET_HELLO, {200}, false, "hello"},
        {"a stray CR LF after a body, then the next request",
         "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc\r\n" + GET_HELLO, {200, 200}, false, "hello"},
        {"two Host fields", "GET /hello HTTP/1.1\r\nHost: plant\r\nHost: evil.example\r\n\r\n", {400}, true},
        {"HTTP/1.2 is answered as 1.1", "GET /echo HTTP/1.2\r\n\r\n", {200}, false, "GET /echo []"},
        {"HTTP/1.9 too", "GET /echo HTTP/1.9\r\nConnection: close\r\n\r\n", {200}, true, "GET /echo []"},
        {"chunk size line with a bare LF", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n",
         {400}, true},
        {"chunk data ended by a bare LF", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n",
         {400}, true},
        {"last chunk and trailer with a bare LF",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\n\r\n", {400}, true},
        {"chunk size that is no number", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {400}, true},
        {"chunks with extensions and a trailer",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2;a=b\r\nab\r\n1 ; c\r\nc\r\n0\r\nX-T: 1\r\n\r\n",
         {200}, false, "POST /echo [abc]"},
        {"a body of 64 KiB", "POST /echo HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + big, {200}, false,
         "POST /echo [" + big + "]"},
        {"a declared body past 64 KiB, refused before it comes", "POST /echo HTTP/1.1\r\nContent-Length: 65537\r\n\r\n",
         {413}, true},
        {"a chunk past 64 KiB", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", {413}, true},
        {"chunks that together pass 64 KiB",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + big + "\r\n1\r\n", {413}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawHttpClient c(port());
        c.send(k.bytes);
        HttpReply r;
        for (int status : k.statuses) {
            r = c.read_reply();
            EXPECT_EQ(r.status, status);
            EXPECT_EQ(r.status_line.substr(0, 9), "HTTP/1.1 ");
        }
        if (!k.last_body.empty()) {
            EXPECT_EQ(r.body, k.last_body);
        }
        if (k.closed) {
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_TRUE(c.closed_by_server());
        } else {
            c.send(GET_HELLO);  // the connection goes on
            EXPECT_EQ(c.read_reply().body, "hello");
        }
    }
}

TEST_F(HttpServerTest, ClientsThatGoAwayMidRequestOrMidAnswerLeaveTheServerServing) {
    route("/big", [](const HttpRequest&) {
        HttpResponse res;
        auto left = std::make_shared<int>(1024);
        res.body = HttpChunkSource([left]() -> std::optional<std::string> {
            if ((*left)-- == 0) return std::nullopt;
            return std::string(65536, 'x');
        });
        return res;
    });
    for (const std::string& partial :
         {"GET /hello HTTP/1.1\r\nHost: pl"s, "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"s}) {
        RawHttpClient c(port());
        c.send(partial);
        c.shutdown_send();
        EXPECT_TRUE(c.closed_by_server());
    }
    {
        RawHttpClient c(port());
        c.send("GET /big HTTP/1.1\r\n\r\n");
        EXPECT_EQ(c.read_bytes(1000).size(), 1000u);
    }  // gone with most of the answer unread
    EXPECT_EQ(http_exchange(port(), GET_HELLO).body, "hello");
    EXPECT_TRUE(eventually([&] { return log_.count("INFO: silencing broken pipe error") == 2; }));
    EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
    EXPECT_EQ(log_.count("ERROR: request handler failed"), 0u);
}

TEST_F(HttpServerTest, AsksForTheBodyOfARequestThatExpectsToContinue) {
    const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    RawHttpClient c(port());
    c.send("POST /echo HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(c.read_bytes(go_on.size()), go_on);
    c.send("abc");
    EXPECT_EQ(c.read_reply().body, "POST /echo [abc]");
}

TEST_F(HttpServerTest, StopEndsTheAcceptLoopWhileOpenConnectionsGoOnPastTheServersEnd) {
    const std::size_t threads_serving = thread_count();
    RawHttpClient c(port());
    c.send(GET_HELLO);
    EXPECT_EQ(c.read_reply().body, "hello");
    server_->stop();
    serving_.join();  // returns within the accept loop's wait
    server_.reset();
    c.send(GET_HELLO);
    EXPECT_EQ(c.read_reply().body, "hello");
    c.close();
    EXPECT_TRUE(eventually([&] { return thread_count() < threads_serving; }));  // no loop, no connection
}

TEST_F(HttpServerTest, AStopBeforeServeForeverEndsItAtOnceAndAPortInUseFailsTheConstruction) {
    auto app = [](const HttpRequest&) { return make_response(200, "text/plain", "x"); };
    NorvHTTPServer early("::", 0, app);
    early.stop();
    early.serve_forever();  // returns instead of serving
    EXPECT_THROW(NorvHTTPServer("::", port(), app), std::system_error);
    EXPECT_THROW(NorvHTTPServer("plant.local", 0, app), std::invalid_argument);
}

TEST_F(HttpServerTest, ServesManyKeepAliveClientsAtOnceAndLeavesNoThreadBehind) {
    constexpr int CLIENTS = 64, REQUESTS = 20;
    const std::size_t threads_before = thread_count();
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&, i] {
            try {
                RawHttpClient c(port(), i % 2 ? IpFamily::v4 : IpFamily::v6);
                for (int j = 0; j < REQUESTS; ++j) {
                    std::string target = "/echo?" + std::to_string(i) + "-" + std::to_string(j);
                    c.send("GET " + target + " HTTP/1.1\r\n\r\n");
                    answered += c.read_reply().body == "GET " + target + " []";
                }
            } catch (const std::exception&) {
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered, CLIENTS * REQUESTS);
    EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0 && thread_count() <= threads_before; }));
}

}  // namespace
