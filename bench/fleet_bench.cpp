// A desktop save (parameters.ini replaced, its change journaled) as the save worker makes it, by
// fleet: 0 without a fleet; 1 with the fleet's broker down, the publisher retrying at its own
// pace; 2 with the broker down and the publisher retrying without pause, the worst a broker that
// is down can cost; 3 with a broker up (Debian's mosquitto, where installed). The publisher runs
// beside the saves on its own thread; a save only notes that the journal grew.
#include "app/glo.h"
#include "app/journal.h"
#include "app/save_worker.h"
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/fleet.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mosquitto.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using plantlib::Record;

namespace {

enum Fleet { NONE, BROKER_DOWN, BROKER_DOWN_NO_PAUSE, BROKER_UP };

// A loopback port where nothing listens.
constexpr std::uint16_t CLOSED_PORT = 1;

// Debian's broker on a port of its own for the run, or nothing where it is not installed.
struct Broker {
    pid_t pid = 0;
    std::uint16_t port = 18830 + static_cast<std::uint16_t>(::getpid() % 1000);
    explicit Broker(const fs::path& dir) {
        if (::access("/usr/sbin/mosquitto", X_OK) != 0) return;
        std::ofstream(dir / "mosquitto.conf") << (::geteuid() == 0 ? "user root\n" : "") << "listener " << port
                                              << " 127.0.0.1\nallow_anonymous true\nlog_dest none\n";
        pid = ::fork();
        if (pid == 0) {
            ::freopen("/dev/null", "w", stderr);
            ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", (dir / "mosquitto.conf").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Broker() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

void BM_DesktopSave(benchmark::State& state) {
    const Fleet fleet = static_cast<Fleet>(state.range(0));
    spdlog::set_level(spdlog::level::warn);
    // On the disk the save's syncs dominate and vary with whatever else writes there; in memory
    // (/dev/shm) what is left is the save's own work, where a publisher's cost would show.
    const bool in_memory = state.range(1) == 1 && fs::is_directory("/dev/shm");
    const fs::path dir = (in_memory ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                         ("tevo-fleet-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(TEVO_SOURCE_DIR) / "examples/kelda/set/parameters.ini", dir / "parameters.ini");
    tevo::glo.parameters_ini_fn = (dir / "parameters.ini").string();
    tevo::glo.silo_to_bin = plantlib::load_silo_to_bin_mapping((fs::path(TEVO_SOURCE_DIR) / "examples/kelda/set/base.ini").string());
    Record params = plantlib::parameters_from_ini_f(*tevo::glo.parameters_ini_fn, tevo::glo.silo_to_bin);
    tevo::tevo_set_written(params);
    const fs::path journal = dir / "tevo-changes.jsons";
    tevo::open_journal(journal, "quick", false);

    std::unique_ptr<Broker> broker;
    std::unique_ptr<plantlib::FleetPublisher> publisher;
    if (fleet != NONE) {
        plantlib::FleetConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = CLOSED_PORT;
        cfg.plant = "bench";
        plantlib::FleetTiming timing;
        if (fleet == BROKER_DOWN_NO_PAUSE) timing.first_retry = timing.longest_retry = std::chrono::milliseconds(0);
        if (fleet == BROKER_UP) {
            timing.first_retry = std::chrono::milliseconds(20);  // the broker may still be starting
            broker = std::make_unique<Broker>(dir);
            if (broker->pid <= 0) {
                state.SkipWithError("mosquitto is not installed");
                return;
            }
            cfg.port = broker->port;
        }
        publisher = std::make_unique<plantlib::FleetPublisher>(
            cfg, journal, [&] { return plantlib::parameters_from_ini_f(*tevo::glo.parameters_ini_fn, tevo::glo.silo_to_bin); },
            timing);
        publisher->start();
        tevo::set_journal_grew_hook([p = publisher.get()] { p->journal_grew(); });
        if (fleet == BROKER_UP)
            for (int i = 0; i < 4000 && !publisher->progress().connected; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const std::string node = params.begin().key();
    const std::string parameter = params.begin().value().begin().key();
    long long i = 0;
    for (auto _ : state) {
        Record next = params;
        next[node][parameter] = 1000 + (i++ % 2);  // every save changes one value
        tevo::Message m = tevo::save_values_message(next);
        tevo::msg(m.name, m.args);
    }
    if (publisher) {
        state.counters["read"] = static_cast<double>(publisher->progress().journal_seq);
        state.counters["acknowledged"] = static_cast<double>(publisher->progress().acknowledged_seq);
    }
    tevo::set_journal_grew_hook(nullptr);
    if (publisher) publisher->stop(std::chrono::seconds(2));
    tevo::close_journal();
    fs::remove_all(dir);
}
BENCHMARK(BM_DesktopSave)
    ->ArgNames({"fleet", "in_memory"})
    ->ArgsProduct({{NONE, BROKER_DOWN, BROKER_DOWN_NO_PAUSE, BROKER_UP}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// From a save to its record at a subscriber of the broker: the save made, the publisher woken
// (it looks at the journal every 10 ms while idle), the record sent, passed on by the
// broker and received.
void BM_SaveToSubscriber(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    const fs::path dir = fs::temp_directory_path() / ("tevo-fleet-bench-sub-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Broker broker(dir);
    if (broker.pid <= 0) {
        state.SkipWithError("mosquitto is not installed");
        return;
    }
    const fs::path journal = dir / "tevo-changes.jsons";
    plantlib::FleetConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = broker.port;
    cfg.plant = "bench";
    plantlib::FleetTiming timing;
    timing.first_retry = std::chrono::milliseconds(20);
    plantlib::FleetPublisher publisher(cfg, journal, nullptr, timing);
    publisher.start();

    struct Received {
        std::mutex mutex;
        std::condition_variable cv;
        std::uint64_t count = 0;
    } received;
    mosquitto_lib_init();
    struct mosquitto* sub = mosquitto_new("bench-subscriber", true, &received);
    mosquitto_connect_callback_set(sub, [](struct mosquitto* m, void*, int) {
        mosquitto_subscribe(m, nullptr, "tevo/bench/changes", 1);
    });
    mosquitto_message_callback_set(sub, [](struct mosquitto*, void* obj, const struct mosquitto_message*) {
        auto* r = static_cast<Received*>(obj);
        std::lock_guard<std::mutex> lock(r->mutex);
        ++r->count;
        r->cv.notify_all();
    });
    for (int i = 0; i < 400 && mosquitto_connect(sub, "127.0.0.1", broker.port, 10) != MOSQ_ERR_SUCCESS; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mosquitto_loop_start(sub);
    for (int i = 0; i < 4000 && !publisher.progress().connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the subscription in place

    std::uint64_t sent = 0;
    for (auto _ : state) {
        plantlib::append_changes(journal, {plantlib::change_record(plantlib::journal_now(), "quick", "plant-pc",
                                                                   "AggregateSilo1", "Humidity_Theoretical", 4.5, 5.0)});
        publisher.journal_grew();
        ++sent;
        std::unique_lock<std::mutex> lock(received.mutex);
        if (!received.cv.wait_for(lock, std::chrono::seconds(10), [&] { return received.count >= sent; })) {
            state.SkipWithError("a record did not arrive within 10 s");
            break;
        }
    }
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    publisher.stop(std::chrono::seconds(1));
    fs::remove_all(dir);
}
BENCHMARK(BM_SaveToSubscriber)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
