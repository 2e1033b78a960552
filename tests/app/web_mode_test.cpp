// tevo --morva end to end: the real binary on a morva plant in a temporary folder, in a private
// mount namespace with its own /kelda, answering real HTTP on port 7780, and its shutdowns by
// quit file and by interrupt. The web mode always binds 7780: these tests never run in parallel
// (ctest resource lock tevo_port_7780).
#include "crash_check.h"
#include "eventually.h"
#include "http_client.h"
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/limits_file.h"
#include "plantlib/plant/node_sections.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/signals.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"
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
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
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
  "Conveyer:sink_delay": {type: "int", min: 0}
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

// The schema with whole-number parameters of mixers, which saves may add: <prefix>0 to
// <prefix>n-1, or <prefix> alone when n is 0.
void _write_schema_naming_mixer_parameters(const TempPlant& plant, const std::string& prefix, int n) {
    std::string schema = SCHEMA;
    schema.pop_back();
    for (int i = 0; i < std::max(n, 1); ++i)
        schema += "  \"Mixer:" + prefix + (n ? std::to_string(i) : "") + "\": {type: \"int\"}\n";
    plant.write("set/schema.hjson", schema + "}");
}

// The body of /captions; nullopt when nothing answers on the port.
std::optional<std::string> _captions_on_port() {
    try {
        testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v4);
        c.send("GET /captions HTTP/1.1\r\nHost: localhost:7780\r\nConnection: close\r\n\r\n");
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
        opts.timeout_s = testing_support::stress_rounds(60, 600);  // the long loads of scripts/fuzz run a minute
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
    void interrupt() const { send(SIGINT); }
    void send(int signal) const {
        if (pid_t p = pid()) ::kill(p, signal);
    }
    // The tevo process: the one running this binary in this working folder; 0 when none runs.
    pid_t pid() const {
        std::error_code ec;
        fs::path exe = fs::canonical(binary_, ec);
        fs::path cwd = fs::canonical(cwd_, ec);
        for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            std::error_code ignored;
            if (fs::read_symlink(e.path() / "exe", ignored) == exe && fs::read_symlink(e.path() / "cwd", ignored) == cwd)
                return std::stoi(name);
        }
        return 0;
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
        c.send(method + " " + target + " HTTP/1.1\r\nHost: localhost:7780\r\nConnection: close\r\n" + extra + headers + "\r\n");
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

// The demo kelda plant with values of its own, migrated by plantctl migrate into this test's
// plant folder: the kelda plant's files, the migration's report, and for every kelda node that
// gives a morva node its values, the rows of the legacy parameter map.
struct MigratedKelda {
    TempPlant kelda;
    std::vector<Record> report;
    Record legacy;  // parameters.ini as the conversion reads it
    Record stru;    // the migrated structure.hjson
    struct Row {
        std::string node, parameter;              // morva
        std::string kelda_node, kelda_parameter;  // kelda
        long long factor = 1;                     // the lubrication interval: hours to seconds
    };
    std::vector<Row> rows;  // every row of the map whose kelda value parameters.ini holds

    explicit MigratedKelda(const TempPlant& morva) {
        fs::copy(fs::path(TEVO_SOURCE_DIR) / "examples/kelda", kelda.root(), fs::copy_options::recursive);
        std::string params = kelda.read("set/parameters.ini");
        // Values of this plant, not the demo's: a moisture, a temperature, an emptied horn time.
        for (auto [from, to] : {std::pair<std::string, std::string>{"Humidity_Theoretical=4.5\r", "Humidity_Theoretical=9.9\r"},
                                {"Temperature=12.5\r", "Temperature=14.25\r"},
                                {"Horn_Duration=5\r", "Horn_Duration=\r"}})
            for (std::size_t at; (at = params.find(from)) != std::string::npos;) params.replace(at, from.size(), to);
        kelda.write("set/parameters.ini", params);
        RunResult r = testing_support::run_program(PLANTCTL_BINARY, {"migrate", kelda.root().string(), morva.root().string()});
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) report.push_back(plantlib::parse_json(line));
        legacy = plantlib::parameters_from_ini_f(kelda.path("set/parameters.ini").string(),
                                                 plantlib::load_silo_to_bin_mapping(kelda.path("set/base.ini").string()));
        stru = plantlib::read_hjson_file(morva.path("set/structure.hjson"));
        // "_run" tells this run's server from any other on the port.
        Record caps = plantlib::read_json_file(morva.path("work/captions.json"));
        caps["_run"] = morva.root().string();
        morva.write("work/captions.json", plantlib::json_text(caps, plantlib::JsonForm::plain));
        for (const auto& [k, record] : stru.items()) {
            std::string type = record.value("_params_from_type", record.value("_type", std::string()));
            std::string source = record.value("_params_from_k", k);
            for (const auto& [map_type, map_rows] : plantlib::legacy_params_map()) {
                if (map_type != type) continue;
                for (const auto& [name, legacy_name] : map_rows) {
                    // Probe and thermometer numbers become references in the structure.
                    if (name == "_moisture_probe_number" || name == "_thermometer_number") continue;
                    if (!legacy.contains(source) || !legacy.at(source).contains(legacy_name)) continue;
                    const bool hours = name == "_lubrication_interval_hours";
                    rows.push_back({k, hours ? "lubrication_interval" : name, source, legacy_name, hours ? 3600 : 1});
                }
            }
        }
    }
};

// A technician's migration: plantctl migrate and tevo --morva. The morva plant serves every value
// the kelda plant holds, under the structure's names.
TEST_F(WebMode, ServesEveryValueOfAMigratedKeldaPlant) {
    MigratedKelda migrated(plant_);
    const Record marked = plantlib::read_json_file(plant_.path("work/captions.json"));
    EXPECT_EQ(marked.at("humidity_theoretical"), "Vlhkost");
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));

    std::map<std::string, Record> served;
    for (const Record& node : plantlib::parse_json(get("/get_fill_data").body))
        for (const Record& item : node.at("items"))
            served[item.at("k").get<std::string>() + "." + item.at("subk").get<std::string>()] = item.at("v");
    for (const MigratedKelda::Row& row : migrated.rows) {
        SCOPED_TRACE(row.node + "." + row.parameter + " from " + row.kelda_node + "." + row.kelda_parameter);
        const Record& v = migrated.legacy.at(row.kelda_node).at(row.kelda_parameter);
        ASSERT_TRUE(served.count(row.node + "." + row.parameter));
        const Record& got = served.at(row.node + "." + row.parameter);
        EXPECT_TRUE(row.factor == 1 ? plantlib::same_value(got, v) : got == v.get<long long>() * row.factor) << got;
    }
    EXPECT_EQ(served.size(), migrated.rows.size());
    EXPECT_GT(served.size(), 100u);
    EXPECT_EQ(served.at("AggregateSilo1.humidity_theoretical"), 9.9);
    EXPECT_EQ(served.at("WaterSilo1.temperature"), 14.25);
    EXPECT_EQ(served.at("Mixer1.horn_duration"), nullptr);
    EXPECT_EQ(plantlib::parse_json(get("/get_fill_data_quick").body)[0].at("items")[0].at("v"), 9.9);
    EXPECT_EQ(get("/captions").body, plantlib::json_text(marked, plantlib::JsonForm::route));

    tevo.quit();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_THAT(_messages(r), testing::Not(testing::Contains(testing::StartsWith("ERROR"))));
}

// For every limit of tevo.cfg, a value within it and values beyond it are taken and refused by
// the migrated plant's web saves as the kelda plant's own check takes and refuses them (plantctl
// import, which checks as tevo's editor does). Where the materials of one node type have
// different limits the schema holds the range common to all: a value in that range is taken by
// both, and nothing the kelda plant refuses is taken.
TEST_F(WebMode, AMigratedKeldaPlantRefusesWhatTheKeldaPlantRefuses) {
    MigratedKelda migrated(plant_);
    std::map<std::string, Record> common;  // parameter -> the schema entry of differing limits
    for (const Record& line : migrated.report)
        if (line.at("kind") == "limits_differ") common[line.at("schema_key").get<std::string>()] = line.at("schema");
    const plantlib::LimitsFile limits = plantlib::read_limits_file(migrated.kelda.path("tevo/data/tevo.cfg").string());

    struct Probe {
        const MigratedKelda::Row* row;
        std::string kelda_text, morva_text;
        bool taken;
    };
    std::map<std::string, std::vector<Probe>> probes;  // case -> one probe per limit
    std::set<std::string> seen;
    for (const MigratedKelda::Row& row : migrated.rows) {
        const std::string sec = *plantlib::_k_to_sec(row.kelda_node);
        const plantlib::Record* lim = plantlib::limit_in(plantlib::section_limits(row.kelda_node, limits.limits_by_sec), row.kelda_parameter);
        if (!lim || !seen.insert(sec + "." + row.kelda_parameter).second) continue;
        const bool real = plantlib::limit_kind(lim->at("min").get<std::string>(), lim->at("max").get<std::string>()) == plantlib::LimitKind::real;
        const double lo = *plantlib::parse_real(lim->at("min").get<std::string>());
        const double hi = *plantlib::parse_real(lim->at("max").get<std::string>());
        auto text = [&](double v, long long factor) {
            return real ? plantlib::number_text(v * factor) : std::to_string(static_cast<long long>(v) * factor);
        };
        auto add = [&](const char* c, double v, bool taken) {
            probes[c].push_back({&row, text(v, 1), text(v, row.factor), taken});
        };
        double inside = (lo + hi) / 2;
        const std::string type = migrated.stru.at(row.node).at("_type").get<std::string>();
        auto differing = common.find(type + ":" + row.parameter);
        if (differing == common.end()) differing = common.find(row.parameter);
        if (differing != common.end()) {
            inside = (differing->second.at("min").get<double>() + differing->second.at("max").get<double>()) / 2;
            ASSERT_TRUE(inside >= lo && inside <= hi) << sec << " " << row.kelda_parameter;
        }
        add("inside", real ? inside : std::floor(inside), true);
        add("above", hi + 1, false);
        add("below", lo - 1, false);
    }
    ASSERT_GT(probes["inside"].size(), 50u);

    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));
    testing_support::RunOptions opts;
    opts.cwd = migrated.kelda.path("work");
    for (const auto& [c, list] : probes) {
        SCOPED_TRACE(c);
        std::string csv = "node;parameter;value\n";
        for (const Probe& p : list) csv += p.row->kelda_node + ";" + p.row->kelda_parameter + ";" + p.kelda_text + "\n";
        const fs::path csv_fn = migrated.kelda.write("work/" + c + ".csv", csv);
        RunResult kelda = testing_support::run_with_private_kelda(
            PLANTCTL_BINARY, {"import", csv_fn.string(), "--dry-run", "--config", "../tevo/data/tevo.cfg"}, opts);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Probe& p = list[i];
            SCOPED_TRACE(p.row->kelda_node + "." + p.row->kelda_parameter + " = " + p.kelda_text + ", " + p.row->node +
                         "." + p.row->parameter + " = " + p.morva_text);
            const bool kelda_refused = kelda.err.find(csv_fn.string() + ":" + std::to_string(i + 2) + ":") != std::string::npos;
            EXPECT_EQ(!kelda_refused, p.taken) << kelda.err;
            HttpReply saved = post("/validate_and_save/" + p.row->node + "/" + p.row->parameter + "/" + p.morva_text);
            EXPECT_EQ(plantlib::parse_json(saved.body).at("err"), !p.taken) << saved.body;
        }
    }
    tevo.quit();
    EXPECT_EQ(tevo.finish().status, 0);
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
    // A save to a node that the file lacks fails, and the page says so in words, without the
    // program's type names.
    HttpReply missing = post("/validate_and_save/AggregateScale1/tare/4");
    EXPECT_THAT(missing.body, testing::HasSubstr("node AggregateScale1 is not in"));
    for (const char* type : {"tevo::", "plantlib::", "std::"}) EXPECT_EQ(missing.body.find(type), std::string::npos) << missing.body;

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
    constexpr int N = 32;
    _write_schema_naming_mixer_parameters(plant_, "p", N);  // a parameter the mixer lacks may be added
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));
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

// The allow-list in the working folder, read at start-up, lets the plant's own names in; a page
// elsewhere can neither save nor read through a rebound name.
TEST_F(WebMode, ForeignSitesAreRefusedAndTheAllowListLetsThePlantsNamesIn) {
    _write_plant(plant_, true);
    plant_.write("work/web_allow.txt", "# panels of this plant\nplant-panel.local\n");
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    ASSERT_TRUE(tevo.serving(plant_));
    auto ask = [](const std::string& head) {
        testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v4);
        c.send(head + "Connection: close\r\nContent-Length: 0\r\n\r\n");
        return c.read_reply().status;
    };
    const std::string save = "POST /validate_and_save/Mixer1/mixing_time/120 HTTP/1.1\r\n";
    EXPECT_EQ(ask("GET /get_fill_data HTTP/1.1\r\nHost: plant-panel.local:7780\r\n"), 200);
    EXPECT_EQ(ask("GET /get_fill_data HTTP/1.1\r\nHost: rebound.evil.example:7780\r\n"), 403);
    EXPECT_EQ(ask(save + "Host: 127.0.0.1:7780\r\nOrigin: https://evil.example\r\n"), 403);
    EXPECT_EQ(ask(save + "Host: plant-panel.local:7780\r\nOrigin: http://plant-panel.local:7780\r\n"), 200);
    tevo.quit();
    RunResult r = tevo.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.log, HasSubstr("INFO: using web_allow.txt in the working folder, entries: 1"));
    EXPECT_THAT(r.log, HasSubstr("WARNING: refused GET /get_fill_data from ::ffff:127.0.0.1: Host rebound.evil.example:7780"));
    EXPECT_THAT(r.log, HasSubstr("WARNING: refused POST /validate_and_save/Mixer1/mixing_time/120 from ::ffff:127.0.0.1: "
                                 "Origin https://evil.example is another site"));
    EXPECT_EQ(plantlib::read_hjson_file(plant_.path("set/parameters.hjson")).at("Mixer1").at("mixing_time"), 120);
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
                            c.send(i % 2 ? "GET /get_fill_data HTTP/1.1\r\nHost: localhost:7780\r\n\r\n"
                                         : "POST /validate_and_save/Mixer1/mixing_time/90 HTTP/1.1\r\nHost: localhost:7780\r\n"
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

// A listening socket on 7780 of someone else's (or of the tevo that ran just before).
int _hold_port() {
    // Not inherited by tevo, which would hold it on after the test lets go.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int off = 0;
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // the last run's connections may linger
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(PORT);
    a.sin6_addr = in6addr_any;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return -1;
    return fd;
}

// A taken port is tried again for 10 s: held all that time, the program ends with status 1 and
// says which port; let go after 3 s, the program serves as ever.
TEST_F(WebMode, ATakenPortIsTriedAgainForTenSecondsThenTheProgramEnds) {
    _write_plant(plant_, true);
    {
        int fd = _hold_port();
        ASSERT_GE(fd, 0);
        WebRun tevo(TEVO_BINARY, plant_.path("work"));
        RunResult r = tevo.finish();
        ::close(fd);
        EXPECT_EQ(r.status, 1) << r.err << r.log;
        std::vector<std::string> m = _messages(r);
        long retry = _at(m, "WARNING: port 7780 is in use, trying again for 10 s");
        long failure = _at(m, "CRITICAL: cannot listen on port 7780, the web mode ends: cannot listen on [::]:7780");
        EXPECT_GE(retry, 0) << r.log;
        EXPECT_LT(retry, failure);
        EXPECT_LT(failure, _at(m, "INFO: exit"));
    }
    {
        int fd = _hold_port();
        ASSERT_GE(fd, 0);
        WebRun tevo(TEVO_BINARY, plant_.path("work"));
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the other program's time to let go
        ::close(fd);
        ASSERT_TRUE(tevo.serving(plant_));
        tevo.quit();
        RunResult r = tevo.finish();
        EXPECT_EQ(r.status, 0) << r.err << r.log;
        EXPECT_GE(_at(_messages(r), "WARNING: port 7780 is in use"), 0) << r.log;
        EXPECT_EQ(_at(_messages(r), "CRITICAL:"), -1) << r.log;
    }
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
        c.send("POST " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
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
    // A failed save journals nothing either: a damaged parameters.hjson cannot be saved into.
    const std::string good = plant_.read("set/parameters.hjson");
    plant_.write("set/parameters.hjson", "{ AggregateSilo2: {");
    {
        testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v4);
        c.send("POST /validate_and_save/AggregateSilo2/humidity_theoretical/7 HTTP/1.1\r\nHost: localhost\r\n"
               "Connection: close\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(c.read_reply().status, 500);
    }
    plant_.write("set/parameters.hjson", good);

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
    // One answer holds a bounded number of the journal's records; the index's any number.
    EXPECT_EQ(get("/changes?limit=10000").status, 200);
    EXPECT_EQ(get("/changes?limit=10001").status, 400);
    EXPECT_EQ(count("/changes?last=1&limit=100000"), 3u);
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
                                   "\"old\": 4.5, \"new\": 5.5, \"file\": \"" +
                                   plantlib::journal_file_name(plant_.path("set/parameters.hjson")) + "\"}\n"));
}

// ---- Crashes and load: what a failing machine and a hostile LAN do to the web mode ----

// The plant with a counter the saves raise (the schema names it for mixers, the file lacks it).
void _write_counter_plant(const TempPlant& plant) {
    _write_plant(plant, true);
    _write_schema_naming_mixer_parameters(plant, "save_counter", 0);
}

// Why the file is not a whole parameters.hjson holding a counter in [at_least, at_most] beside
// every other value as the plant had it; nullopt when it is whole.
std::optional<std::string> _torn(const fs::path& fn, long long at_least, long long at_most) {
    Record stored;
    try {
        stored = plantlib::read_hjson_file(fn);
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
    const Record expected = plantlib::parse_hjson(PARAMETERS);
    if (!stored.is_object() || stored.size() != expected.size()) return "nodes missing";
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!stored.contains(it.key())) return "node " + it.key() + " missing";
        for (auto p = it.value().begin(); p != it.value().end(); ++p)
            if (stored[it.key()].value(p.key(), Record()) != p.value()) return it.key() + "." + p.key() + " changed";
    }
    long long counter = stored["Mixer1"].value("save_counter", 0LL);
    if (counter < at_least) return "an answered save is lost: " + std::to_string(counter) + " < " + std::to_string(at_least);
    if (counter > at_most) return "a value never sent: " + std::to_string(counter);
    return std::nullopt;
}

// SIGKILL at a random moment while a client saves one value after another: the file is the old
// one or a new one, never torn or short, and no save that was answered is lost. Beside it the
// naive writer (truncate and write) is killed the same way, to show that the check sees tears.
TEST_F(WebMode, CrashDuringSavesLeavesAWholeFileAndLosesNoAnsweredSave) {
    _write_counter_plant(plant_);
    const int rounds = testing_support::stress_rounds(24, 1000);
    std::mt19937 random(20260418);
    std::uniform_int_distribution<int> kill_after_ms(0, 400);
    long long sent_total = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        plant_.write("set/parameters.hjson", PARAMETERS);
        WebRun tevo(TEVO_BINARY, plant_.path("work"));
        ASSERT_TRUE(tevo.serving(plant_));
        std::atomic<long long> sent{0}, answered{0};
        std::atomic<bool> saving{true};
        std::thread client([&] {
            try {
                testing_support::RawHttpClient c(PORT, testing_support::IpFamily::v6);
                for (long long n = 1; saving; ++n) {
                    sent = n;
                    c.send("POST /validate_and_save/Mixer1/save_counter/" + std::to_string(n) +
                           " HTTP/1.1\r\nHost: localhost:7780\r\nContent-Length: 0\r\n\r\n");
                    if (c.read_reply().body != "{\"err\":false,\"ret\":" + std::to_string(n) + "}\n") return;
                    answered = n;
                }
            } catch (const std::exception&) {  // the server died under the client
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
        tevo.send(SIGKILL);
        tevo.finish();
        saving = false;
        client.join();
        sent_total += sent;
        std::optional<std::string> why = _torn(plant_.path("set/parameters.hjson"), answered, sent);
        ASSERT_FALSE(why) << *why;
    }
    EXPECT_GT(sent_total, rounds);  // the kills met saves, not idle servers

    int tears = 0;
    const std::string base = plant_.read("set/parameters.hjson");
    for (int round = 0; round < rounds; ++round) {
        plant_.write("set/parameters.hjson", PARAMETERS);
        auto text = [](long long n) {
            Record r = plantlib::parse_hjson(PARAMETERS);
            r["Mixer1"]["save_counter"] = n;
            return plantlib::hjson_text(r) + "\n";
        };
        testing_support::naive_rewrites_killed_after(plant_.path("set/parameters.hjson"), text,
                                                     std::chrono::microseconds(500 + 37 * round));
        tears += _torn(plant_.path("set/parameters.hjson"), 0, 64).has_value();
    }
    std::cout << "[ crashes  ] " << rounds << " kills during saves, none torn; the naive writer tore " << tears << " of "
              << rounds << "\n";
    EXPECT_GT(tears, 0) << "the check does not see the naive writer's tears";
}

// tevo's threads and resident memory, from /proc.
struct ProcessUse {
    long threads = 0;
    long rss_kib = 0;
};

ProcessUse _use(pid_t pid) {
    ProcessUse u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) u.threads = std::stol(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::stol(line.substr(6));
    }
    return u;
}

// tevo's process and what it uses, once it serves and has settled; nullopt when it does not serve.
std::optional<std::pair<pid_t, ProcessUse>> _serving_idle(WebRun& tevo, const TempPlant& plant) {
    if (!tevo.serving(plant) || !testing_support::eventually([&] { return tevo.pid() != 0; })) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::make_pair(tevo.pid(), _use(tevo.pid()));
}

// An operator's request on a connection of its own from 127.0.0.1; its time, or nullopt when it
// was not answered.
std::optional<std::chrono::microseconds> _operator_request() {
    auto t0 = std::chrono::steady_clock::now();
    try {
        testing_support::RawHttpClient c(PORT, std::string("127.0.0.1"));
        c.send("GET /get_fill_data_quick HTTP/1.1\r\nHost: localhost:7780\r\nConnection: close\r\n\r\n");
        if (c.read_reply().status != 200) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
}

// Requests an operator makes every 100 ms while the test goes on; all their times.
class Operator {
public:
    Operator() : thread_([this] {
        while (asking_) {
            std::optional<std::chrono::microseconds> t = _operator_request();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (t) times_.push_back(*t); else ++unanswered_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }) {}
    ~Operator() { stop(); }
    void stop() {
        asking_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // "n answered, p50 x ms, p99 y ms, max z ms, u unanswered"
    std::string report() {
        stop();
        std::vector<std::chrono::microseconds> t = times_;
        std::sort(t.begin(), t.end());
        auto ms = [](std::chrono::microseconds d) { return std::to_string(d.count() / 1000.0).substr(0, 6); };
        if (t.empty()) return "no request answered";
        return std::to_string(t.size()) + " answered, p50 " + ms(t[t.size() / 2]) + " ms, p99 " +
               ms(t[t.size() * 99 / 100]) + " ms, max " + ms(t.back()) + " ms, " + std::to_string(unanswered_) +
               " unanswered";
    }
    int unanswered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return unanswered_;
    }

private:
    std::atomic<bool> asking_{true};
    std::mutex mutex_;
    std::vector<std::chrono::microseconds> times_;
    int unanswered_ = 0;
    std::thread thread_;
};

// 64 clients mixing reads and saves (each its own parameter, one value after another) for a
// while: every save lands, the operator is answered throughout, and tevo's threads and memory
// come back afterwards.
TEST_F(WebMode, LoadOf64ClientsReadingAndSavingLosesNoSave) {
    _write_plant(plant_, true);
    constexpr int CLIENTS = 64;
    _write_schema_naming_mixer_parameters(plant_, "load", CLIENTS);
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    std::optional<std::pair<pid_t, ProcessUse>> idle = _serving_idle(tevo, plant_);
    ASSERT_TRUE(idle) << "tevo does not serve";
    const pid_t pid = idle->first;
    const ProcessUse before = idle->second;

    const auto duration = testing_support::stress_time(std::chrono::seconds(6), std::chrono::seconds(60));
    std::atomic<bool> running{true};
    std::vector<long long> last_answered(CLIENTS, 0);
    std::atomic<long long> requests{0}, failures{0};
    Operator op;
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i)
        clients.emplace_back([&, i] {
            static const char* const READS[] = {"/get_fill_data", "/get_fill_data_quick", "/captions", "/layout"};
            long long n = 0;
            while (running) {
                try {
                    testing_support::RawHttpClient c(PORT, "127.0.1." + std::to_string(i + 1));
                    for (int k = 0; k < 50 && running; ++k) {
                        if (k % 3 == 0) {
                            ++n;
                            c.send("POST /validate_and_save/Mixer1/load" + std::to_string(i) + "/" + std::to_string(n) +
                                   " HTTP/1.1\r\nHost: localhost:7780\r\nContent-Length: 0\r\n\r\n");
                            if (c.read_reply().body == "{\"err\":false,\"ret\":" + std::to_string(n) + "}\n")
                                last_answered[i] = n;
                            else
                                ++failures;
                        } else {
                            c.send(std::string("GET ") + READS[k % 4] + " HTTP/1.1\r\nHost: localhost:7780\r\n\r\n");
                            if (c.read_reply().status != 200) ++failures;
                        }
                        ++requests;
                    }
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    std::this_thread::sleep_for(duration);
    running = false;
    for (std::thread& t : clients) t.join();
    const std::string latency = op.report();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(op.unanswered(), 0);
    // Threads come back to what the idle program had, memory to a bounded growth.
    EXPECT_TRUE(testing_support::eventually([&] { return _use(pid).threads <= before.threads; }, std::chrono::seconds(15)))
        << _use(pid).threads << " threads, " << before.threads << " before";
    const ProcessUse after = _use(pid);
    EXPECT_LT(after.rss_kib, before.rss_kib + 64 * 1024);
    std::cout << "[ load     ] 64 clients for " << duration.count() / 1000 << " s: " << requests << " requests; operator: "
              << latency << "; threads " << before.threads << " -> " << after.threads << ", RSS " << before.rss_kib
              << " -> " << after.rss_kib << " KiB\n";
    tevo.quit();
    EXPECT_EQ(tevo.finish().status, 0);
    Record mixer = plantlib::read_hjson_file(plant_.path("set/parameters.hjson")).at("Mixer1");
    for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(mixer.value("load" + std::to_string(i), 0LL), last_answered[i]) << i;
}

// 1,100 connections from one address that send nothing, and 500 slow clients spread over
// 127.0.0.0/8 that send their headers a byte now and then: the caps let the slow ones in, turn
// the flood away, and the operator is answered throughout; afterwards threads come back.
TEST_F(WebMode, LoadOfIdleAndSlowClientsLeavesTheOperatorServed) {
    _write_plant(plant_, true);
    WebRun tevo(TEVO_BINARY, plant_.path("work"));
    std::optional<std::pair<pid_t, ProcessUse>> idle = _serving_idle(tevo, plant_);
    ASSERT_TRUE(idle) << "tevo does not serve";
    const pid_t pid = idle->first;
    const ProcessUse before = idle->second;
    {
        Operator op;
        std::vector<std::unique_ptr<testing_support::RawHttpClient>> idle;
        int refused = 0;
        for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<testing_support::RawHttpClient>(PORT, std::string("127.0.0.9")));
        for (std::size_t i = 64; i < idle.size(); ++i) refused += idle[i]->read_reply().status == 503;
        EXPECT_GE(refused, 1100 - 64 - 8);  // the first 64 (and a few that came while others left) are held
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        idle.clear();
        std::cout << "[ load     ] 1100 idle connections from one address, " << refused << " refused; operator: " << op.report() << "\n";
        EXPECT_EQ(op.unanswered(), 0);
    }
    {
        Operator op;
        std::vector<std::unique_ptr<testing_support::RawHttpClient>> slow;
        for (int i = 0; i < 500; ++i)
            slow.push_back(std::make_unique<testing_support::RawHttpClient>(
                PORT, "127." + std::to_string(2 + i / 250) + "." + std::to_string(i % 250) + ".1"));
        const std::string request = "GET /get_fill_data HTTP/1.1\r\nHost: localhost:7780\r\nX-Slow: ";
        const auto hold = testing_support::stress_time(std::chrono::seconds(3), std::chrono::seconds(65));
        const auto until = std::chrono::steady_clock::now() + hold;
        std::size_t at = 0;
        while (std::chrono::steady_clock::now() < until) {
            for (auto& c : slow) {
                try {
                    c->send(at < request.size() ? request.substr(at, 1) : std::string("x"));
                } catch (const std::exception&) {  // the server gave up on it (408 after its 60 s)
                }
            }
            ++at;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(testing_support::eventually([&] { return _use(pid).threads >= before.threads + (hold > std::chrono::seconds(60) ? 0 : 400); }))
            << "the slow clients were not let in";
        std::cout << "[ load     ] 500 slow clients over 127.0.0.0/8 for " << hold.count() / 1000 << " s; operator: " << op.report()
                  << "\n";
        EXPECT_EQ(op.unanswered(), 0);
    }
    EXPECT_TRUE(testing_support::eventually([&] { return _use(pid).threads <= before.threads; }, std::chrono::seconds(15)))
        << _use(pid).threads << " threads, " << before.threads << " before";
    tevo.quit();
    EXPECT_EQ(tevo.finish().status, 0);
}

// Every writer of a plant's parameter files at once (two web clients, plantctl import in a loop
// into either plant, two desktop save workers in processes of their own): every value each was
// told is saved stands where the journal's order puts it. The count of lost values is printed.
TEST_F(WebMode, ConcurrentWritersLoseNoValue) {
    fs::copy(fs::path(TEVO_SOURCE_DIR) / "examples/morva", plant_.path("morva"), fs::copy_options::recursive);
    fs::copy(fs::path(TEVO_SOURCE_DIR) / "examples/kelda", plant_.path("kelda"), fs::copy_options::recursive);
    testing_support::RunOptions opts;
    // A kelda plant's limits file has its one place under the plant root.
    opts.kelda["tevo/data/tevo.cfg"] = plant_.read("kelda/tevo/data/tevo.cfg");
    opts.kelda["log/.keep"] = "";
    const int seconds = testing_support::stress_rounds(3, 60);
    opts.timeout_s = seconds + 60;
    RunResult r = testing_support::run_with_private_kelda(
        CONCURRENT_WRITERS_BINARY,
        {"drive", plant_.path("morva").string(), plant_.path("kelda").string(), std::to_string(seconds)}, opts);
    std::cout << "[ writers  ] " << seconds << " s: " << r.out;
    EXPECT_THAT(r.out, HasSubstr("lost values: 0\n"));
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
