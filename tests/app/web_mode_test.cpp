// tevo --morva end to end: the real binary on a morva plant in a temporary folder, in a private
// mount namespace with its own /kelda, answering real HTTP on port 7780, and its shutdowns by
// quit file and by interrupt. The web mode always binds 7780: these tests never run in parallel
// (ctest resource lock tevo_port_7780).
#include "http_client.h"
#include "plantlib/change_journal.h"
#include "plantlib/hjson.h"
#include "plantlib/json_text.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using plantlib::Record;
using testing::HasSubstr;
using testing_support::HttpReply;
using testing_support::RunResult;
using testing_support::TempPlant;

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t PORT = 7780;

const char* const STRUCTURE = R"({
  AggregateSilo1: {_type: "Silo", sink: "AggregateBin1"}
  AggregateSilo2: {_type: "Silo", sink: "AggregateBin1"}
  AggregateBin1: {_type: "Bin", scale: "AggregateScale1"}
  AggregateScale1: {_type: "Scale"}
  Mixer1: {_type: "Mixer"}
  Conveyer1: {_type: "Conveyer", sink: "Mixer1"}
  WaterSilo1: {_type: "FlowSilo", sink: "WaterFlowmeter1"}
  WaterFlowmeter1: {_type: "Flowmeter", sink: "Mixer1"}
})";

const char* const SCHEMA = R"({
  # a silo's moisture is bounded tighter than any other
  "Silo:humidity_theoretical": {type: "float", min: 0, max: 25, unit: "%", nullable: false}
  humidity_theoretical: {type: "float", min: 0, max: 100}
  temperature: {type: "float", min: 1, max: 60, unit: "°C"}
  water_dosing_phases: {type: "list", item: {type: "int"}}
  mixing_time: {type: "int", min: 10, max: 300}
})";

const char* const PARAMETERS = R"(# the control system reads these
{
  AggregateSilo1: {humidity_theoretical: 4.5, fine_dosing_threshold: 150}
  AggregateSilo2: {humidity_theoretical: 3.2}
  AggregateBin1: {capacity: 4000}
  Mixer1: {mixing_time: 90, water_dosing_phases: [60, 30, 10], volume: 2.0}
  Conveyer1: {autostop_timeout: 30}
  WaterSilo1: {temperature: 12.0}
})";

// A plant laid out as on a plant computer: set/, comm/, and work/ as the working folder.
void _write_plant(const TempPlant& plant, bool with_captions) {
    plant.write("set/structure.hjson", STRUCTURE);
    plant.write("set/schema.hjson", SCHEMA);
    plant.write("set/parameters.hjson", PARAMETERS);
    plant.write("comm/placemnt.ini", "[AggregateSilo1]\r\nName=P\xEDsek 0/4\r\nLongName=pran\xFD\r\n");
    plant.mkdir("work");
    // "_run" tells this run's server from any other on the port: other test suites bind it too.
    if (with_captions)
        plant.write("work/captions.json", R"({"moistures": "Vlhkosti", "Aggregate": "Kamenivo", "Mixer": "Míchačka ž",)"
                                          R"("_run": ")" + plant.root().string() + "\"}");
}

// The body of /captions; nullopt when nothing answers on the port.
std::optional<std::string> _captions_on_port() {
    try {
        testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v4);
        c.send("GET /captions HTTP/1.1\r\nHost: tevo\r\nConnection: close\r\n\r\n");
        HttpReply r = c.read_reply();
        if (r.status == 200) return r.body;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool _port_answers() { return _captions_on_port().has_value(); }

// tevo --morva running on a thread of the test; the test talks to it and ends it.
class WebRun {
public:
    // extra: files placed under the private /kelda and where it is copied after the run.
    WebRun(fs::path binary, fs::path cwd, int quit_after_s = 0, testing_support::RunOptions extra = {})
        : binary_(std::move(binary)), cwd_(std::move(cwd)) {
        testing_support::RunOptions opts = std::move(extra);
        opts.cwd = cwd_;
        opts.quit_after_s = quit_after_s;
        opts.timeout_s = 60;
        runner_ = std::thread([this, opts] {
            result_ = testing_support::run_with_private_kelda(binary_.string(), {"--morva"}, opts);
            done_ = true;
        });
    }
    ~WebRun() {
        if (runner_.joinable()) {
            interrupt();
            runner_.join();
        }
    }

    // Whether it answers on the port within 20 seconds; with a plant whose captions name it,
    // whether the server that answers is this one.
    bool serving(const TempPlant& plant) {
        const std::string mark = plant.root().string();
        bool marked = fs::exists(plant.path("work/captions.json"));
        for (int i = 0; i < 200 && !done_; ++i) {
            std::optional<std::string> caps = _captions_on_port();
            if (caps) return !marked || caps->find(mark) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void quit() const { std::ofstream(cwd_ / "quit").put('\n'); }

    // SIGINT to the tevo process itself: the one running this binary in this working folder.
    void interrupt() const {
        std::error_code ec;
        fs::path exe = fs::canonical(binary_, ec);
        fs::path cwd = fs::canonical(cwd_, ec);
        for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            std::error_code ignored;
            if (fs::read_symlink(e.path() / "exe", ignored) == exe && fs::read_symlink(e.path() / "cwd", ignored) == cwd)
                ::kill(std::stoi(name), SIGINT);
        }
    }

    RunResult finish() {
        runner_.join();
        return result_;
    }

private:
    fs::path binary_;
    fs::path cwd_;
    std::thread runner_;
    std::atomic<bool> done_{false};
    RunResult result_;
};

class WebMode : public testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::can_use_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
        // Port 7780 of this test is its own, whatever else runs on the machine.
        ASSERT_TRUE(testing_support::enter_private_network()) << "cannot make a private network namespace";
        ASSERT_FALSE(_port_answers()) << "port " << PORT << " is taken by another server";
    }

    HttpReply request(const std::string& method, const std::string& target, const std::string& headers = "") {
        testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v6);
        std::string extra = method == "POST" ? "Content-Length: 0\r\n" : "";
        c.send(method + " " + target + " HTTP/1.1\r\nHost: tevo\r\nConnection: close\r\n" + extra + headers + "\r\n");
        return c.read_reply(method == "HEAD");
    }
    HttpReply get(const std::string& target) { return request("GET", target); }
    HttpReply post(const std::string& target) { return request("POST", target); }

    // A copy of the real binary in a folder of its own, beside a front end of test pages and
    // static files (and a secret beside them that must never be served).
    fs::path binary_with_test_front_end() {
        fs::path bin = plant_.mkdir("bin");
        fs::copy_file(TEVO_BINARY, bin / "tevo");
        fs::permissions(bin / "tevo", fs::perms::owner_exec, fs::perm_options::add);
        plant_.write("bin/templates/index.html", "<title>tevo</title>\n");
        plant_.write("bin/templates/node_dialog.html", "<main data-node-key=\"{{id_}}\"></main>\n");
        plant_.write("bin/static/index.js", "import './api.js';\n");
        plant_.write("bin/static/tevo.css", "main { display: grid }\n");
        plant_.write("bin/secret.txt", "TOP-SECRET-CONTENT");
        fs::create_directory_symlink(plant_.path("set"), plant_.path("bin/static/set"));
        return bin / "tevo";
    }

    TempPlant plant_;
};

std::vector<std::string> _messages(const RunResult& r) { return testing_support::log_messages(r.log); }

// Where the record that begins with the text stands in the log; -1 when it is not there.
long _at(const std::vector<std::string>& messages, const std::string& start) {
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].rfind(start, 0) == 0) return static_cast<long>(i);
    return -1;
}

TEST_F(WebMode, EveryRouteAnswersForATestPlant) {
    _write_plant(plant_, true);
    WebRun tevo(binary_with_test_front_end(), plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));

    EXPECT_EQ(get("/favicon.ico").status, 200);
    EXPECT_EQ(get("/").body, "<title>tevo</title>\n");
    EXPECT_EQ(get("/node_dialog/Mixer1%3Cx").body, "<main data-node-key=\"Mixer1&lt;x\"></main>\n");
    EXPECT_EQ(get("/captions").body,
              "{\"Aggregate\":\"Kamenivo\",\"Mixer\":\"M\\u00edcha\\u010dka \\u017e\",\"_run\":\"" +
                  plant_.root().string() + "\",\"moistures\":\"Vlhkosti\"}\n");
    EXPECT_EQ(get("/layout").body, "[{\"_rows\":[[]],\"title\":\"Miscellaneous\"}]\n");
    // The web mode reads no parameters.ini: the legacy node data has nothing to show.
    EXPECT_EQ(get("/nodes/Mixer1/get_fill_data").status, 500);

    HttpReply fill = get("/get_fill_data");
    ASSERT_EQ(fill.status, 200);
    EXPECT_EQ(fill.header("Content-Type"), "application/json");
    Record nodes = plantlib::parse_json(fill.body);
    std::vector<std::string> keys;
    for (const Record& n : nodes) keys.push_back(n.at("k").get<std::string>());
    EXPECT_THAT(keys, testing::ElementsAre("AggregateBin1", "AggregateSilo1", "AggregateSilo2", "Mixer1", "Conveyer1",
                                           "WaterSilo1"));
    EXPECT_THAT(fill.body, HasSubstr("{\"_cap\":\"{humidity_theoretical}\",\"_human_name\":\"{Aggregate} 1\","
                                     "\"_material_name\":\"P\\u00edsek 0/4 [pran\\u00fd]\",\"_material_type\":"
                                     "\"Aggregate\",\"hint\":\"%\",\"k\":\"AggregateSilo1\",\"limit_str\":\"(0-25)\","
                                     "\"max\":25,\"min\":0,\"nullable\":false,\"subk\":\"humidity_theoretical\","
                                     "\"title\":\"{humidity_theoretical} [%]\",\"tooltip\":"
                                     "\"AggregateSilo1.humidity_theoretical\",\"unit\":\"%\",\"v\":4.5}"));
    EXPECT_THAT(fill.body, HasSubstr("\"v\":\"60 30 10\""));
    EXPECT_EQ(fill.body.back(), '\n');

    HttpReply quick = get("/get_fill_data_quick");
    Record groups = plantlib::parse_json(quick.body);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].at("items").size(), 2u);
    EXPECT_EQ(groups[1].at("items")[0],
              (Record{{"k", "WaterSilo1"}, {"material_name", nullptr}, {"silo_num", 1}, {"subk", "temperature"},
                      {"unit", "°C"}, {"v", 12.0}}));
    EXPECT_EQ(groups[2].at("items")[0].at("v"), nullptr);

    HttpReply js = get("/static/index.js");
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.header("Content-Type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(js.body, "import './api.js';\n");
    EXPECT_EQ(get("/static/tevo.css").header("Content-Type"), "text/css; charset=utf-8");
    for (const char* target : {"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/%2e%2e%2fsecret.txt",
                               "/static/set/parameters.hjson", "/static//etc/passwd", "/static/%2fetc%2fpasswd",
                               "/static/../../set/parameters.hjson"}) {
        SCOPED_TRACE(target);
        HttpReply r = get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_THAT(r.body, testing::Not(HasSubstr("TOP-SECRET")));
        EXPECT_THAT(r.body, testing::Not(HasSubstr("humidity")));
    }

    HttpReply head = request("HEAD", "/get_fill_data");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(fill.body.size()));
    HttpReply options = request("OPTIONS", "/validate_and_save/Mixer1/mixing_time/5", "Origin: http://panel\r\n");
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "*");
    EXPECT_THAT(options.header("Access-Control-Allow-Methods").value_or(""), HasSubstr("POST"));
    EXPECT_EQ(get("/layout/").status, 404);
    EXPECT_EQ(get("/validate_and_save/Mixer1/mixing_time/5").status, 405);
    EXPECT_EQ(post("/layout").status, 405);

    tevo.quit();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0) << r.err << r.log;
}

// The demo plant with the real front end beside the real binary: the pages render, the files
// and the JSON come through, and the captions arrive as captions.json has them.
TEST_F(WebMode, TheDemoPlantAnswersEveryRoute) {
    fs::copy(fs::path(TEVO_SOURCE_DIR) / "examples/morva", plant_.root(), fs::copy_options::recursive);
    Record marked = plantlib::parse_json(plant_.read("work/captions.json"));
    marked["_run"] = plant_.root().string();
    plant_.write("work/captions.json", plantlib::json_text(marked, plantlib::JsonForm::plain));
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));

    HttpReply index = get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, testing_support::read_file(fs::path(TEVO_BUILD_DIR) / "templates/index.html"));
    HttpReply dialog = get("/node_dialog/AggregateSilo1");
    EXPECT_EQ(dialog.status, 200);
    EXPECT_THAT(dialog.body, HasSubstr("AggregateSilo1"));
    EXPECT_THAT(dialog.body, testing::Not(HasSubstr("{{")));
    HttpReply js = get("/static/api.js");
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.body, testing_support::read_file(fs::path(TEVO_BUILD_DIR) / "static/api.js"));

    Record caps = plantlib::parse_json(plant_.read("work/captions.json"));
    EXPECT_EQ(get("/captions").body, plantlib::json_text(caps, plantlib::JsonForm::route));

    Record params = plantlib::read_hjson_file(plant_.path("set/parameters.hjson"));
    Record fill = plantlib::parse_json(get("/get_fill_data").body);
    ASSERT_EQ(fill.size(), params.size());
    for (const Record& node : fill) {
        SCOPED_TRACE(node.at("k").get<std::string>());
        EXPECT_EQ(node.at("items").size(), params.at(node.at("k").get<std::string>()).size());
    }
    Record quick = plantlib::parse_json(get("/get_fill_data_quick").body);
    ASSERT_EQ(quick.size(), 3u);
    EXPECT_FALSE(quick[0].at("items").empty());
    EXPECT_EQ(get("/layout").status, 200);

    tevo.quit();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_THAT(_messages(r), testing::Not(testing::Contains(testing::StartsWith("ERROR"))));
}

// A technician's migration: plantctl convert turns the demo kelda plant into the structure of
// the converted example, and tevo --morva serves it.
TEST_F(WebMode, ServesAConvertedKeldaPlant) {
    const fs::path kelda = fs::path(TEVO_SOURCE_DIR) / "examples/kelda/set";
    fs::copy(fs::path(TEVO_SOURCE_DIR) / "examples/kelda-converted", plant_.root(), fs::copy_options::recursive);
    Record marked = plantlib::parse_json(plant_.read("work/captions.json"));
    marked["_run"] = plant_.root().string();
    plant_.write("work/captions.json", plantlib::json_text(marked, plantlib::JsonForm::plain));
    RunResult converted = testing_support::run_program(
        PLANTCTL_BINARY, {"convert", (kelda / "base.ini").string(), (kelda / "parameters.ini").string(),
                          (kelda / "settings.ini").string()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    plant_.write("set/structure.hjson", converted.out);
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));

    Record fill = plantlib::parse_json(get("/get_fill_data").body);
    ASSERT_EQ(fill.size(), plantlib::read_hjson_file(plant_.path("set/parameters.hjson")).size());
    Record silo1;
    for (const Record& node : fill)
        if (node.at("k") == "AggregateSilo1") silo1 = node;
    ASSERT_TRUE(silo1.is_object());
    EXPECT_EQ(silo1.at("title"), "{Aggregate} 1");
    EXPECT_EQ(silo1.at("material_name"), "Písek 0/4 [těžený, praný – Žabčice]");
    EXPECT_THAT(silo1.at("items").dump(), HasSubstr("\"subk\":\"humidity_theoretical\""));
    EXPECT_EQ(post("/validate_and_save/AggregateSilo1/humidity_theoretical/4,7").body, "{\"err\":false,\"ret\":4.7}\n");
    EXPECT_EQ(plantlib::parse_json(get("/get_fill_data_quick").body)[0].at("items")[0].at("v"), 4.7);

    tevo.quit();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_THAT(_messages(r), testing::Not(testing::Contains(testing::StartsWith("ERROR"))));
}

TEST_F(WebMode, SavesRewriteParametersHjsonInOrder) {
    _write_plant(plant_, true);
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/validate_and_save/AggregateSilo1/humidity_theoretical/5,5", 200, "{\"err\":false,\"ret\":5.5}\n"},
        {"/validate_and_save/AggregateSilo2/humidity_theoretical/26", 200, "{\"err\":true,\"ret\":null}\n"},
        {"/validate_and_save/AggregateSilo2/humidity_theoretical/25", 200, "{\"err\":false,\"ret\":25.0}\n"},
        {"/validate_and_save/AggregateSilo2/humidity_theoretical/", 200, "{\"err\":true,\"ret\":null}\n"},
        {"/validate_and_save/WaterSilo1/temperature/inf", 200, "{\"err\":true,\"ret\":null}\n"},
        {"/validate_and_save/WaterSilo1/temperature", 200, "{\"err\":false,\"ret\":null}\n"},
        {"/validate_and_save/Mixer1/mixing_time/2.5", 200, "{\"err\":true,\"ret\":null}\n"},
        {"/validate_and_save/Mixer1/mixing_time/120", 200, "{\"err\":false,\"ret\":120}\n"},
        {"/validate_and_save/Mixer1/volume/2,0", 200, "{\"err\":true,\"ret\":null}\n"},  // no entry: a whole number
        {"/validate_and_save/Mixer1/water_dosing_phases/50%2040%2010", 200, "{\"err\":false,\"ret\":[50,40,10]}\n"},
        {"/validate_and_save/Conveyer1/sink_delay/4", 200, "{\"err\":false,\"ret\":4}\n"},
        {"/validate_and_save/Lift1/up_time/4", 500, nullptr},         // not in the structure
        {"/validate_and_save/AggregateScale1/tare/4", 500, nullptr},  // not in parameters.hjson
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        HttpReply r = post(c.target);
        EXPECT_EQ(r.status, c.status);
        if (c.body) EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(plantlib::parse_json(get("/get_fill_data_quick").body)[0].at("items")[0].at("v"), 5.5);

    tevo.quit();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_THAT(_messages(r), testing::Contains("INFO: changed AggregateSilo1.humidity_theoretical from 4.5 to 5.5"));
    EXPECT_THAT(_messages(r), testing::Contains(testing::StartsWith(
                                  "ERROR: route POST /validate_and_save/Lift1/up_time/4 failed")));

    Record stored = plantlib::read_hjson_file(plant_.path("set/parameters.hjson"));
    Record expected = plantlib::parse_hjson(R"({
      AggregateSilo1: {humidity_theoretical: 5.5, fine_dosing_threshold: 150}
      AggregateSilo2: {humidity_theoretical: 25.0}
      AggregateBin1: {capacity: 4000}
      Mixer1: {mixing_time: 120, water_dosing_phases: [50, 40, 10], volume: 2.0}
      Conveyer1: {autostop_timeout: 30, sink_delay: 4}
      WaterSilo1: {temperature: null}
    })");
    EXPECT_EQ(plantlib::json_text(stored, plantlib::JsonForm::plain),
              plantlib::json_text(expected, plantlib::JsonForm::plain));
}

TEST_F(WebMode, ConcurrentSavesToDifferentParametersAllLand) {
    _write_plant(plant_, true);
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));
    constexpr int N = 32;
    std::vector<std::string> bodies(N);
    std::vector<std::thread> clients;
    for (int i = 0; i < N; ++i)
        clients.emplace_back([&, i] {
            try {
                bodies[i] = post("/validate_and_save/Mixer1/p" + std::to_string(i) + "/" + std::to_string(i)).body;
            } catch (const std::exception& e) {
                bodies[i] = e.what();
            }
        });
    for (std::thread& t : clients) t.join();
    for (int i = 0; i < N; ++i) EXPECT_EQ(bodies[i], "{\"err\":false,\"ret\":" + std::to_string(i) + "}\n") << i;
    tevo.quit();
    EXPECT_EQ(tevo.finish().status, 0);
    Record mixer = plantlib::read_hjson_file(plant_.path("set/parameters.hjson")).at("Mixer1");
    EXPECT_EQ(mixer.size(), 3u + N);
    for (int i = 0; i < N; ++i) EXPECT_EQ(mixer.value("p" + std::to_string(i), Record()), i) << i;
}

TEST_F(WebMode, QuitFileEndsItInOrder) {
    _write_plant(plant_, false);
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));
    EXPECT_EQ(get("/captions").body, "{}\n");  // no captions.json
    tevo.quit();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    std::vector<std::string> m = _messages(r);
    long callback = _at(m, "INFO: quit file callback");
    long stopping = _at(m, "DEBUG: stopping web");
    long exit = _at(m, "INFO: exit");
    EXPECT_GE(_at(m, "DEBUG: starting web"), 0);
    EXPECT_GE(_at(m, "DEBUG: will listen on port 7780"), 0);
    EXPECT_GE(callback, 0) << r.log;
    EXPECT_LT(callback, stopping);
    EXPECT_LT(stopping, exit);
    EXPECT_FALSE(fs::exists(plant_.path("work/quit")));
    EXPECT_FALSE(_port_answers());
}

// Browsers still asking while the program ends: their connection threads must not bring the
// process down at its very end (the orderly shutdown is over, the status is 0).
TEST_F(WebMode, EndsCleanlyWhileClientsKeepAsking) {
    _write_plant(plant_, true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        WebRun tevo(TEVO_BINARY, plant_.path("work"));
        ASSERT_TRUE(tevo.serving(plant_));
        std::atomic<bool> asking{true};
        std::vector<std::thread> browsers;
        for (int i = 0; i < 8; ++i)
            browsers.emplace_back([&, i] {
                while (asking) {
                    try {
                        testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v6);
                        for (int n = 0; n < 50 && asking; ++n) {
                            c.send(i % 2 ? "GET /get_fill_data HTTP/1.1\r\nHost: tevo\r\n\r\n"
                                         : "POST /validate_and_save/Mixer1/mixing_time/90 HTTP/1.1\r\nHost: tevo\r\n"
                                           "Content-Length: 0\r\n\r\n");
                            c.read_reply();
                        }
                    } catch (const std::exception&) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server has gone
                    }
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tevo.quit();
        RunResult r = tevo.finish();
        asking = false;
        for (std::thread& b : browsers) b.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("pure virtual"), std::string::npos) << r.err;
        EXPECT_NO_THROW(plantlib::read_hjson_file(plant_.path("set/parameters.hjson")));
    }
}

TEST_F(WebMode, InterruptEndsItInOrder) {
    _write_plant(plant_, true);
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));
    tevo.interrupt();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    std::vector<std::string> m = _messages(r);
    long stopping = _at(m, "DEBUG: stopping web");
    EXPECT_GE(stopping, 0) << r.log;
    EXPECT_LT(stopping, _at(m, "INFO: exit"));
    EXPECT_EQ(_at(m, "INFO: quit file callback"), -1);
}

// Something else holds 7780: the server thread fails, the program serves nothing, and a quit
// file still ends it in order.
TEST_F(WebMode, PortTakenIsAThreadFailureAndQuitStillEndsIt) {
    _write_plant(plant_, false);
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int off = 0;
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // the last run's connections may linger
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(PORT);
    a.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);

    WebRun tevo(TEVO_BINARY, plant_.path("work"), 3);
    RunResult r = tevo.finish();
    ::close(fd);
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    std::vector<std::string> m = _messages(r);
    long failure = _at(m, "CRITICAL: unhandled exception in thread web_server");
    EXPECT_GE(failure, 0) << r.log;
    EXPECT_LT(failure, _at(m, "INFO: quit file callback"));
    EXPECT_LT(_at(m, "INFO: quit file callback"), _at(m, "DEBUG: stopping web"));
    EXPECT_LT(_at(m, "DEBUG: stopping web"), _at(m, "INFO: exit"));
}

// The change journal in the web mode: every accepted save that changed a value is one line with
// the client's address and port, a refused value and an unchanged one none; /changes answers
// the journal newest first, and with last=1 the index that start-up read and the saves keep.
TEST_F(WebMode, AcceptedSavesAreJournaledWithTheClientsStationAndChangesAnswersThem) {
    _write_plant(plant_, true);
    testing_support::RunOptions extra;
    // Yesterday's change from the quick dialog, and a line a power cut left half written.
    extra.kelda["log/tevo-changes.jsons"] =
        "{\"t\": 1766554800.5, \"mode\": \"quick\", \"station\": \"plant-pc\", \"node\": \"AggregateSilo2\", "
        "\"parameter\": \"humidity_theoretical\", \"old\": 3.0, \"new\": 3.2}\n{\"t\": 1766554900, \"mode\": \"qu";
    extra.kelda_out = plant_.path("kelda-after");
    WebRun tevo(TEVO_BINARY, plant_.path("work"), 0, extra);
    ASSERT_TRUE(tevo.serving(plant_));

    auto post_from = [&](testing_support::IpFamily family, const std::string& target, std::uint16_t& port) {
        testing_support::RawHttpClient c(PORT, family);
        port = c.local_port();
        c.send("POST " + target + " HTTP/1.1\r\nHost: tevo\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        return c.read_reply().body;
    };
    std::uint16_t v6_port = 0, v4_port = 0, other = 0;
    const double before = plantlib::journal_now();
    EXPECT_EQ(post_from(testing_support::IpFamily::v6, "/validate_and_save/AggregateSilo1/humidity_theoretical/5,5",
                        v6_port),
              "{\"err\":false,\"ret\":5.5}\n");
    // Refused, then the same value again, then a list: only the list changes anything.
    EXPECT_EQ(post_from(testing_support::IpFamily::v4, "/validate_and_save/AggregateSilo1/humidity_theoretical/99",
                        other),
              "{\"err\":true,\"ret\":null}\n");
    post_from(testing_support::IpFamily::v4, "/validate_and_save/AggregateSilo1/humidity_theoretical/5.5", other);
    EXPECT_EQ(post_from(testing_support::IpFamily::v4, "/validate_and_save/Mixer1/water_dosing_phases/50%2040%2010",
                        v4_port),
              "{\"err\":false,\"ret\":[50,40,10]}\n");
    // A failed save journals nothing either: the file cannot be replaced while a folder holds
    // the name of its sibling.
    plant_.mkdir("set/parameters.hjson.tmp");
    {
        testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v4);
        c.send("POST /validate_and_save/AggregateSilo2/humidity_theoretical/7 HTTP/1.1\r\nHost: tevo\r\n"
               "Connection: close\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(c.read_reply().status, 500);
    }
    fs::remove(plant_.path("set/parameters.hjson.tmp"));

    HttpReply all = get("/changes");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.header("Content-Type"), "application/json");
    Record changes = plantlib::parse_json(all.body);
    ASSERT_EQ(changes.size(), 3u) << all.body;
    EXPECT_EQ(changes[0].at("station"), "127.0.0.1:" + std::to_string(v4_port));
    EXPECT_EQ(changes[0].at("new"), Record::parse("[50, 40, 10]"));
    EXPECT_EQ(changes[0].at("old"), Record::parse("[60, 30, 10]"));
    EXPECT_EQ(changes[1].at("station"), "[::1]:" + std::to_string(v6_port));
    EXPECT_EQ(changes[1].at("mode"), "web");
    EXPECT_EQ(changes[1].at("node"), "AggregateSilo1");
    EXPECT_EQ(changes[1].at("parameter"), "humidity_theoretical");
    EXPECT_EQ(changes[1].at("old"), 4.5);
    EXPECT_EQ(changes[1].at("new"), 5.5);
    EXPECT_GE(changes[1].at("t").get<double>(), before - 1);
    EXPECT_EQ(changes[2].at("station"), "plant-pc");

    auto count = [&](const std::string& target) { return plantlib::parse_json(get(target).body).size(); };
    EXPECT_EQ(count("/changes?limit=1"), 1u);
    EXPECT_EQ(count("/changes?node=AggregateSilo1"), 1u);
    EXPECT_EQ(count("/changes?since=1766554801"), 2u);
    EXPECT_EQ(count("/changes?node=AggregateSilo2&last=1"), 1u);
    EXPECT_EQ(count("/changes?last=1"), 3u);
    EXPECT_EQ(get("/changes?limit=x").status, 400);
    EXPECT_EQ(get("/changes?since=yesterday").status, 400);

    tevo.quit();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_THAT(r.log, HasSubstr("WARNING: change journal: damaged line passed over: no whole JSON object in "
                                 "/kelda/log/tevo-changes.jsons, line 2"));
    // The journal on disk: the old line, the torn one, and the two changes each on a line of its own.
    std::string journal = testing_support::read_file(plant_.path("kelda-after/log/tevo-changes.jsons"));
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 4) << journal;
    EXPECT_THAT(journal, HasSubstr("\"mode\": \"qu\n{\"t\": "));
    EXPECT_THAT(journal, HasSubstr(", \"mode\": \"web\", \"station\": \"[::1]:" + std::to_string(v6_port) +
                                   "\", \"node\": \"AggregateSilo1\", \"parameter\": \"humidity_theoretical\", "
                                   "\"old\": 4.5, \"new\": 5.5}\n"));
}

}  // namespace
