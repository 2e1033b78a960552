// A server of the tests (tevo's WebInterface) running on a loopback port of the system's choice,
// on a thread of its own: listening once the constructor returns, stopped and joined by stop()
// or the destructor.
#pragma once

#include "eventually.h"

#include <cstdint>
#include <stdexcept>
#include <thread>

namespace testing_support {

template <class Server>
class ServerThread {
public:
    explicit ServerThread(Server& server) : server_(server), thread_([this] { server_.start(0); }) {
        if (!eventually([&] { return server_.listening_port() != 0; })) {
            stop();
            throw std::runtime_error("the server under test never listened");
        }
    }
    ~ServerThread() { stop(); }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    std::uint16_t port() const { return static_cast<std::uint16_t>(server_.listening_port()); }

    // Waits until the connection threads have ended (they log after their answers), then stops
    // the server. False when a connection outlived the wait.
    bool stop() {
        if (!thread_.joinable()) return true;
        const bool ended = eventually([&] { return server_.connection_count() == 0; });
        server_.stop();
        thread_.join();
        return ended;
    }

private:
    Server& server_;
    std::thread thread_;
};

}  // namespace testing_support
