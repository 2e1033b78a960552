#include "plantlib/plant/fleet.h"

#include "plantlib/plant/change_journal.h"
#include "plantlib/system/log.h"
#include "plantlib/system/safe_replace.h"
#include "plantlib/system/threads.h"
#include "plantlib/text/json_text.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#if TEVO_HAVE_MOSQUITTO
#include <mosquitto.h>
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace plantlib {

namespace {

// The journal as the outbox: its records are the lines that end in a line end and hold a change
// record; a record's seq is its place among them. A line still being appended has no line end
// yet and is taken once it has one; a damaged line is passed over and counts for nothing, so the
// seq of every record stays what it was however often the journal is read.
class JournalReader {
public:
    explicit JournalReader(fs::path fn) : fn_(std::move(fn)) {}

    // Calls take(record, end) for the records of the lines from offset on, at most max of them
    // (end: the offset after the record's line); answers the offset after the last line passed.
    // A missing journal has no lines.
    // Lines that end past limit are left for later.
    template <class Take>
    std::uint64_t read(std::uint64_t offset, std::size_t max, Take take, bool warn_damaged,
                       std::uint64_t limit = UINT64_MAX) const {
        // A pipe in the journal's place would hold the reader until someone writes to it.
        std::error_code ec;
        if (max == 0 || !fs::is_regular_file(fn_, ec)) return offset;
        std::ifstream in(fn_, std::ios::binary);
        if (!in) return offset;
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in) return offset;
        std::string pending;
        std::vector<char> block(1 << 16);
        std::size_t taken = 0;
        std::uint64_t base = offset;  // the file offset of pending's first byte
        while (in) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            const std::size_t n = static_cast<std::size_t>(in.gcount());
            if (n == 0) break;
            pending.append(block.data(), n);
            std::size_t start = 0;
            for (std::size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
                std::string_view line(pending.data() + start, lf - start);
                start = lf + 1;
                const std::uint64_t end = base + start;
                if (end > limit) return offset;
                offset = end;
                if (std::optional<Record> r = _record(line, end, warn_damaged)) {
                    take(std::move(*r), end);
                    if (++taken == max) return offset;
                }
            }
            pending.erase(0, start);
            base += start;
        }
        return offset;
    }

    // The size of the journal; 0 when there is none.
    std::uint64_t size() const {
        std::error_code ec;
        const std::uintmax_t n = fs::file_size(fn_, ec);
        return ec ? 0 : n;
    }

    // Whether the journal's byte before offset ends a line (every offset the reader answers
    // does; 0 too).
    bool at_line_start(std::uint64_t offset) const {
        if (offset == 0) return true;
        std::ifstream in(fn_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset - 1));
        char c = 0;
        return in.get(c) && c == '\n';
    }

    const fs::path& fn() const { return fn_; }

private:
    std::optional<Record> _record(std::string_view line, std::uint64_t end, bool warn_damaged) const {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
        try {
            Record r = parse_json(line, "change journal line");
            if (is_change_record(r)) return r;
        } catch (const std::exception&) {
        }
        if (warn_damaged)
            spdlog::warn("fleet: change journal {}: line ending at byte {} passed over: no change record", fn_.string(),
                         end);
        return std::nullopt;
    }

    fs::path fn_;
};

struct Position {
    std::uint64_t seq = 0;
    std::uint64_t offset = 0;
};

std::optional<Position> _read_position(const fs::path& fn) {
    std::ifstream in(fn, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        Record r = parse_json(text, fn.string());
        if (!r.is_object()) return std::nullopt;
        auto seq = r.find("seq"), offset = r.find("offset");
        if (seq == r.end() || offset == r.end() || !seq->is_number_unsigned() || !offset->is_number_unsigned())
            return std::nullopt;
        return Position{seq->get<std::uint64_t>(), offset->get<std::uint64_t>()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

struct FleetPublisher::State {
    FleetConfig cfg;
    JournalReader journal;
    fs::path position_fn;
    ValuesReader values;
    FleetTiming timing;
    std::string changes_topic, status_topic, values_prefix, address;

    std::thread thread;
    std::atomic<bool> grew{false};
    mutable std::mutex mutex;  // guards what follows up to the thread's own fields
    std::condition_variable wake;
    bool stopping = false;
    Clock::time_point stop_deadline;
    FleetProgress progress;

    // The publisher thread's own.
    Position acked;                 // what the position file says
    Position written;               // what it last wrote
    Position read;                  // the journal read up to here in this connection
    struct InFlight {
        std::uint64_t seq;
        std::uint64_t end;
        int mid;
        bool acked;
    };
    std::deque<InFlight> in_flight;
    Clock::time_point last_read;
    Clock::time_point position_saved_at;
    bool position_dirty = false;
    bool more_to_read = true;
    std::unordered_set<std::string> bad_nodes;  // nodes without a topic, reported once
    std::uint64_t size_at_start = 0;            // the journal's, when start() was called
    bool position_failing = false;              // its ERROR is logged once while it lasts

    State(FleetConfig c, fs::path journal_fn, ValuesReader v, FleetTiming t)
        : cfg(std::move(c)), journal(journal_fn), position_fn(fleet_position_fn(journal_fn)), values(std::move(v)),
          timing(t) {
        changes_topic = "tevo/" + cfg.plant + "/changes";
        status_topic = "tevo/" + cfg.plant + "/status";
        values_prefix = "tevo/" + cfg.plant + "/values/";
        address = fmt::format("{}:{}", cfg.host, cfg.port);
    }

    bool stop_requested() const {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    // Waits up to d, or until stop is asked for; answers whether it was.
    bool wait_for_stop(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, d, [&] { return stopping; });
    }

    void set_progress(bool connected) {
        std::lock_guard<std::mutex> lock(mutex);
        if (connected && !progress.connected) ++progress.connections;
        progress.connected = connected;
        progress.acknowledged_seq = acked.seq;
        progress.journal_seq = std::max(progress.journal_seq, read.seq);
    }

    // Where publishing resumes: the position file's record, checked against the journal. A file
    // that is missing, damaged or does not fit the journal (which was replaced) means the
    // journal's end: an old journal is never sent whole by accident.
    void init_position() {
        std::optional<Position> p = _read_position(position_fn);
        if (p && p->offset <= size_at_start && journal.at_line_start(p->offset) && (p->seq > 0 || p->offset == 0)) {
            acked = *p;
            written = *p;
            spdlog::debug("fleet: resuming after record {} of {}", acked.seq, journal.fn().string());
            return;
        }
        // The end as it was when the publisher started: a save made since is still to be sent.
        Position end;
        end.offset = journal.read(0, SIZE_MAX, [&](Record&&, std::uint64_t) { ++end.seq; }, false, size_at_start);
        std::error_code ec;
        const bool missing = !fs::exists(position_fn, ec);
        if (end.seq > 0 || !missing)
            spdlog::warn("fleet: position file {} {}: publishing from the journal's end, after record {}",
                         position_fn.string(), missing ? "missing" : "damaged or not of this journal", end.seq);
        acked = end;
        save_position();
    }

    void save_position() {
        if (acked.seq == written.seq && acked.offset == written.offset && fs::exists(position_fn)) return;
        try {
            safe_replace(position_fn, fmt::format("{{\"seq\": {}, \"offset\": {}}}\n", acked.seq, acked.offset));
            if (position_failing) spdlog::info("fleet: position file {} written again", position_fn.string());
            position_failing = false;
        } catch (const std::exception& e) {
            // Kept in memory: the records are not sent twice in this run, only after a restart.
            if (!position_failing)
                spdlog::error("fleet: cannot write the position file {}: {}", position_fn.string(), e.what());
            position_failing = true;
        }
        written = acked;
    }

#if TEVO_HAVE_MOSQUITTO
    struct mosquitto* mosq = nullptr;
    bool connected = false;
    bool lost = false;
    int connack = -1;  // the broker's answer to the connect; -1 none yet
    int lost_reason = 0;
    int offline_mid = -1;
    bool offline_acked = false;

    static void on_connect(struct mosquitto*, void* obj, int rc) {
        auto* s = static_cast<State*>(obj);
        s->connack = rc;
        s->connected = rc == 0;
    }
    static void on_disconnect(struct mosquitto*, void* obj, int rc) {
        auto* s = static_cast<State*>(obj);
        s->connected = false;
        s->lost = true;
        s->lost_reason = rc;
    }
    static void on_publish(struct mosquitto*, void* obj, int mid) {
        auto* s = static_cast<State*>(obj);
        if (mid == s->offline_mid) s->offline_acked = true;
        for (InFlight& f : s->in_flight)
            if (f.mid == mid) f.acked = true;
    }

    void destroy() {
        if (mosq) mosquitto_destroy(mosq);
        mosq = nullptr;
        connected = false;
    }

    // A new client for every attempt: nothing of a lost connection's queue survives into the
    // next, whose sending starts again at the position.
    int begin_connect() {
        destroy();
        lost = false;
        connack = -1;
        offline_mid = -1;
        offline_acked = false;
        mosq = mosquitto_new(("tevo-" + cfg.plant).c_str(), true, this);
        if (!mosq) return MOSQ_ERR_NOMEM;
        mosquitto_connect_callback_set(mosq, on_connect);
        mosquitto_disconnect_callback_set(mosq, on_disconnect);
        mosquitto_publish_callback_set(mosq, on_publish);
        // Nothing is subscribed; whatever a broker might send is dropped by the library.
        mosquitto_max_inflight_messages_set(mosq, 0);
        int rc = mosquitto_will_set(mosq, status_topic.c_str(), 7, "offline", 1, true);
        if (rc == MOSQ_ERR_SUCCESS && cfg.user)
            rc = mosquitto_username_pw_set(mosq, cfg.user->c_str(), cfg.password ? cfg.password->c_str() : nullptr);
        if (rc == MOSQ_ERR_SUCCESS && cfg.ca_fn)
            rc = mosquitto_tls_set(mosq, cfg.ca_fn->string().c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_connect_async(mosq, cfg.host.c_str(), cfg.port, timing.keepalive_s);
        return rc;
    }

    static std::string reason(int rc) {
        if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
        return mosquitto_strerror(rc);
    }

    // One turn of the network: sends, receives, calls the callbacks. false: the connection is gone.
    bool turn(int timeout_ms) {
        const int rc = mosquitto_loop(mosq, timeout_ms, 1);
        if (rc != MOSQ_ERR_SUCCESS && !lost) {
            lost = true;
            lost_reason = rc;
            errno_text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : std::string();
        }
        if (lost) connected = false;
        return !lost;
    }
    std::string errno_text;
    std::string lost_text() const {
        if (!errno_text.empty()) return errno_text;
        return lost_reason == 0 ? std::string("disconnected") : mosquitto_strerror(lost_reason);
    }

    bool publish(const std::string& topic, const std::string& payload, bool retain, int* mid = nullptr) {
        const int rc = mosquitto_publish(mosq, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                         retain);
        if (rc == MOSQ_ERR_SUCCESS) return true;
        if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8) {
            spdlog::warn("fleet: {} not published: {}", topic, mosquitto_strerror(rc));
            return true;
        }
        lost = true;
        lost_reason = rc;
        return false;
    }

    // A node's topic, when its key makes one.
    std::optional<std::string> node_topic(const std::string& node) {
        std::string topic = values_prefix + node;
        if (!node.empty() && node.find_first_of("/+#") == std::string::npos &&
            mosquitto_pub_topic_check2(topic.c_str(), topic.size()) == MOSQ_ERR_SUCCESS &&
            mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())) == MOSQ_ERR_SUCCESS)
            return topic;
        if (bad_nodes.insert(node).second) spdlog::warn("fleet: node \"{}\" makes no topic, its values are not published", node);
        return std::nullopt;
    }

    // The values of the nodes named (every node when all), as stored now. A node the set no
    // longer holds loses its retained message.
    void publish_values(const std::unordered_set<std::string>& nodes, bool all) {
        if (!values || (!all && nodes.empty())) return;
        Record set;
        try {
            set = values();
        } catch (const std::exception& e) {
            spdlog::warn("fleet: the values cannot be read, not published: {}", e.what());
            return;
        }
        if (!set.is_object()) return;
        std::unordered_set<std::string> seen;
        for (auto it = set.begin(); it != set.end(); ++it) {
            if (!all && !nodes.count(it.key())) continue;
            seen.insert(it.key());
            if (!it.value().is_object()) continue;
            std::optional<std::string> topic = node_topic(it.key());
            if (!topic) continue;
            std::string payload;
            try {
                payload = json_text(it.value(), JsonForm::plain);
            } catch (const std::exception& e) {
                spdlog::warn("fleet: values of {} not published: {}", it.key(), e.what());
                continue;
            }
            if (!publish(*topic, payload, true)) return;
        }
        for (const std::string& node : nodes)
            if (!seen.count(node))
                if (std::optional<std::string> topic = node_topic(node))
                    if (!publish(*topic, "", true)) return;
    }

    // Sends the journal's next records, as many as the window has room for, then the values of
    // their nodes.
    void send_more() {
        constexpr std::size_t WINDOW = 100;
        const bool grown = grew.exchange(false);
        // plantctl import appends to the journal too, without telling this process.
        const bool due = Clock::now() - last_read >= std::chrono::seconds(1);
        if (!(grown || due || more_to_read) || in_flight.size() >= WINDOW) return;
        last_read = Clock::now();
        const std::size_t room = WINDOW - in_flight.size();
        if (journal.size() < read.offset) {
            spdlog::warn("fleet: change journal {} is shorter than before (replaced): publishing from its end",
                         journal.fn().string());
            in_flight.clear();
            Position end;
            end.offset = journal.read(0, SIZE_MAX, [&](Record&&, std::uint64_t) { ++end.seq; }, false);
            read = acked = end;
            save_position();
            return;
        }
        std::unordered_set<std::string> nodes;
        std::size_t n = 0;
        bool ok = true;
        read.offset = journal.read(
            read.offset, room,
            [&](Record&& r, std::uint64_t end) {
                ++n;
                if (!ok) return;
                const std::uint64_t seq = ++read.seq;
                if (auto node = r.find("node"); node != r.end() && node->is_string()) nodes.insert(node->get<std::string>());
                r["seq"] = seq;
                int mid = 0;
                ok = publish(changes_topic, json_text(r, JsonForm::plain), false, &mid);
                if (ok) in_flight.push_back({seq, end, mid, false});
            },
            true);
        more_to_read = n == room;
        if (ok) publish_values(nodes, false);
        set_progress(connected);
    }

    // The position moves over every record acknowledged without a gap before it.
    void advance() {
        bool moved = false;
        while (!in_flight.empty() && in_flight.front().acked) {
            acked = {in_flight.front().seq, in_flight.front().end};
            in_flight.pop_front();
            moved = true;
        }
        if (moved) {
            position_dirty = true;
            set_progress(connected);
        }
        flush_position(false);
    }

    // The position file is written at most once a second while records flow: its syncs would
    // otherwise compete with every save's for the disk. A crash loses at most that second of
    // acknowledgements, whose records are then sent again (and known by their seq).
    void flush_position(bool now) {
        if (!position_dirty) return;
        if (!now && Clock::now() - position_saved_at < std::chrono::seconds(1)) return;
        save_position();
        position_saved_at = Clock::now();
        position_dirty = false;
    }

    void run() {
        init_position();
        set_progress(false);
        std::chrono::milliseconds retry = timing.first_retry;
        bool outage_reported = false;
        bool refused_reported = false;
        Clock::time_point refused_at;
        bool ever_connected = false;
        std::uint64_t attempts = 0;
        while (!stop_requested()) {
            spdlog::debug("fleet: attempt {} to reach broker {}", ++attempts, address);
            int rc = begin_connect();
            const auto deadline = Clock::now() + std::chrono::seconds(std::max(10, timing.keepalive_s));
            if (rc == MOSQ_ERR_SUCCESS)
                while (connack < 0 && !lost && Clock::now() < deadline && !stop_requested()) turn(100);
            if (stop_requested()) break;
            if (!connected) {
                if (connack == 4 || connack == 5) {
                    // Refused credentials do not mend themselves: once, then once an hour.
                    if (!refused_reported || Clock::now() - refused_at >= timing.refused_report_every) {
                        spdlog::error("fleet: broker {} refused the connection{}: {}", address,
                                      cfg.user ? " of user " + *cfg.user : std::string(),
                                      mosquitto_connack_string(connack));
                        refused_reported = true;
                        refused_at = Clock::now();
                    }
                } else {
                    const std::string why = rc != MOSQ_ERR_SUCCESS ? reason(rc)
                                            : connack > 0         ? std::string(mosquitto_connack_string(connack))
                                            : lost                ? lost_text()
                                                                  : std::string("no answer");
                    if (!outage_reported)
                        spdlog::warn("fleet: cannot reach broker {}: {}; retrying, the changes wait in the journal",
                                     address, why);
                    else
                        spdlog::debug("fleet: broker {} still unreachable: {}", address, why);
                    outage_reported = true;
                }
                destroy();
                if (wait_for_stop(retry)) break;
                retry = std::min(retry * 2, timing.longest_retry);
                continue;
            }
            retry = timing.first_retry;
            refused_reported = false;
            spdlog::info("fleet: {} broker {} as plant {}", ever_connected || outage_reported ? "reconnected to" : "connected to",
                         address, cfg.plant);
            ever_connected = true;
            outage_reported = false;
            serve();
            if (stop_requested()) break;
            spdlog::warn("fleet: lost broker {}: {}; the changes wait in the journal", address, lost_text());
            outage_reported = true;
            destroy();
            set_progress(false);
            if (wait_for_stop(retry)) break;
        }
        if (connected) drain();
        flush_position(true);
        destroy();
        set_progress(false);
        spdlog::debug("fleet: stopped after record {}", acked.seq);
    }

    // Connected: the status, every value, then the journal from the position on.
    void serve() {
        in_flight.clear();
        read = acked;
        more_to_read = true;
        publish("tevo/" + cfg.plant + "/status", "online", true);
        publish_values({}, true);
        set_progress(true);
        while (connected && !stop_requested()) {
            send_more();
            // The library cannot be woken from outside its wait: a short one keeps a save's
            // record within about 10 ms, as the save worker looks at its queue.
            if (!turn(more_to_read ? 0 : 10)) break;
            advance();
        }
        flush_position(true);
    }

    // The orderly end: what the journal still holds, within the grace, then "offline".
    void drain() {
        Clock::time_point deadline;
        {
            std::lock_guard<std::mutex> lock(mutex);
            deadline = stop_deadline;
        }
        grew = true;
        while (connected && Clock::now() < deadline) {
            send_more();
            if (!turn(10)) return;
            advance();
            if (in_flight.empty() && !more_to_read && !grew) break;
        }
        if (!publish(status_topic, "offline", true, &offline_mid)) return;
        const auto offline_deadline = std::max(deadline, Clock::now()) + std::chrono::seconds(1);
        while (!offline_acked && Clock::now() < offline_deadline)
            if (!turn(10)) return;
        mosquitto_disconnect(mosq);
        turn(10);
    }
#else
    void run() {}
#endif
};

FleetPublisher::FleetPublisher(FleetConfig cfg, fs::path journal_fn, ValuesReader values, FleetTiming timing)
    : state_(std::make_unique<State>(std::move(cfg), std::move(journal_fn), std::move(values), timing)) {}

FleetPublisher::~FleetPublisher() { stop(std::chrono::milliseconds(0)); }

void FleetPublisher::start() {
    if constexpr (!HAVE_MQTT) {
        spdlog::warn("fleet: {}", WITHOUT_MQTT);
        return;
    }
#if TEVO_HAVE_MOSQUITTO
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
#endif
    if (state_->thread.joinable()) return;
    State* s = state_.get();
    s->size_at_start = s->journal.size();
    state_->thread = start_thread("fleet", [s] { s->run(); });
}

void FleetPublisher::journal_grew() noexcept { state_->grew = true; }

void FleetPublisher::stop(std::chrono::milliseconds grace) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->stopping) state_->stop_deadline = Clock::now() + grace;
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

FleetProgress FleetPublisher::progress() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->progress;
}

}  // namespace plantlib
