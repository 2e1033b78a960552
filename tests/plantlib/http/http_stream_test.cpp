// Event streams on a real server over loopback: an answer that stays open, sends each text as
// the application has it, and ends with its client or with the server's stop.
#include "plantlib/http/http_server.h"

#include "eventually.h"
#include "http_client.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::RawHttpClient;

namespace {

// What the application has for its streams: texts handed in by the test, and how many
// streams are open (a stream's source is gone once the server is done with it).
struct Events {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> texts;
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    void push(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(std::move(text));
        wake.notify_all();
    }
    long streams() const { return alive.use_count() - 1; }

    plantlib::HttpResponse response() {
        plantlib::HttpResponse res;
        res.headers.add("Content-Type", "text/event-stream");
        res.body = plantlib::HttpEventStream{[this, token = alive](std::chrono::milliseconds wait) {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, wait, [&] { return !texts.empty(); });
            std::string out;
            for (const std::string& t : texts) out += t;
            texts.clear();
            return std::optional<std::string>(out);
        }};
        return res;
    }
};

// The head of an answer, read byte by byte: the body after it never ends by itself.
std::string read_head(RawHttpClient& c) {
    std::string head;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        std::string b = c.read_bytes(1);
        if (b.empty()) break;
        head += b;
    }
    return head;
}

class HttpStream : public testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<plantlib::NorvHTTPServer>(
            "::", 0, [this](const plantlib::HttpRequest&) { return events_.response(); },
            plantlib::HttpServerSettings{.timeout = 50ms});
        serving_ = std::thread([s = server_.get()] { s->serve_forever(); });
    }
    void TearDown() override {
        server_->stop();
        serving_.join();
        EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
    }

    testing_support::LogCapture log_;
    Events events_;
    std::unique_ptr<plantlib::NorvHTTPServer> server_;
    std::thread serving_;
};

}  // namespace

TEST_F(HttpStream, SendsItsHeadersAtOnceAndEachTextAsItComesUntilTheClientGoes) {
    RawHttpClient c(server_->port());
    c.send("GET /events HTTP/1.1\r\nHost: plant\r\nAccept-Encoding: gzip\r\n\r\n");
    const std::string head = read_head(c);  // before the application has any text
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
    for (const std::string text : {"data: {\"new\":5.0}\n\n", "data: {\"new\":6}\n\n"}) {
        events_.push(text);
        EXPECT_EQ(c.read_bytes(text.size()), text);
    }
    EXPECT_EQ(events_.streams(), 1);
    c.close();
    EXPECT_TRUE(eventually([&] { return events_.streams() == 0 && server_->connection_count() == 0; }));
}

TEST_F(HttpStream, TheServersStopEndsItsStreams) {
    RawHttpClient a(server_->port()), b(server_->port());
    for (RawHttpClient* c : {&a, &b}) {
        c->send("GET /events HTTP/1.1\r\nHost: plant\r\n\r\n");
        EXPECT_NE(read_head(*c).find("200 OK"), std::string::npos);
    }
    server_->stop();
    EXPECT_TRUE(a.closed_by_server());
    EXPECT_TRUE(b.closed_by_server());
    EXPECT_TRUE(eventually([&] { return events_.streams() == 0; }));
}
