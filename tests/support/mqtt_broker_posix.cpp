#include "mqtt_broker.h"

#include "eventually.h"
#include "temp_plant.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

constexpr const char* MOSQUITTO = "/usr/sbin/mosquitto";

// A port nothing listens on now, from the system's own choice.
std::uint16_t _free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(s);
    return ntohs(a.sin_port);
}

bool _accepts(std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

void _run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

void _library() {
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

}  // namespace

bool TestBroker::available() {
    return ::access(MOSQUITTO, X_OK) == 0 && std::system("command -v openssl >/dev/null 2>&1") == 0 &&
           std::system("command -v mosquitto_passwd >/dev/null 2>&1") == 0;
}

TestCa make_test_ca(const fs::path& dir) {
    fs::create_directories(dir);
    TestCa ca{dir / "ca.crt", dir / "server.crt", dir / "server.key"};
    const std::string d = dir.string();
    // Elliptic-curve keys: made at once, where RSA keys take a while.
    _run("cd '" + d + "' && openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                      "-keyout ca.key -out ca.crt -days 2 -subj /CN=tevo-test-ca");
    _run("cd '" + d + "' && openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                      "-keyout server.key -out server.csr -subj /CN=localhost");
    std::ofstream(dir / "san.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    _run("cd '" + d + "' && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
                      "-out server.crt -days 2 -extfile san.ext");
    return ca;
}

TestBroker::TestBroker(fs::path dir, BrokerOptions options) : dir_(std::move(dir)), port_(_free_port()) {
    fs::create_directories(dir_);
    std::ofstream conf(dir_ / "mosquitto.conf");
    // As root the broker would switch to its own account, which cannot reach the test's folder.
    if (::geteuid() == 0) conf << "user root\n";
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "persistence true\npersistence_location " << dir_.string() << "/\n"
         << "log_dest file " << (dir_ / "mosquitto.log").string() << "\nlog_type all\n"
         << "max_queued_messages 10000\n";
    if (!options.certfile.empty())
        conf << "certfile " << options.certfile.string() << "\nkeyfile " << options.keyfile.string() << "\n";
    if (options.users.empty()) {
        conf << "allow_anonymous true\n";
    } else {
        const fs::path pw = dir_ / "passwords";
        for (const auto& [user, password] : options.users)
            _run(std::string("mosquitto_passwd ") + (fs::exists(pw) ? "" : "-c ") + "-b '" + pw.string() + "' '" +
                 user + "' '" + password + "'");
        conf << "allow_anonymous false\npassword_file " << pw.string() << "\n";
    }
}

TestBroker::~TestBroker() { stop(); }

void TestBroker::start() {
    if (pid_ > 0) return;
    const std::string conf = (dir_ / "mosquitto.conf").string();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Its warning about running as root is no news in a test's output; its log is in dir.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(MOSQUITTO, MOSQUITTO, "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    const bool up = eventually([&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return true;  // it ended: said below
        return _accepts(port_);
    });
    int status = 0;
    if (!up || ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        throw std::runtime_error("the test broker did not start: " + log());
    }
}

void TestBroker::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
}

std::string TestBroker::log() const {
    std::ifstream in(dir_ / "mosquitto.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TestSubscriber::TestSubscriber(std::uint16_t port, std::string topic_filter, Options options)
    : filter_(std::move(topic_filter)) {
    _library();
    mosq_ = mosquitto_new(options.id.c_str(), !options.persistent, this);
    if (!mosq_) throw std::runtime_error("mosquitto_new failed");
    mosquitto_connect_callback_set(mosq_, _on_connect);
    mosquitto_subscribe_callback_set(mosq_, _on_subscribe);
    mosquitto_message_callback_set(mosq_, _on_message);
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    if (!options.user.empty()) mosquitto_username_pw_set(mosq_, options.user.c_str(), options.password.c_str());
    if (!options.ca_cert.empty())
        mosquitto_tls_set(mosq_, options.ca_cert.string().c_str(), nullptr, nullptr, nullptr, nullptr);
    if (mosquitto_connect(mosq_, "localhost", port, 10) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test subscriber cannot connect");
    mosquitto_loop_start(mosq_);
}

TestSubscriber::~TestSubscriber() {
    // The library's loop thread ends by itself after the disconnect; cancelling it (force) would
    // leave its locks held.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void TestSubscriber::_on_connect(struct mosquitto* m, void* obj, int rc) {
    auto* s = static_cast<TestSubscriber*>(obj);
    if (rc == 0) mosquitto_subscribe(m, nullptr, s->filter_.c_str(), 1);
}

void TestSubscriber::_on_subscribe(struct mosquitto*, void* obj, int, int, const int*) {
    auto* s = static_cast<TestSubscriber*>(obj);
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->subscribed_ = true;
}

void TestSubscriber::_on_message(struct mosquitto*, void* obj, const struct mosquitto_message* m) {
    auto* s = static_cast<TestSubscriber*>(obj);
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->messages_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)), m->retain});
}

bool TestSubscriber::ready() {
    return eventually([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscribed_;
    });
}

std::vector<MqttMessage> TestSubscriber::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<MqttMessage> TestSubscriber::on(const std::string& topic) const {
    std::vector<MqttMessage> out;
    for (MqttMessage& m : messages())
        if (m.topic == topic) out.push_back(std::move(m));
    return out;
}

std::vector<MqttMessage> TestSubscriber::wait_for(const std::string& topic, std::size_t n) const {
    std::vector<MqttMessage> got;
    eventually([&] {
        got = on(topic);
        return got.size() >= n;
    });
    return got;
}

}  // namespace testing_support
