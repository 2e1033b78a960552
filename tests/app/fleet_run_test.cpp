// tevo in the fleet end to end: the real tevo --morva on a morva plant, in private mount and
// network namespaces, with a fleet.cfg in its working folder and a real broker (Debian's
// mosquitto) started by the test on a free loopback port.
#include "eventually.h"
#include "http_client.h"
#include "mqtt_broker.h"
#include "temp_plant.h"

#include "plantlib/text/json_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using plantlib::Record;
using testing_support::eventually;
using testing_support::MqttMessage;
using testing_support::RunResult;
using testing_support::TestBroker;
using testing_support::TestSubscriber;

namespace {

constexpr std::uint16_t PORT = 7780;
const std::string CHANGES = "tevo/demo-01/changes";

// tevo --morva on a thread of the test, ended by a quit file.
class Tevo {
public:
    Tevo(const fs::path& cwd, testing_support::RunOptions opts) : cwd_(cwd) {
        opts.cwd = cwd;
        runner_ = std::thread([this, opts] {
            result_ = testing_support::run_with_private_kelda(TEVO_BINARY, {"--morva"}, opts);
            done_ = true;
        });
    }
    ~Tevo() {
        if (runner_.joinable()) finish();
    }
    bool serving() const {
        return eventually([&] {
            if (done_) return true;
            try {
                testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v4);
                c.send("GET /captions HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
                return c.read_reply().status == 200;
            } catch (const std::exception&) {
                return false;
            }
        }) && !done_;
    }
    int save(const std::string& path) const {
        testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v4);
        c.send("POST /validate_and_save/" + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        return c.read_reply().status;
    }
    // SIGKILL to the tevo process itself: the one running the binary in this working folder.
    void kill() const {
        std::error_code ec;
        const fs::path exe = fs::canonical(TEVO_BINARY, ec), cwd = fs::canonical(cwd_, ec);
        for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            std::error_code ignored;
            if (fs::read_symlink(e.path() / "exe", ignored) == exe && fs::read_symlink(e.path() / "cwd", ignored) == cwd)
                ::kill(std::stoi(name), SIGKILL);
        }
    }
    RunResult finish() {
        std::ofstream(cwd_ / "quit").put('\n');
        runner_.join();
        return result_;
    }

private:
    fs::path cwd_;
    std::thread runner_;
    std::atomic<bool> done_{false};
    RunResult result_;
};

class FleetRun : public testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::can_use_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
        if (!TestBroker::available()) GTEST_SKIP() << "needs mosquitto, mosquitto_passwd and openssl";
        // Port 7780 of this test is its own; the broker and tevo share the test's loopback.
        ASSERT_TRUE(testing_support::enter_private_network()) << "cannot make a private network namespace";
        plant_.write("set/structure.hjson", "{AggregateSilo1: {_type: \"Silo\"}, Mixer1: {_type: \"Mixer\"}}");
        plant_.write("set/schema.hjson",
                     "{humidity_theoretical: {type: \"float\", min: 0, max: 25}, mixing_time: {type: \"int\", min: 10}}");
        plant_.write("set/parameters.hjson",
                     "{AggregateSilo1: {humidity_theoretical: 4.5, fine_dosing_threshold: 150}, Mixer1: {mixing_time: 90}}");
        plant_.write("comm/placemnt.ini", "");
        plant_.mkdir("work");
        broker_ = std::make_unique<TestBroker>(plant_.path("broker"));
        plant_.write("work/fleet.cfg", "[Broker]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(broker_->port()) +
                                           "\r\nPlant=demo-01\r\n");
    }

    static std::uint64_t seq(const MqttMessage& m) { return plantlib::parse_json(m.payload).at("seq").get<std::uint64_t>(); }

    testing_support::TempPlant plant_;
    std::unique_ptr<TestBroker> broker_;
};

TEST_F(FleetRun, AWebSaveArrivesWithTheJournalsFieldsAndTheRetainedValuesShowIt) {
    broker_->start();
    TestSubscriber sub(broker_->port(), "tevo/demo-01/#", {.id = "watcher", .persistent = false});
    ASSERT_TRUE(sub.ready());
    testing_support::RunOptions opts;
    opts.kelda_out = plant_.path("kelda-after");
    Tevo tevo(plant_.path("work"), opts);
    ASSERT_TRUE(tevo.serving());
    ASSERT_TRUE(eventually([&] {
        std::vector<MqttMessage> s = sub.on("tevo/demo-01/status");
        return !s.empty() && s.back().payload == "online";
    }));
    ASSERT_EQ(tevo.save("AggregateSilo1/humidity_theoretical/5,5"), 200);

    std::vector<MqttMessage> changes = sub.wait_for(CHANGES, 1);
    ASSERT_EQ(changes.size(), 1u);
    Record r = plantlib::parse_json(changes[0].payload);
    EXPECT_EQ(r.at("mode"), "web");
    EXPECT_EQ(r.at("node"), "AggregateSilo1");
    EXPECT_EQ(r.at("parameter"), "humidity_theoretical");
    EXPECT_EQ(r.at("old"), Record(4.5));
    EXPECT_EQ(r.at("new"), Record(5.5));
    EXPECT_EQ(r.at("seq"), 1);
    EXPECT_THAT(r.at("station").get<std::string>(), testing::StartsWith("127.0.0.1:"));
    EXPECT_TRUE(eventually([&] {
        std::vector<MqttMessage> v = sub.on("tevo/demo-01/values/AggregateSilo1");
        return !v.empty() && plantlib::parse_json(v.back().payload) ==
                                 Record({{"humidity_theoretical", 5.5}, {"fine_dosing_threshold", 150}});
    }));

    RunResult run = tevo.finish();
    EXPECT_EQ(run.status, 0) << run.log;
    // The record as the journal holds it, with its seq.
    std::string line = testing_support::read_file(plant_.path("kelda-after/log/tevo-changes.jsons"));
    Record journaled = plantlib::parse_json(line.substr(0, line.find('\n')));
    journaled["seq"] = 1;
    EXPECT_EQ(r, journaled);
    TestSubscriber late(broker_->port(), "tevo/demo-01/status", {.id = "late", .persistent = false});
    std::vector<MqttMessage> status = late.wait_for("tevo/demo-01/status", 1);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].payload, "offline");
    EXPECT_TRUE(status[0].retained);
}

TEST_F(FleetRun, SavesOfARunWhileTheBrokerIsDownArriveAfterARestart) {
    broker_->start();
    auto sub = std::make_unique<TestSubscriber>(broker_->port(), CHANGES);
    ASSERT_TRUE(sub->ready());
    sub.reset();
    broker_->stop();

    testing_support::RunOptions first;
    first.kelda_out = plant_.path("kelda-1");
    {
        Tevo tevo(plant_.path("work"), first);
        ASSERT_TRUE(tevo.serving());
        ASSERT_EQ(tevo.save("Mixer1/mixing_time/95"), 200);
        ASSERT_EQ(tevo.save("Mixer1/mixing_time/100"), 200);
        RunResult run = tevo.finish();
        EXPECT_EQ(run.status, 0);
        EXPECT_THAT(run.log, testing::HasSubstr("WARNING: fleet: cannot reach broker 127.0.0.1:"));
    }
    testing_support::RunOptions second;
    second.kelda_tree = plant_.path("kelda-1");
    Tevo tevo(plant_.path("work"), second);
    ASSERT_TRUE(tevo.serving());
    ASSERT_EQ(tevo.save("Mixer1/mixing_time/105"), 200);
    broker_->start();
    sub = std::make_unique<TestSubscriber>(broker_->port(), CHANGES);
    std::vector<MqttMessage> got = sub->wait_for(CHANGES, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::vector<std::uint64_t>({seq(got[0]), seq(got[1]), seq(got[2])}), std::vector<std::uint64_t>({1, 2, 3}));
    EXPECT_EQ(plantlib::parse_json(got[2].payload).at("new"), 105);
    EXPECT_EQ(tevo.finish().status, 0);
}

TEST_F(FleetRun, ATevoThatGoesAwayWithoutAWordIsOfflineByTheBrokersWill) {
    broker_->start();
    TestSubscriber sub(broker_->port(), "tevo/demo-01/status", {.id = "watcher", .persistent = false});
    ASSERT_TRUE(sub.ready());
    Tevo tevo(plant_.path("work"), {});
    ASSERT_TRUE(tevo.serving());
    ASSERT_TRUE(eventually([&] {
        std::vector<MqttMessage> s = sub.on("tevo/demo-01/status");
        return !s.empty() && s.back().payload == "online";
    }));
    tevo.kill();
    EXPECT_TRUE(eventually([&] {
        std::vector<MqttMessage> s = sub.on("tevo/demo-01/status");
        return s.back().payload == "offline";
    }));
    tevo.finish();
}

// The desktop modes publish their save worker's records: the quick dialog under Xvfb, the
// operator at the keyboard; its OK ends tevo, whose orderly stop sends the record first.
TEST_F(FleetRun, TheQuickDialogsSaveArrivesBeforeTevoEnds) {
    if (std::system("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xvfb-run and xdotool";
    fs::copy(fs::path(TEVO_SOURCE_DIR) / "examples/kelda", plant_.path("kelda"), fs::copy_options::recursive);
    plant_.write("kelda/work/fleet.cfg", plant_.read("work/fleet.cfg"));
    broker_->start();
    TestSubscriber sub(broker_->port(), "tevo/demo-01/#", {.id = "watcher", .persistent = false});
    ASSERT_TRUE(sub.ready());
    testing_support::RunOptions opts;
    opts.cwd = plant_.path("kelda/work");
    opts.env["QT_QPA_PLATFORM"] = "xcb";
    const std::string script = std::string(TEVO_BINARY) +
                               " --quick --config ../tevo/data/tevo.cfg & "
                               "xdotool search --sync --name 'Moistures 7.2' windowfocus --sync && sleep 0.5 && "
                               "xdotool key ctrl+a && xdotool type 6,5 && xdotool key Return; wait $!";
    RunResult r = testing_support::run_with_private_kelda("xvfb-run", {"-a", "sh", "-c", script}, opts);
    ASSERT_EQ(r.status, 0) << r.err;

    // "offline" comes last, after everything tevo sent before it.
    ASSERT_TRUE(eventually([&] {
        std::vector<MqttMessage> s = sub.on("tevo/demo-01/status");
        return !s.empty() && s.back().payload == "offline";
    })) << r.log;
    std::vector<MqttMessage> changes = sub.on(CHANGES);
    ASSERT_EQ(changes.size(), 1u) << r.log;
    Record c = plantlib::parse_json(changes[0].payload);
    EXPECT_EQ(c.at("mode"), "quick");
    EXPECT_EQ(c.at("node"), "AggregateSilo1");
    EXPECT_EQ(c.at("parameter"), "Humidity_Theoretical");
    EXPECT_EQ(c.at("new"), 6.5);
    EXPECT_EQ(c.at("seq"), 1);
    std::vector<MqttMessage> silo = sub.on("tevo/demo-01/values/AggregateSilo1");
    ASSERT_FALSE(silo.empty());
    EXPECT_EQ(plantlib::parse_json(silo.back().payload).at("Humidity_Theoretical"), 6.5);
}

TEST_F(FleetRun, AFleetCfgWithoutPlantIsAnErrorAndTevoRunsOnWithoutPublishing) {
    plant_.write("work/fleet.cfg", "[Broker]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(broker_->port()) + "\r\n");
    broker_->start();
    TestSubscriber sub(broker_->port(), "tevo/#", {.id = "watcher", .persistent = false});
    ASSERT_TRUE(sub.ready());
    Tevo tevo(plant_.path("work"), {});
    ASSERT_TRUE(tevo.serving());
    EXPECT_EQ(tevo.save("Mixer1/mixing_time/95"), 200);
    RunResult run = tevo.finish();
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> messages = testing_support::log_messages(run.log);
    EXPECT_THAT(messages, testing::Contains("ERROR: fleet: fleet.cfg: [Broker] Plant: missing; nothing is published"));
    EXPECT_THAT(messages, testing::Contains("INFO: changed Mixer1.mixing_time from 90 to 95"));
    EXPECT_EQ(sub.messages().size(), 0u);
}

}  // namespace
