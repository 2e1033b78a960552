// The route table on a real server on a free loopback port, over raw HTTP: a small morva plant
// in the shared state, a front end of test pages and static files in a temporary folder.
#include "app/web_routes.h"

#include "app/glo.h"
#include "app/journal.h"
#include "app/limits.h"
#include "app/schema_values.h"
#include "eventually.h"
#include "http_client.h"
#include "log_capture.h"
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/structure.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "server_thread.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

using namespace std::string_literals;
using plantlib::Record;
using testing::HasSubstr;
using testing_support::eventually;
using testing_support::HttpReply;
using testing_support::LogCapture;
using testing_support::TempPlant;
using tevo::glo;

namespace fs = std::filesystem;

namespace {

const char* const STRUCTURE = R"({
  AggregateSilo1: {_type: "Silo", sink: "AggregateBin1"}
  AggregateBin1: {_type: "Bin"}
  Mixer1: {_type: "Mixer"}
  WaterSilo1: {_type: "Silo"}
})";

const char* const SCHEMA = R"({
  "Silo:humidity_theoretical": {type: "float", min: 0, max: 25, unit: "%"}
  temperature: {type: "float", min: 1, max: 60, unit: "°C"}
  water_dosing_phases: {type: "list", item: {type: "int"}}
  mixing_time: {type: "int", min: 10, max: 300, nullable: false}
})";

const char* const PARAMETERS = R"({
  AggregateSilo1: {humidity_theoretical: 4.5}
  AggregateBin1: {capacity: 4000}
  Mixer1: {mixing_time: 90, water_dosing_phases: [60, 30, 10]}
  WaterSilo1: {temperature: 12.0}
})";

class WebRoutes : public testing::Test {
protected:
    void SetUp() override {
        plant_.write("set/parameters.hjson", PARAMETERS);
        plant_.write("comm/placemnt.ini", "[AggregateSilo1]\r\nName=Sand\r\n");
        plant_.write("tevo/tevo.cfg", "[Main]\r\nMixer=1\r\n[Mixer]\r\nVolume=0.5;6\r\nMixing_Time=10;300;_\r\n");
        plant_.write("front/templates/index.html", "<html>start page</html>\n");
        plant_.write("front/templates/node_dialog.html", "<p data-k=\"{{id_}}\">{{id_}}</p>\n");
        plant_.write("front/static/app.js", "export const x = 1;\n");
        plant_.write("front/static/css/tevo.CSS", "body { margin: 0 }\n");
        plant_.write("front/static/icon.svg", "<svg/>");
        plant_.write("front/secret.txt", "not to be served");
        plant_.write("outside/other.txt", "not to be served either");
        fs::create_directory_symlink(plant_.path("outside"), plant_.path("front/static/link_out"));
        fs::create_symlink(plant_.path("front/secret.txt"), plant_.path("front/static/secret_link.txt"));
        fs::create_symlink(plant_.path("front/static/app.js"), plant_.path("front/static/link_in.js"));

        glo.stru = plantlib::fill_human_names(plantlib::fill_material_type_and_index(plantlib::parse_hjson(STRUCTURE)));
        glo.schema = plantlib::parse_hjson(SCHEMA);
        glo.parameters_hjson_fn = plant_.path("set/parameters.hjson").string();
        glo.placement_ini_fn = plant_.path("comm/placemnt.ini").string();
        glo.cfg_fn = plant_.path("tevo/tevo.cfg").string();
        glo.node_counts = Record{{"mixers", 1}};
        glo.silo_to_bin = plantlib::SiloToBin{{{"Aggregate", 1}, 1}};
        tevo::LimitsTable limits = tevo::_load_all_limits_and_orders(glo.cfg_fn);
        glo.limits_by_sec = limits.limits_by_sec;
        glo.order_by_sec = limits.order_by_sec;
        glo.params.replace(Record{{"Mixer1", {{"Volume", 2.5}}}});

        server_.emplace(web_);
    }

    void TearDown() override {
        // Connection threads log after their answers: they end before the log capture does.
        EXPECT_TRUE(server_->stop());
        glo.stru.reset();
        glo.schema.reset();
        glo.params.replace(std::shared_ptr<const Record>());
    }

    HttpReply request(const std::string& method, const std::string& target, const std::string& headers = "") {
        testing_support::RawHttpClient c(web_.listening_port(), testing_support::IpFamily::v4);
        c.send(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers + "\r\n");
        return c.read_reply(method == "HEAD");
    }
    HttpReply get(const std::string& target) { return request("GET", target); }
    HttpReply post(const std::string& target) { return request("POST", target, "Content-Length: 0\r\n"); }

    LogCapture log_;  // first in, last out: it outlives the server and its connections
    TempPlant plant_;
    tevo::WebInterface web_{plant_.path("front")};
    std::optional<testing_support::ServerThread<tevo::WebInterface>> server_;
};

TEST_F(WebRoutes, PagesAndFavicon) {
    HttpReply favicon = get("/favicon.ico");
    EXPECT_EQ(favicon.status, 200);
    EXPECT_EQ(favicon.body, "");
    EXPECT_EQ(favicon.header("Content-Type"), "text/html; charset=utf-8");

    HttpReply index = get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<html>start page</html>\n");
    EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");

    // The key arrives percent-encoded and goes into the page HTML-escaped.
    HttpReply dialog = get("/node_dialog/Mixer1%22%3E%3Cb%3E&%C5%BE");
    EXPECT_EQ(dialog.status, 200);
    EXPECT_EQ(dialog.body, "<p data-k=\"Mixer1&quot;&gt;&lt;b&gt;&amp;\xC5\xBE\">Mixer1&quot;&gt;&lt;b&gt;&amp;\xC5\xBE</p>\n");
    EXPECT_EQ(get("/node_dialog/Mixer1").body, "<p data-k=\"Mixer1\">Mixer1</p>\n");
}

TEST_F(WebRoutes, JsonAnswersInTheRouteForm) {
    HttpReply caps = get("/captions");
    EXPECT_EQ(caps.status, 200);
    EXPECT_EQ(caps.header("Content-Type"), "application/json");
    EXPECT_EQ(caps.body, "{}\n");
    web_.set_captions(Record{{"moistures", "Vlhkosti"}, {"Aggregate", "Kamenivo ž"}, {"_x", 1.0}});
    EXPECT_EQ(get("/captions").body, "{\"Aggregate\":\"Kamenivo \\u017e\",\"_x\":1.0,\"moistures\":\"Vlhkosti\"}\n");

    // Nodes by material type, then key; items by parameter name; keys sorted, °C escaped.
    HttpReply fill = get("/get_fill_data");
    EXPECT_EQ(fill.status, 200);
    EXPECT_EQ(fill.header("Content-Type"), "application/json");
    EXPECT_EQ(fill.body,
              R"j([{"items":[{"_cap":"{capacity}","_human_name":"{AggregateBin} 1","_material_name":"",)j"
              R"j("_material_type":"Aggregate","hint":null,"k":"AggregateBin1","limit_str":null,"max":null,)j"
              R"j("min":null,"nullable":null,"subk":"capacity","title":"{capacity}",)j"
              R"j("tooltip":"AggregateBin1.capacity","unit":null,"v":4000}],)j"
              R"j("k":"AggregateBin1","material_name":null,"material_type":"Aggregate","title":"{AggregateBin} 1"},)j"
              R"j({"items":[{"_cap":"{humidity_theoretical}","_human_name":"{Aggregate} 1","_material_name":"Sand",)j"
              R"j("_material_type":"Aggregate","hint":"%","k":"AggregateSilo1","limit_str":"(0-25)","max":25,)j"
              R"j("min":0,"nullable":null,"subk":"humidity_theoretical","title":"{humidity_theoretical} [%]",)j"
              R"j("tooltip":"AggregateSilo1.humidity_theoretical","unit":"%","v":4.5}],)j"
              R"j("k":"AggregateSilo1","material_name":"Sand","material_type":"Aggregate","title":"{Aggregate} 1"},)j"
              R"j({"items":[{"_cap":"{mixing_time}","_human_name":"{Mixer}","_material_name":"",)j"
              R"j("_material_type":"Mixer","hint":null,"k":"Mixer1","limit_str":"(10-300)","max":300,)j"
              R"j("min":10,"nullable":false,"subk":"mixing_time","title":"{mixing_time}",)j"
              R"j("tooltip":"Mixer1.mixing_time","unit":null,"v":90},)j"
              R"j({"_cap":"{water_dosing_phases}","_human_name":"{Mixer}","_material_name":"",)j"
              R"j("_material_type":"Mixer","hint":null,"k":"Mixer1","limit_str":null,"max":null,)j"
              R"j("min":null,"nullable":null,"subk":"water_dosing_phases","title":"{water_dosing_phases}",)j"
              R"j("tooltip":"Mixer1.water_dosing_phases","unit":null,"v":"60 30 10"}],)j"
              R"j("k":"Mixer1","material_name":null,"material_type":"Mixer","title":"{Mixer}"},)j"
              R"j({"items":[{"_cap":"{temperature}","_human_name":"{Water} 1","_material_name":"",)j"
              R"j("_material_type":"Water","hint":"\u00b0C","k":"WaterSilo1","limit_str":"(1-60)","max":60,)j"
              R"j("min":1,"nullable":null,"subk":"temperature","title":"{temperature} [\u00b0C]",)j"
              R"j("tooltip":"WaterSilo1.temperature","unit":"\u00b0C","v":12.0}],)j"
              R"j("k":"WaterSilo1","material_name":null,"material_type":"Water","title":"{Water} 1"}])j"
              "\n");

    // Always the three groups; a silo without the parameter has null for it.
    EXPECT_EQ(get("/get_fill_data_quick").body,
              R"j([{"items":[{"k":"AggregateSilo1","material_name":"Sand","silo_num":1,)j"
              R"j("subk":"humidity_theoretical","unit":"%","v":4.5}],"material_type":"Aggregate","title":"{moistures}"},)j"
              R"j({"items":[{"k":"WaterSilo1","material_name":null,"silo_num":1,"subk":"temperature",)j"
              R"j("unit":"\u00b0C","v":12.0}],"material_type":"Water","title":"{temperatures}"},)j"
              R"j({"items":[{"k":"WaterSilo1","material_name":null,"silo_num":1,"subk":"density_current",)j"
              R"j("unit":null,"v":null}],"material_type":"Water","title":"{densities}"}])j"
              "\n");

    EXPECT_EQ(get("/layout").body, R"j([{"_rows":[[{"k":"Mixer1","title":"Mixer"}]],"title":"Miscellaneous"}])j" "\n");

    // The node's values come from the shared parameter set, its rows and bounds from tevo.cfg.
    HttpReply dialog = get("/nodes/Mixer1/get_fill_data");
    EXPECT_EQ(dialog.status, 200);
    EXPECT_EQ(dialog.body, R"j({"rows":[{"_lim_str":"(0.5 - 6)","kk":"Volume","title":"Volume","v":"2.5"},)j"
                           R"j({"_lim_str":"(10 - 300, _)","kk":"Mixing_Time","title":"Mixing_Time","v":""}],)j"
                           R"j("title":"Mixer"})j"
                           "\n");
}

TEST_F(WebRoutes, LayoutWithoutLimitsFileIsTheMiscellaneousGroupAlone) {
    glo.cfg_fn.reset();
    EXPECT_EQ(get("/layout").body, "[{\"_rows\":[[]],\"title\":\"Miscellaneous\"}]\n");
}

TEST_F(WebRoutes, SavesOverThePostRoutes) {
    struct Case {
        const char* target;
        const char* body;
        Record stored;
    };
    const Case cases[] = {
        {"/validate_and_save/AggregateSilo1/humidity_theoretical/5,5", "{\"err\":false,\"ret\":5.5}\n", 5.5},
        {"/validate_and_save/WaterSilo1/temperature/7", "{\"err\":false,\"ret\":7.0}\n", 7.0},
        {"/validate_and_save/Mixer1/water_dosing_phases/1%202%203", "{\"err\":false,\"ret\":[1,2,3]}\n",
         Record::array({1, 2, 3})},
        {"/validate_and_save/Mixer1/mixing_time/120", "{\"err\":false,\"ret\":120}\n", 120},
        {"/validate_and_save/AggregateSilo1/humidity_theoretical/", "{\"err\":false,\"ret\":null}\n", nullptr},
        {"/validate_and_save/WaterSilo1/temperature", "{\"err\":false,\"ret\":null}\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        HttpReply r = post(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.body, c.body);
        Record stored = plantlib::read_hjson_file(*glo.parameters_hjson_fn);
        std::string target = c.target;
        std::string k = target.substr(19, target.find('/', 19) - 19);
        std::size_t subk_at = 19 + k.size() + 1;
        std::string subk = target.substr(subk_at, target.find('/', subk_at) - subk_at);
        EXPECT_EQ(stored.at(k).at(subk), c.stored);
    }
}

TEST_F(WebRoutes, RefusedValueIsAnAnswerNotAnError) {
    std::string before = plant_.read("set/parameters.hjson");
    for (const char* target : {"/validate_and_save/AggregateSilo1/humidity_theoretical/26",
                               "/validate_and_save/AggregateSilo1/humidity_theoretical/nan",
                               "/validate_and_save/Mixer1/mixing_time/",
                               "/validate_and_save/Mixer1/mixing_time/2.5",
                               "/validate_and_save/Mixer1/water_dosing_phases/1%20%202"}) {
        SCOPED_TRACE(target);
        HttpReply r = post(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{\"err\":true,\"ret\":null}\n");
    }
    EXPECT_EQ(plant_.read("set/parameters.hjson"), before);
}

// The value a station showed travels with its save; another value in the file refuses the save
// as data, with the value the file holds, and leaves file and journal alone.
TEST_F(WebRoutes, SaveWithTheShownValueGoesAheadOnlyWhileTheFileHoldsIt) {
    const fs::path journal = plant_.path("changes.jsons");
    tevo::open_journal(journal, "web", false);
    struct Close {
        ~Close() { tevo::close_journal(); }
    } close;
    struct Case {
        const char* target;
        const char* body;
        bool written;
    };
    const Case cases[] = {
        // Absent: today's answers, byte for byte.
        {"/validate_and_save/WaterSilo1/temperature/13", "{\"err\":false,\"ret\":13.0}\n", true},
        // The shown value matches, by value and with the decimal comma.
        {"/validate_and_save/WaterSilo1/temperature/14?was=13", "{\"err\":false,\"ret\":14.0}\n", true},
        {"/validate_and_save/WaterSilo1/temperature/15?was=14,0", "{\"err\":false,\"ret\":15.0}\n", true},
        {"/validate_and_save/Mixer1/water_dosing_phases/1%202?x=1&was=60%2030%2010", "{\"err\":false,\"ret\":[1,2]}\n", true},
        // Another value meanwhile: refused with the value as stored.
        {"/validate_and_save/WaterSilo1/temperature/16?was=12.0", "{\"current\":15.0,\"err\":true,\"ret\":null}\n", false},
        {"/validate_and_save/Mixer1/water_dosing_phases/3?was=60%2030%2010", "{\"current\":[1,2],\"err\":true,\"ret\":null}\n", false},
        // Empty is the absent value: it matches a null, and refuses over a number.
        {"/validate_and_save/WaterSilo1/temperature/16?was=", "{\"current\":15.0,\"err\":true,\"ret\":null}\n", false},
        {"/validate_and_save/WaterSilo1/temperature?was=15", "{\"err\":false,\"ret\":null}\n", true},
        {"/validate_and_save/WaterSilo1/temperature/17?was=", "{\"err\":false,\"ret\":17.0}\n", true},
        // No value of the type, or no text at all: refused as a bad value is.
        {"/validate_and_save/Mixer1/mixing_time/100?was=90.5", "{\"err\":true,\"ret\":null}\n", false},
        {"/validate_and_save/WaterSilo1/temperature/18?was=abc", "{\"err\":true,\"ret\":null}\n", false},
        {"/validate_and_save/WaterSilo1/temperature/18?was=%0a17", "{\"err\":true,\"ret\":null}\n", false},
        // A bad new value is refused before the shown one counts.
        {"/validate_and_save/WaterSilo1/temperature/99?was=12", "{\"err\":true,\"ret\":null}\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string file_before = plant_.read("set/parameters.hjson");
        const std::string journal_before = fs::exists(journal) ? plant_.read("changes.jsons") : "";
        HttpReply r = post(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        if (c.written) {
            EXPECT_NE(plant_.read("set/parameters.hjson"), file_before);
            EXPECT_NE(plant_.read("changes.jsons"), journal_before);
        } else {
            EXPECT_EQ(plant_.read("set/parameters.hjson"), file_before);
            EXPECT_EQ(fs::exists(journal) ? plant_.read("changes.jsons") : "", journal_before);
        }
    }
    EXPECT_EQ(log_.count("WARNING: WaterSilo1.temperature: refused, changed meanwhile from 12.0 to 15.0"), 1u);
}

// The journal's records of this plant reach a listening page as they are appended, also when
// another program appends them; records of another plant's file do not.
TEST_F(WebRoutes, EventsStreamThisPlantsJournalRecordsAsTheyAreAppended) {
    const fs::path journal = plant_.path("changes.jsons");
    plantlib::append_changes(journal, {plantlib::change_record(1, "web", "a", "Old", "x", 1, 2)});
    tevo::open_journal(journal, "web", false);
    struct Close {
        ~Close() { tevo::close_journal(); }
    } close;
    testing_support::RawHttpClient c(web_.listening_port(), testing_support::IpFamily::v4);
    c.send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += c.read_bytes(1);
    EXPECT_NE(head.find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_EQ(c.read_bytes(13), "retry: 3000\n\n");

    Record other = plantlib::change_record(2, "import", "pc", "WaterSilo1", "temperature", 12.0, 30.0);
    other["file"] = plant_.path("../other/set/parameters.hjson").string();
    Record own = plantlib::change_record(3, "import", "pc", "WaterSilo1", "temperature", 12.0, 20.0);
    own["file"] = fs::absolute(*glo.parameters_hjson_fn).string();
    Record unnamed = plantlib::change_record(4, "web", "b", "Mixer1", "mixing_time", 90, 95);
    plantlib::append_changes(journal, {other, own});
    plantlib::append_changes(journal, {unnamed});
    const std::string expected = tevo::make_sse_data_line(own) + tevo::make_sse_data_line(unnamed);
    EXPECT_EQ(c.read_bytes(expected.size()), expected);
    c.close();
}

TEST_F(WebRoutes, MethodsAndExactPaths) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* allow;
    };
    const Case cases[] = {
        {"GET", "/validate_and_save/Mixer1/mixing_time/5", 405, "POST, OPTIONS"},
        {"HEAD", "/validate_and_save/Mixer1/mixing_time/5", 405, "POST, OPTIONS"},
        {"POST", "/layout", 405, "GET, HEAD, OPTIONS"},
        {"PUT", "/", 405, "GET, HEAD, OPTIONS"},
        {"GET", "/layout/", 404, nullptr},
        {"GET", "/captions?lang=cs", 200, nullptr},
        {"GET", "/nothing", 404, nullptr},
        {"GET", "/node_dialog/", 404, nullptr},
        {"GET", "/node_dialog/a/b", 404, nullptr},
        {"GET", "/node_dialog/%FF", 404, nullptr},     // not UTF-8
        {"GET", "/node_dialog/%0Ax", 404, nullptr},    // a control character
        {"GET", "/node_dialog/%zz", 404, nullptr},     // a broken escape
        {"POST", "/validate_and_save/Mixer1", 404, nullptr},
        {"POST", "/validate_and_save/Mixer1/mixing_time/5/", 404, nullptr},
        {"POST", "/validate_and_save//mixing_time/5", 404, nullptr},
        {"OPTIONS", "/nothing", 404, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        HttpReply r = request(c.method, c.target, std::string(c.method) == "POST" ? "Content-Length: 0\r\n" : "");
        EXPECT_EQ(r.status, c.status);
        if (c.allow) {
            EXPECT_EQ(r.header("Allow"), c.allow);
        }
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    }
}

TEST_F(WebRoutes, HeadAnswersEveryGetWithoutItsBody) {
    for (const char* target : {"/", "/favicon.ico", "/captions", "/get_fill_data", "/layout", "/static/app.js"}) {
        SCOPED_TRACE(target);
        HttpReply got = get(target);
        auto c = testing_support::RawHttpClient(web_.listening_port(), testing_support::IpFamily::v4);
        c.send(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        HttpReply head = c.read_reply(true);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(head.header("Content-Length"), got.header("Content-Length"));
        EXPECT_EQ(head.header("Content-Type"), got.header("Content-Type"));
        // The connection goes on: nothing of a body was left in it.
        c.send("GET /captions HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(c.read_reply().body, "{}\n");
    }
}

TEST_F(WebRoutes, CrossOriginAnswersForAnyOrigin) {
    HttpReply pre = request("OPTIONS", "/validate_and_save/Mixer1/mixing_time/5",
                            "Origin: http://plant-panel:8080\r\nAccess-Control-Request-Method: POST\r\n"
                            "Access-Control-Request-Headers: content-type, x-panel\r\n");
    EXPECT_EQ(pre.status, 200);
    EXPECT_EQ(pre.body, "");
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "POST, OPTIONS");
    EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "content-type, x-panel");
    EXPECT_EQ(request("OPTIONS", "/get_fill_data").header("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
    HttpReply got = request("GET", "/captions", "Origin: http://elsewhere\r\n");
    EXPECT_EQ(got.header("Access-Control-Allow-Origin"), "*");
}

// A page elsewhere on the internet, opened in an operator's browser, can neither save (a simple
// cross-site post) nor read through a rebound host name; the plant's own pages and programs can.
TEST_F(WebRoutes, CrossSiteRequestsAreRefused) {
    struct Case {
        const char* method;
        const char* target;
        std::string headers;
        int status;
    };
    const std::string save = "/validate_and_save/Mixer1/mixing_time/120";
    const Case cases[] = {
        {"POST", save.c_str(), "Origin: https://evil.example\r\n", 403},
        {"POST", save.c_str(), "Origin: null\r\n", 403},
        {"POST", save.c_str(), "Origin: http://localhost.evil.example\r\n", 403},
        {"POST", save.c_str(), "Origin: http://8.8.8.8\r\n", 403},
        {"GET", "/get_fill_data", "X-Host: x\r\n", 200},
        {"POST", save.c_str(), "", 200},  // a program: no Origin
        {"POST", save.c_str(), "Origin: http://localhost\r\n", 200},
        {"POST", save.c_str(), "Origin: http://192.168.10.20:8080\r\n", 200},  // a panel on the plant's network
        {"POST", save.c_str(), "Origin: http://[::1]:7780\r\n", 200},
        {"GET", "/get_fill_data", "Origin: https://evil.example\r\n", 200},  // reading is as open as ever
    };
    std::string before = plant_.read("set/parameters.hjson");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.headers);
        HttpReply r = request(c.method, c.target, (std::string(c.method) == "POST" ? "Content-Length: 0\r\n" : "") + c.headers);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(plant_.read("set/parameters.hjson"), before);
            EXPECT_TRUE(eventually([&] { return log_.count("WARNING: refused POST /validate_and_save/Mixer1/mixing_time/120") > 0; }));
        }
    }

    // DNS rebinding: the attacker's name arrives as Host; the plant's own names and addresses pass.
    for (const char* host : {"evil.example", "evil.example:7780", "plant.evil.example"}) {
        SCOPED_TRACE(host);
        testing_support::RawHttpClient c(web_.listening_port(), testing_support::IpFamily::v4);
        c.send("GET /get_fill_data HTTP/1.1\r\nHost: "s + host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(c.read_reply().status, 403);
    }
    for (const char* host : {"127.0.0.1:7780", "[::1]:7780", "192.168.10.5", "LOCALHOST", "plant-panel.local"}) {
        SCOPED_TRACE(host);
        if (std::string(host) == "plant-panel.local") {
            plantlib::SiteGuard guard;
            guard.allow("plant-panel.local");
            web_.set_site_guard(guard);
        }
        testing_support::RawHttpClient c(web_.listening_port(), testing_support::IpFamily::v4);
        c.send("GET /captions HTTP/1.1\r\nHost: "s + host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(c.read_reply().status, 200);
    }
    EXPECT_TRUE(eventually([&] { return log_.count("WARNING: refused GET /get_fill_data from ::ffff:127.0.0.1: Host evil.example does not name this server") > 0; }));
}

TEST_F(WebRoutes, StaticFilesFromTheirFolderOnly) {
    struct Served {
        const char* target;
        const char* type;
        const char* body;
    };
    const Served served[] = {
        {"/static/app.js", "application/javascript; charset=utf-8", "export const x = 1;\n"},
        {"/static/css/tevo.CSS", "text/css; charset=utf-8", "body { margin: 0 }\n"},
        {"/static/%63ss/tevo.CSS", "text/css; charset=utf-8", "body { margin: 0 }\n"},
        {"/static/icon.svg", "image/svg+xml", "<svg/>"},
        {"/static/link_in.js", "application/javascript; charset=utf-8", "export const x = 1;\n"},
    };
    for (const Served& s : served) {
        SCOPED_TRACE(s.target);
        HttpReply r = get(s.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), s.type);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(std::string(s.body).size()));
        EXPECT_EQ(r.body, s.body);
    }
    const std::string secret_abs = plant_.path("front/secret.txt").string();
    for (const std::string& target : std::vector<std::string>{"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/%2E%2E%2Fsecret.txt",
                               "/static/..%2fsecret.txt", "/static/css/../../secret.txt", "/static/..%5csecret.txt",
                               "/static//etc/passwd", "/static/%2Fetc%2Fpasswd", "/static/" + secret_abs,
                               "/static/link_out/other.txt", "/static/secret_link.txt", "/static/css",
                               "/static/css/", "/static/", "/static/missing.js", "/static/app.js%00.png",
                               "/static/./app.js"}) {
        SCOPED_TRACE(target);
        HttpReply r = get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_THAT(r.body, testing::Not(HasSubstr("not to be served")));
    }
}

TEST_F(WebRoutes, FailingRouteAnswers500AndTheServerGoesOn) {
    glo.stru.reset();
    LogCapture& log = log_;
    HttpReply r = get("/get_fill_data");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(r.body, HasSubstr("/get_fill_data"));
    EXPECT_THAT(r.body, HasSubstr("<pre>the server failed:\nno structure file in use"));
    EXPECT_EQ(log.count("ERROR: route GET /get_fill_data failed\ntevo::SchemaValuesError: no structure file in use"), 1u);
    // What the pages show an operator of the server's own words comes from the plant's captions.
    web_.set_captions(Record{{"Server_Failure", "Popis chyby"}, {"Not_Found", "Nenalezeno"},
                             {"Method_Not_Allowed", "Metoda zde není dovolena."}});
    EXPECT_THAT(get("/get_fill_data").body, HasSubstr("<pre>Popis chyby:\nno structure file in use"));
    EXPECT_THAT(get("/nothing").body, HasSubstr("<pre>Nenalezeno: /nothing</pre>"));
    EXPECT_THAT(post("/layout").body, HasSubstr("<pre>Metoda zde není dovolena.</pre>"));
    web_.set_captions(Record::object());
    EXPECT_EQ(post("/validate_and_save/Mixer1/mixing_time/5").status, 500);
    EXPECT_EQ(log.count("ERROR: route POST /validate_and_save/Mixer1/mixing_time/5 failed"), 1u);

    glo.params.replace(std::shared_ptr<const Record>());
    EXPECT_EQ(get("/nodes/Mixer1/get_fill_data").status, 500);
    fs::remove(plant_.path("front/templates/index.html"));
    EXPECT_EQ(get("/").status, 500);
    EXPECT_EQ(get("/captions").status, 200);
}

TEST_F(WebRoutes, SaveToANodeTheFileLacksIsAFailure) {
    EXPECT_EQ(post("/validate_and_save/Mixer2/mixing_time/50").status, 500);  // not in the structure
    plant_.write("set/parameters.hjson", "{AggregateSilo1: {humidity_theoretical: 4.5}}");
    EXPECT_EQ(post("/validate_and_save/Mixer1/mixing_time/50").status, 500);
}

TEST(WebInterface, StopBeforeStartEndsStartWithoutServing) {
    TempPlant plant;
    tevo::WebInterface web(plant.root());
    web.stop();
    std::thread t([&] { web.start(0); });  // a stop that went unseen would serve for ever here
    t.join();
    EXPECT_EQ(web.listening_port(), 0);
}

TEST(WebInterface, StopWhileServingEndsStart) {
    TempPlant plant;
    tevo::WebInterface web(plant.root());
    LogCapture log;
    testing_support::ServerThread<tevo::WebInterface>(web).stop();
    EXPECT_EQ(web.listening_port(), 0);
    EXPECT_EQ(log.count("DEBUG: will listen on port 0"), 1u);
}

TEST(WebInterface, PortInUseFailsStart) {
    TempPlant plant;
    tevo::WebInterface first(plant.root());
    testing_support::ServerThread<tevo::WebInterface> serving(first);
    tevo::WebInterface second(plant.root());
    EXPECT_THROW(second.start(serving.port()), std::system_error);
}

TEST(WebInterface, SseDataLine) {
    Record v = Record::object();
    v["b"] = 1;
    v["a"] = "ž";
    v["c"] = Record::array({2.0, nullptr});
    EXPECT_EQ(tevo::make_sse_data_line(v), "data: {\"b\":1,\"a\":\"ž\",\"c\":[2.0,null]}\n\n");
}

TEST(WebInterface, ExecutableDirHoldsThisTest) {
    EXPECT_TRUE(fs::is_directory(tevo::executable_dir()));
    EXPECT_EQ(tevo::executable_dir(), fs::canonical(TEVO_BUILD_DIR));
}

}  // namespace
