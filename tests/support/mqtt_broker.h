// A real MQTT broker for the tests (Debian's mosquitto) on a free loopback port with a
// configuration of its own in a folder of the test, and a subscriber that records what arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace testing_support {

struct BrokerOptions {
    // TLS on the listener with this certificate and key (made by make_test_ca).
    std::filesystem::path certfile, keyfile;
    // Users and passwords ("user" -> "password"); empty: anonymous clients are let in.
    std::vector<std::pair<std::string, std::string>> users;
};

// A certificate authority and a server certificate for "localhost" and 127.0.0.1, made in dir
// with the openssl tool.
struct TestCa {
    std::filesystem::path ca_cert, server_cert, server_key;
};
TestCa make_test_ca(const std::filesystem::path& dir);

class TestBroker {
public:
    // Whether the broker and the openssl tool are installed.
    static bool available();

    // Picks a free port and writes the configuration into dir (its database lives there too, so
    // persistent sessions survive a stop and start). Not started yet.
    TestBroker(std::filesystem::path dir, BrokerOptions options = {});
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Starts it and waits until it accepts connections; throws when it does not.
    void start();
    // Ends it in order (its database is saved) and waits for its end.
    void stop();
    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    std::string log() const;

private:
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    int pid_ = 0;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A subscriber of its own client id, with a persistent session (clean_session false) unless told
// otherwise; it reconnects by itself when the broker comes back.
class TestSubscriber {
public:
    struct Options {
        std::string id = "test-subscriber";
        bool persistent = true;
        std::filesystem::path ca_cert;
        std::string user, password;
    };
    TestSubscriber(std::uint16_t port, std::string topic_filter, Options options);
    TestSubscriber(std::uint16_t port, std::string topic_filter) : TestSubscriber(port, std::move(topic_filter), Options{}) {}
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    // Whether it is connected and subscribed, waiting up to 20 seconds.
    bool ready();
    std::vector<MqttMessage> messages() const;
    // The messages on one topic.
    std::vector<MqttMessage> on(const std::string& topic) const;
    // Waits (up to 20 seconds) until n messages have come on topic; answers them all.
    std::vector<MqttMessage> wait_for(const std::string& topic, std::size_t n) const;

private:
    static void _on_connect(struct mosquitto*, void*, int);
    static void _on_subscribe(struct mosquitto*, void*, int, int, const int*);
    static void _on_message(struct mosquitto*, void*, const struct mosquitto_message*);
    struct mosquitto* mosq_ = nullptr;
    std::string filter_;
    mutable std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<MqttMessage> messages_;
};

}  // namespace testing_support
