// The fleet publisher against a real broker (Debian's mosquitto on a free loopback port, started
// by the test with a configuration of its own): the journal as the outbox through outages and
// restarts, the retained values and status, TLS and credentials.
#include "eventually.h"
#include "log_capture.h"
#include "mqtt_broker.h"
#include "temp_plant.h"

#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/fleet.h"
#include "plantlib/text/json_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;
using plantlib::FleetConfig;
using plantlib::FleetPublisher;
using plantlib::Record;
using testing_support::eventually;
using testing_support::MqttMessage;
using testing_support::TestBroker;
using testing_support::TestSubscriber;

namespace {

const std::string CHANGES = "tevo/demo-01/changes";

class FleetPublish : public testing::Test {
protected:
    void SetUp() override {
        if (!TestBroker::available()) GTEST_SKIP() << "needs mosquitto, mosquitto_passwd and openssl";
        journal_ = plant_.mkdir("log") / "tevo-changes.jsons";
        values_ = Record::object();
        values_["AggregateSilo1"] = Record{{"Humidity_Theoretical", 4.5}};
        values_["Mixer1"] = Record{{"Mixing_Time", 90}};
    }

    void make_broker(testing_support::BrokerOptions options = {}) {
        broker_ = std::make_unique<TestBroker>(plant_.path("broker"), std::move(options));
        broker_->start();
    }

    FleetConfig config() const {
        FleetConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = broker_->port();
        cfg.plant = "demo-01";
        return cfg;
    }

    // Retries in a tenth of a second, so an outage of the test ends at once.
    std::unique_ptr<FleetPublisher> publisher(FleetConfig cfg) {
        plantlib::FleetTiming timing;
        timing.first_retry = std::chrono::milliseconds(100);
        timing.longest_retry = std::chrono::milliseconds(400);
        auto p = std::make_unique<FleetPublisher>(std::move(cfg), journal_, [this] {
            std::lock_guard<std::mutex> lock(values_mutex_);
            return values_;
        }, timing);
        p->start();
        return p;
    }
    std::unique_ptr<FleetPublisher> publisher() { return publisher(config()); }

    // A save as tevo makes it: the value stored, the journal appended, the publisher told.
    void save(FleetPublisher* p, const std::string& node, const std::string& parameter, double v) {
        Record old_v;
        {
            std::lock_guard<std::mutex> lock(values_mutex_);
            old_v = values_[node].contains(parameter) ? values_[node][parameter] : Record();
            values_[node][parameter] = v;
        }
        plantlib::append_changes(journal_, {plantlib::change_record(plantlib::journal_now(), "quick", "plant-pc", node,
                                                                    parameter, old_v, Record(v))});
        if (p) p->journal_grew();
    }

    static bool connected(const FleetPublisher& p) { return eventually([&] { return p.progress().connected; }); }

    static std::vector<std::uint64_t> seqs(const std::vector<MqttMessage>& ms) {
        std::vector<std::uint64_t> out;
        for (const MqttMessage& m : ms) out.push_back(plantlib::parse_json(m.payload).at("seq").get<std::uint64_t>());
        return out;
    }
    // The seqs as a receiver keeps them: a record sent twice is known by its seq.
    static std::vector<std::uint64_t> distinct(std::vector<std::uint64_t> s) {
        s.erase(std::unique(s.begin(), s.end()), s.end());
        return s;
    }
    static std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t i = from; i <= to; ++i) out.push_back(i);
        return out;
    }

    testing_support::TempPlant plant_;
    fs::path journal_;
    std::mutex values_mutex_;
    Record values_;
    std::unique_ptr<TestBroker> broker_;
};

TEST_F(FleetPublish, ASaveArrivesAsTheJournalRecordWithItsSeqAndTheValuesAreRetained) {
    // Records from before the plant joined the fleet are not sent: no position file yet.
    save(nullptr, "Mixer1", "Mixing_Time", 95);
    save(nullptr, "Mixer1", "Mixing_Time", 100);
    make_broker();
    TestSubscriber sub(broker_->port(), "tevo/demo-01/#", {.id = "watcher", .persistent = false});
    ASSERT_TRUE(sub.ready());
    testing_support::LogCapture log;
    auto p = publisher();
    ASSERT_TRUE(connected(*p));
    save(p.get(), "AggregateSilo1", "Humidity_Theoretical", 5.25);

    std::vector<MqttMessage> changes = sub.wait_for(CHANGES, 1);
    ASSERT_EQ(changes.size(), 1u);
    Record got = plantlib::parse_json(changes[0].payload);
    Record want = plantlib::newest_changes_in(journal_, {}, 1).at(0);
    want["seq"] = 3;
    EXPECT_EQ(got, want);
    EXPECT_FALSE(changes[0].retained);
    EXPECT_EQ(log.count("WARNING: fleet: position file"), 1u) << testing::PrintToString(log.messages());

    // A newcomer sees the retained values as stored after the save, and the status.
    TestSubscriber late(broker_->port(), "tevo/demo-01/#", {.id = "newcomer", .persistent = false});
    ASSERT_TRUE(late.ready());
    std::vector<MqttMessage> silo = late.wait_for("tevo/demo-01/values/AggregateSilo1", 1);
    ASSERT_EQ(silo.size(), 1u);
    EXPECT_TRUE(silo[0].retained);
    EXPECT_EQ(plantlib::parse_json(silo[0].payload), Record({{"Humidity_Theoretical", 5.25}}));
    EXPECT_EQ(plantlib::parse_json(late.wait_for("tevo/demo-01/values/Mixer1", 1).at(0).payload),
              Record({{"Mixing_Time", 100}}));
    std::vector<MqttMessage> status = late.wait_for("tevo/demo-01/status", 1);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0].payload, "online");
    EXPECT_TRUE(status[0].retained);

    // An orderly stop leaves "offline" behind.
    p->stop();
    EXPECT_TRUE(eventually([&] {
        std::vector<MqttMessage> s = sub.on("tevo/demo-01/status");
        return !s.empty() && s.back().payload == "offline";
    }));
}

TEST_F(FleetPublish, TwentySavesDuringAnOutageArriveInOrderOnceTheBrokerIsBack) {
    make_broker();
    auto sub = std::make_unique<TestSubscriber>(broker_->port(), CHANGES);
    ASSERT_TRUE(sub->ready());
    auto p = publisher();
    ASSERT_TRUE(connected(*p));
    save(p.get(), "Mixer1", "Mixing_Time", 91);
    ASSERT_EQ(sub->wait_for(CHANGES, 1).size(), 1u);

    broker_->stop();
    ASSERT_TRUE(eventually([&] { return !p->progress().connected; }));
    for (int i = 0; i < 20; ++i) save(p.get(), "AggregateSilo1", "Humidity_Theoretical", 4.0 + i / 10.0);
    EXPECT_EQ(p->progress().acknowledged_seq, 1u);
    broker_->start();

    std::vector<MqttMessage> got = sub->wait_for(CHANGES, 21);
    EXPECT_EQ(distinct(seqs(got)), range(1, 21));
    EXPECT_EQ(plantlib::parse_json(got.back().payload).at("new"), Record(5.9));
    EXPECT_TRUE(eventually([&] { return p->progress().acknowledged_seq == 21; }));
}

TEST_F(FleetPublish, RecordsJournaledWhileStoppedAndTheBrokerDownArriveAfterTheRestart) {
    make_broker();
    TestSubscriber sub(broker_->port(), CHANGES);
    ASSERT_TRUE(sub.ready());
    {
        auto first = publisher();
        ASSERT_TRUE(connected(*first));
        save(first.get(), "Mixer1", "Mixing_Time", 91);
        ASSERT_TRUE(eventually([&] { return first->progress().acknowledged_seq == 1; }));
    }
    broker_->stop();
    save(nullptr, "Mixer1", "Mixing_Time", 92);  // no publisher runs
    {
        auto second = publisher();  // the broker is down all its life
        save(second.get(), "Mixer1", "Mixing_Time", 93);
        EXPECT_TRUE(eventually([&] { return second->progress().journal_seq == 0; }));
    }
    auto third = publisher();
    save(third.get(), "Mixer1", "Mixing_Time", 94);
    broker_->start();
    std::vector<MqttMessage> got = sub.wait_for(CHANGES, 4);
    EXPECT_EQ(distinct(seqs(got)), range(1, 4));
    EXPECT_EQ(plantlib::parse_json(got.back().payload).at("new"), Record(94.0));
}

TEST_F(FleetPublish, ADamagedPositionFileStartsFromTheJournalsEndWithAWarning) {
    save(nullptr, "Mixer1", "Mixing_Time", 91);
    save(nullptr, "Mixer1", "Mixing_Time", 92);
    plant_.write("log/tevo-changes.sent", "{\"seq\": 1, \"off");
    make_broker();
    TestSubscriber sub(broker_->port(), CHANGES);
    ASSERT_TRUE(sub.ready());
    testing_support::LogCapture log;
    auto p = publisher();
    ASSERT_TRUE(connected(*p));
    save(p.get(), "Mixer1", "Mixing_Time", 93);
    EXPECT_EQ(seqs(sub.wait_for(CHANGES, 1)), std::vector<std::uint64_t>{3});
    EXPECT_EQ(log.count("WARNING: fleet: position file " + (journal_.parent_path() / "tevo-changes.sent").string() +
                        " damaged or not of this journal: publishing from the journal's end, after record 2"),
              1u)
        << testing::PrintToString(log.messages());
    // The position moves on with the acknowledgements (its file at most once a second).
    const Record position = {{"seq", 3}, {"offset", fs::file_size(journal_)}};
    EXPECT_TRUE(eventually([&] { return plantlib::parse_json(plant_.read("log/tevo-changes.sent")) == position; }));
}

TEST_F(FleetPublish, TlsWithTheTestsCaAndAPasswordFromItsFile) {
    testing_support::TestCa ca = testing_support::make_test_ca(plant_.path("ca"));
    make_broker({.certfile = ca.server_cert, .keyfile = ca.server_key, .users = {{"plant", "s3cret pass"}, {"hub", "h"}}});
    TestSubscriber sub(broker_->port(), CHANGES, {.ca_cert = ca.ca_cert, .user = "hub", .password = "h"});
    ASSERT_TRUE(sub.ready());
    plant_.write("work/fleet.cfg", "[Broker]\nHost=localhost\nPort=" + std::to_string(broker_->port()) +
                                       "\nPlant=demo-01\nUser=plant\nPasswordFile=" + plant_.path("work/pw").string() +
                                       "\nCAFile=" + ca.ca_cert.string() + "\n");
    plant_.write("work/pw", "s3cret pass\r\n");
    fs::permissions(plant_.path("work/pw"), fs::perms::owner_read | fs::perms::owner_write);
    testing_support::LogCapture log;
    std::optional<FleetConfig> cfg = plantlib::read_fleet_config(plant_.path("work/fleet.cfg"));
    ASSERT_TRUE(cfg);
    auto p = publisher(*cfg);
    ASSERT_TRUE(connected(*p));
    save(p.get(), "Mixer1", "Mixing_Time", 91);
    EXPECT_EQ(seqs(sub.wait_for(CHANGES, 1)), std::vector<std::uint64_t>{1});
    for (const std::string& m : log.messages()) EXPECT_THAT(m, testing::Not(testing::HasSubstr("s3cret")));
}

TEST_F(FleetPublish, RefusedCredentialsAreOneErrorWhileTheyLast) {
    make_broker({.users = {{"plant", "right"}}});
    FleetConfig cfg = config();
    cfg.user = "plant";
    cfg.password = "wrong";
    testing_support::LogCapture log;
    auto p = publisher(cfg);
    // Several attempts go by (a tenth of a second apart, growing) without a second record.
    ASSERT_TRUE(eventually([&] { return log.count("DEBUG: fleet: attempt 4") == 1; }))
        << testing::PrintToString(log.messages());
    EXPECT_EQ(log.count("ERROR: fleet: broker 127.0.0.1:" + std::to_string(broker_->port()) +
                        " refused the connection of user plant"),
              1u)
        << testing::PrintToString(log.messages());
    EXPECT_FALSE(p->progress().connected);
    EXPECT_THAT(log.messages(), testing::Not(testing::Contains(testing::HasSubstr("wrong"))));
}

}  // namespace
