// The fleet: every journaled change of this plant, each node's values and tevo's status published
// to the firm's MQTT broker, as an optional fleet.cfg in the working folder asks:
//
//   [Broker]
//   Host=broker.plant.lan
//   Port=1883
//   Plant=demo-01
//   ; optional: User=, PasswordFile= (a file holding the password), CAFile= (TLS when given)
//
// Topics, all QoS 1:
//   tevo/<Plant>/changes        one message per journal record: the record as JSON plus "seq",
//                               its place among the journal's records (1, 2, 3, ...)
//   tevo/<Plant>/values/<node>  retained: the node's parameters as stored, a JSON object
//   tevo/<Plant>/status         retained: "online", "offline" (orderly stop, or the broker's will)
//
// The journal is the outbox: the publisher follows it on a thread of its own and keeps the seq of
// the last record the broker acknowledged in a position file beside it, so outages and restarts
// lose nothing (a receiver may see a record twice and knows it by its seq). A save only notes
// that the journal grew; a broker that is down or slow never fails or slows it. Messages from
// the broker are ignored: values change only through the checked paths.
#pragma once

#include "plantlib/system/features.h"
#include "plantlib/text/record.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plantlib {

inline constexpr std::string_view FLEET_CFG_FN = "fleet.cfg";

// A fleet.cfg that cannot be used: the message names the file and the key.
struct FleetConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FleetConfig {
    std::string host;
    std::uint16_t port = 1883;  // 8883 by default with a CAFile
    std::string plant;
    std::optional<std::string> user;
    std::optional<std::filesystem::path> password_fn;
    std::optional<std::filesystem::path> ca_fn;
    // The content of the password file (its first line), read by read_fleet_config; never logged.
    std::optional<std::string> password;
};

// fleet.cfg's rules over its bytes (UTF-8 INI; source names it in messages): [Broker] with Host
// and Plant, Port a whole number from 1 to 65535, Plant a name that fits into a topic (no "/",
// "+", "#" or control characters), PasswordFile only with User. Paths are taken as written,
// relative to the working folder; their files are not read here. Throws FleetConfigError.
FleetConfig parse_fleet_config(std::string_view bytes, const std::string& source);

// The configuration in fn: nullopt when there is no such file. Reads the password file and
// checks that the CA file can be read; WARNING when the password file's rights let others than
// its owner read it. Throws FleetConfigError.
std::optional<FleetConfig> read_fleet_config(const std::filesystem::path& fn);

// The position file beside a journal: the seq of the last record the broker acknowledged.
std::filesystem::path fleet_position_fn(const std::filesystem::path& journal_fn);

struct FleetTiming {
    std::chrono::milliseconds first_retry{1000};  // doubled after every failed attempt
    std::chrono::milliseconds longest_retry{60000};
    std::chrono::minutes refused_report_every{60};  // refused credentials: one ERROR per period
    int keepalive_s = 30;
};

// What the publisher has done, for tests and benchmarks.
struct FleetProgress {
    bool connected = false;
    std::uint64_t acknowledged_seq = 0;  // the position
    std::uint64_t journal_seq = 0;       // the last record read from the journal
    std::uint64_t connections = 0;       // successful connections so far
};

class FleetPublisher {
public:
    // The plant's parameter set as stored (node -> parameters); called on the publisher's thread
    // whenever values are published. nullptr: no values are published.
    using ValuesReader = std::function<Record()>;

    FleetPublisher(FleetConfig cfg, std::filesystem::path journal_fn, ValuesReader values, FleetTiming timing = {});
    ~FleetPublisher();  // stop() with no grace
    FleetPublisher(const FleetPublisher&) = delete;
    FleetPublisher& operator=(const FleetPublisher&) = delete;

    // Starts the publishing thread ("fleet"). Once.
    void start();
    // The journal grew: look at it soon. Never blocks, never fails; any thread.
    void journal_grew() noexcept;
    // Ends the thread: while connected it first sends what the journal still holds and waits up
    // to grace for the broker's acknowledgements, then publishes "offline" and disconnects.
    // What is left unacknowledged is sent after the next start.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    FleetProgress progress() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace plantlib
