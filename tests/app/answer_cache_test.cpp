// The web mode's kept answers against answers built anew from the files, over a real server on
// loopback: after each kind of change to a source file the very next request must answer what
// reading the files anew answers, byte for byte, plain and gzip; without a change nothing is
// built again.
#include "app/answer_cache.h"
#include "app/glo.h"
#include "app/schema_values.h"
#include "app/web_pages.h"
#include "app/web_routes.h"
#include "http_client.h"
#include "log_capture.h"
#include "plantlib/http/http_server.h"
#include "plantlib/plant/structure.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "temp_plant.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using plantlib::Record;
using testing_support::HttpReply;
using testing_support::LogCapture;
using testing_support::TempPlant;
using tevo::glo;

namespace fs = std::filesystem;

namespace {

const int SILOS = 12;  // enough for answers that the server compresses

std::string structure_text() {
    std::string s = "{\n  Mixer1: {_type: \"Mixer\"}\n";
    for (int n = 1; n <= SILOS; ++n) s += "  AggregateSilo" + std::to_string(n) + ": {_type: \"Silo\"}\n";
    s += "  WaterSilo1: {_type: \"Silo\"}\n}\n";
    return s;
}

const char* const SCHEMA = R"({
  "Silo:humidity_theoretical": {type: "float", min: 0, max: 25, unit: "%"}
  temperature: {type: "float", min: 1, max: 60, unit: "°C"}
  mixing_time: {type: "int", min: 10, max: 300, nullable: false}
})";

std::string parameters_text() {
    std::string s = "{\n  Mixer1: {mixing_time: 90}\n";
    for (int n = 1; n <= SILOS; ++n)
        s += "  AggregateSilo" + std::to_string(n) + ": {humidity_theoretical: 4.5, temperature: 12.0}\n";
    s += "  WaterSilo1: {temperature: 12.0, density_current: 1.0}\n}\n";
    return s;
}

std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const std::int64_t SETTLE_NS = std::chrono::nanoseconds(tevo::SETTLE_TIME).count() + 1'000'000'000;

// A clock far enough ahead that every file counts as settled.
tevo::AnswerCache::Clock later_clock() {
    return [] { return system_now() + SETTLE_NS; };
}

const char* const PLACEMENTS = "[AggregateSilo1]\r\nName=Sand\r\nName_Long=washed\r\n[WaterSilo1]\r\nName=Well\r\n";

std::string index_page() { return "<html>" + std::string(1500, 'x') + " start page</html>\n"; }

// Rewrites the file where it is, same size, and sets its times back: only the change time and
// the content tell of the change.
void rewrite_in_place(const fs::path& p, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    std::string text = testing_support::read_file(p);
    std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    std::FILE* f = std::fopen(p.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
}

class AnswerCacheRoutes;

struct Change {
    const char* name;
    std::function<void(AnswerCacheRoutes&)> apply;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class AnswerCacheRoutes : public testing::TestWithParam<Change> {
public:
    void SetUp() override {
        plant_.write("set/parameters.hjson", parameters_text());
        plant_.write("comm/placemnt.ini", PLACEMENTS);
        plant_.write("front/templates/index.html", index_page());
        plant_.write("front/templates/node_dialog.html", "<p data-k=\"{{id_}}\">{{id_}}</p>\n");
        glo.stru = plantlib::fill_human_names(plantlib::fill_material_type_and_index(plantlib::parse_hjson(structure_text())));
        glo.schema = plantlib::parse_hjson(SCHEMA);
        glo.parameters_hjson_fn = plant_.path("set/parameters.hjson").string();
        glo.placement_ini_fn = plant_.path("comm/placemnt.ini").string();
        web_.set_captions(Record{{"moistures", "Vlhkosti"}});

        server_ = std::thread([this] { web_.start(0); });
        for (int i = 0; i < 500 && web_.listening_port() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(web_.listening_port(), 0);
    }

    void TearDown() override {
        for (int i = 0; i < 1000 && web_.connection_count() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        web_.stop();
        server_.join();
        glo.stru.reset();
        glo.schema.reset();
    }

    HttpReply request(const std::string& method, const std::string& target, bool gzip) {
        testing_support::RawHttpClient c(web_.listening_port(), testing_support::IpFamily::v4);
        c.send(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
               (gzip ? "Accept-Encoding: gzip, deflate\r\n" : "") + (method == "POST" ? "Content-Length: 0\r\n" : "") +
               "\r\n");
        return c.read_reply(method == "HEAD");
    }

    // What each answer is when everything is read anew; nullopt where building it fails.
    std::optional<std::string> fresh(const std::string& target) {
        try {
            const fs::path templates = plant_.path("front/templates");
            if (target == "/") return tevo::render_page(templates / "index.html", {});
            if (target == "/node_dialog/Mixer1") return tevo::render_page(templates / "node_dialog.html", {{"id_", "Mixer1"}});
            if (target == "/captions") return plantlib::json_text(captions_, plantlib::JsonForm::route);
            if (target == "/get_fill_data") return plantlib::json_text(tevo::_get_fill_data(), plantlib::JsonForm::route);
            if (target == "/get_fill_data_quick")
                return plantlib::json_text(tevo::_get_fill_data_quick(), plantlib::JsonForm::route);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        throw std::logic_error("no fresh form of " + target);
    }

    // Every cached answer, plain and asked for in gzip, against its fresh form.
    void expect_fresh_answers() {
        for (const std::string target : {"/", "/node_dialog/Mixer1", "/captions", "/get_fill_data", "/get_fill_data_quick"}) {
            std::optional<std::string> expected = fresh(target);
            for (bool gzip : {false, true}) {
                SCOPED_TRACE(target + (gzip ? " gzip" : " plain"));
                HttpReply r = request("GET", target, gzip);
                if (!expected) {
                    EXPECT_EQ(r.status, 500);
                    continue;
                }
                ASSERT_EQ(r.status, 200);
                const bool compressible = expected->size() >= 1024;
                std::string packed = compressible ? plantlib::gzip_text(*expected) : std::string();
                if (gzip && compressible && packed.size() < expected->size()) {
                    EXPECT_EQ(r.header("Content-Encoding"), "gzip");
                    EXPECT_EQ(r.body, packed);
                } else {
                    EXPECT_EQ(r.header("Content-Encoding"), std::nullopt);
                    EXPECT_EQ(r.body, *expected);
                }
                EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
                EXPECT_EQ(r.count("Vary"), gzip && compressible ? 1u : 0u);
                // HEAD tells what a GET without compression would send.
                HttpReply head = request("HEAD", target, gzip);
                EXPECT_EQ(head.status, 200);
                EXPECT_EQ(head.body, "");
                EXPECT_EQ(head.header("Content-Length"), std::to_string(expected->size()));
                EXPECT_EQ(head.header("Content-Encoding"), std::nullopt);
            }
        }
    }

    LogCapture log_;
    TempPlant plant_;
    tevo::WebInterface web_{plant_.path("front")};
    std::thread server_;
    Record captions_ = Record{{"moistures", "Vlhkosti"}};
};

}  // namespace

// With the system's change notices, answers are kept from the first request on, also of files
// written just now, and the next request after a change sees it.
TEST_P(AnswerCacheRoutes, NextRequestAfterAChangeAnswersWhatTheFilesHoldNow) {
    expect_fresh_answers();
    const std::uint64_t built = web_.answers_built();
    EXPECT_GE(built, 5u);
    expect_fresh_answers();
    EXPECT_EQ(web_.answers_built(), built) << "unchanged files built again";

    GetParam().apply(*this);
    expect_fresh_answers();
    EXPECT_GT(web_.answers_built(), built);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfChange, AnswerCacheRoutes,
    testing::Values(
        Change{"SavedOverThePostRoute",
               [](AnswerCacheRoutes& t) {
                   HttpReply r = t.request("POST", "/validate_and_save/AggregateSilo1/humidity_theoretical/5,5", false);
                   EXPECT_EQ(r.body, "{\"err\":false,\"ret\":5.5}\n");
               }},
        Change{"ReplacedByAnotherProgram",
               [](AnswerCacheRoutes& t) {
                   std::string text = parameters_text();
                   text.replace(text.find("4.5"), 3, "4.6");
                   t.plant_.write("set/parameters.hjson.new", text);
                   fs::rename(t.plant_.path("set/parameters.hjson.new"), t.plant_.path("set/parameters.hjson"));
               }},
        Change{"RewrittenInPlaceWithItsTimesSetBack",
               [](AnswerCacheRoutes& t) {
                   rewrite_in_place(t.plant_.path("set/parameters.hjson"), "mixing_time: 90", "mixing_time: 91");
               }},
        Change{"PlacementRewrittenInPlace",
               [](AnswerCacheRoutes& t) { rewrite_in_place(t.plant_.path("comm/placemnt.ini"), "Sand", "Rock"); }},
        Change{"PlacementRemoved", [](AnswerCacheRoutes& t) { fs::remove(t.plant_.path("comm/placemnt.ini")); }},
        Change{"ParametersRemoved", [](AnswerCacheRoutes& t) { fs::remove(t.plant_.path("set/parameters.hjson")); }},
        Change{"ParametersReplacedByALink",
               [](AnswerCacheRoutes& t) {
                   std::string text = parameters_text();
                   text.replace(text.find("12.0"), 4, "13.0");
                   t.plant_.write("set/other.hjson", text);
                   fs::remove(t.plant_.path("set/parameters.hjson"));
                   fs::create_symlink(t.plant_.path("set/other.hjson"), t.plant_.path("set/parameters.hjson"));
               }},
        Change{"ParametersFolderReplaced",
               [](AnswerCacheRoutes& t) {
                   std::string text = parameters_text();
                   text.replace(text.find("4.5"), 3, "4.7");
                   fs::rename(t.plant_.path("set"), t.plant_.path("set.old"));
                   t.plant_.write("set/parameters.hjson", text);
               }},
        Change{"TemplatesEditedInPlace",
               [](AnswerCacheRoutes& t) {
                   rewrite_in_place(t.plant_.path("front/templates/index.html"), "start", "first");
                   rewrite_in_place(t.plant_.path("front/templates/node_dialog.html"), "<p ", "<b ");
               }},
        Change{"CaptionsReplaced",
               [](AnswerCacheRoutes& t) {
                   t.captions_ = Record{{"moistures", "Vlhkosti ž"}, {"densities", "Hustoty"}};
                   t.web_.set_captions(t.captions_);
               }}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// After a change the answers are built once and kept again: the notices of the change itself
// are not taken for later ones. (A build that fails keeps nothing: those answers are tried anew.)
TEST_P(AnswerCacheRoutes, AnswersBuiltAfterAChangeAreKept) {
    expect_fresh_answers();
    GetParam().apply(*this);
    expect_fresh_answers();
    const std::uint64_t built = web_.answers_built();
    expect_fresh_answers();
    if (!fresh("/get_fill_data")) return;
    EXPECT_EQ(web_.answers_built(), built);
}

// Saves from one connection while others keep reading: every answer is whole, and once the
// saves are done the next one holds the last.
TEST_F(AnswerCacheRoutes, ReadsDuringSavesEndOnTheLastSave) {
    std::atomic<bool> saving{true};
    std::vector<std::thread> readers;
    std::atomic<int> failures{0};
    for (int n = 0; n < 6; ++n)
        readers.emplace_back([&] {
            while (saving) {
                HttpReply r = request("GET", "/get_fill_data", true);
                if (r.status != 200) ++failures;
            }
        });
    for (int v = 1; v <= 20; ++v) {
        HttpReply r = request("POST", "/validate_and_save/AggregateSilo2/humidity_theoretical/" + std::to_string(v), false);
        EXPECT_EQ(r.status, 200);
    }
    saving = false;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures, 0);
    expect_fresh_answers();
    EXPECT_EQ(plantlib::read_hjson_file(*glo.parameters_hjson_fn).at("AggregateSilo2").at("humidity_theoretical"), 20.0);
}

// The cache itself under many threads, with a file that has settled (so answers are kept) and a
// state that changes with invalidate() as the captions do: no request may get an answer built
// before a change that was complete when it asked, however the builds, the invalidations and the
// emptying of a full cache interleave.
// With notices and without them (a clock past the settle time then stands for a file that was
// written long ago).
class AnswerCacheThreads : public testing::TestWithParam<bool> {};

TEST_P(AnswerCacheThreads, NoAnswerPredatesAChangeMadeBeforeTheRequest) {
    TempPlant plant;
    const std::string fn = plant.write("set/source.txt", "settled").string();

    tevo::AnswerCache cache(later_clock(), GetParam());
    std::atomic<int> state{0};      // what a build reads besides the file
    std::atomic<int> published{0};  // a change counts from here: state set and cache invalidated
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    std::atomic<int> wrong{0};
    const std::string long_tail(1500, 'x');  // large enough for a gzip form

    std::thread writer([&] {
        for (int v = 1; v <= 400; ++v) {
            state = v;
            cache.invalidate();
            published = v;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            for (int n = 0; !done; ++n) {
                // Now and then a key of its own, so that the cache fills up and starts empty.
                const std::string key = n % 7 == 0 ? "node " + std::to_string(r * 100000 + n) : "shared";
                const int before = published;
                auto answer = cache.get(key, {fn}, [&] {
                    return std::to_string(state.load()) + " " + testing_support::read_file(fn) + long_tail;
                });
                const std::string& body = *answer->body();
                if (std::stoi(body) < before) ++stale;
                if (body.find(" settled" + long_tail) == std::string::npos) ++wrong;
                if (n % 5 == 0) {
                    auto packed = answer->gzip();
                    if (!packed || *packed != plantlib::gzip_text(body)) ++wrong;
                }
            }
        });
    writer.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(wrong, 0);

    // Once quiet, the shared answer is kept and holds the last state.
    auto current = [&] { return std::to_string(state.load()) + " " + testing_support::read_file(fn) + long_tail; };
    auto last = cache.get("shared", {fn}, current);
    const std::uint64_t built = cache.builds();
    EXPECT_EQ(std::stoi(*last->body()), 400);
    EXPECT_EQ(cache.get("shared", {fn}, current), last);
    EXPECT_EQ(cache.builds(), built);
}

// Requests that queue behind a build of files changed just now take the one build that began
// after they came, instead of each reading the files again in turn; one that came before a build
// began never takes it.
INSTANTIATE_TEST_SUITE_P(NoticesOrIdentities, AnswerCacheThreads, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Notices" : "Identities"; });

// Without notices every request looks at each file, and an answer is kept only once its files
// are older than the settle time; a settled answer is built anew when a file's identity changes
// (here only its change time and content tell).
TEST(AnswerCacheIdentities, FreshFilesAreReadOnEveryRequestAndSettledOnesKeptUntilTheyChange) {
    TempPlant plant;
    const std::string fn = plant.write("set/source.txt", "first").string();
    std::int64_t skew = 0;  // how far the cache's clock runs ahead of the system's
    tevo::AnswerCache cache([&] { return system_now() + skew; }, false);
    auto read = [&] { return testing_support::read_file(fn); };

    EXPECT_EQ(*cache.get("k", {fn}, read)->body(), "first");
    EXPECT_EQ(*cache.get("k", {fn}, read)->body(), "first");
    EXPECT_EQ(cache.builds(), 2u) << "a file written just now is read again";

    skew = SETTLE_NS;
    EXPECT_EQ(*cache.get("k", {fn}, read)->body(), "first");
    EXPECT_EQ(*cache.get("k", {fn}, read)->body(), "first");
    EXPECT_EQ(cache.builds(), 3u) << "a settled file is read once";

    rewrite_in_place(fs::path(fn), "first", "again");
    EXPECT_EQ(*cache.get("k", {fn}, read)->body(), "again");
    fs::remove(fn);
    EXPECT_EQ(*cache.get("k", {fn}, [] { return std::string("gone"); })->body(), "gone");
}

TEST(AnswerCacheIdentities, RequestsQueuedBehindABuildOfFreshFilesShareTheNextBuild) {
    TempPlant plant;
    const std::string fn = plant.write("set/source.txt", "fresh").string();
    tevo::AnswerCache cache({}, false);  // looked at by identities, with the system's clock
    std::atomic<bool> first_building{false};
    std::atomic<int> builds_begun{0};
    auto build = [&] {
        const int n = ++builds_begun;
        if (n == 1) {
            first_building = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the others queue meanwhile
        }
        return "build " + std::to_string(n) + " of " + testing_support::read_file(fn);
    };
    std::string first_body;
    std::thread first([&] { first_body = *cache.get("k", {fn}, build)->body(); });
    while (!first_building) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> bodies(3);
    std::vector<std::thread> queued;
    for (std::string& body : bodies) queued.emplace_back([&] { body = *cache.get("k", {fn}, build)->body(); });
    first.join();
    for (std::thread& t : queued) t.join();

    EXPECT_EQ(first_body, "build 1 of fresh");
    for (const std::string& body : bodies) EXPECT_EQ(body, "build 2 of fresh") << "came after build 1 began";
    EXPECT_EQ(cache.builds(), 2u);
    // The files are still fresh: a request that comes now builds again.
    EXPECT_EQ(*cache.get("k", {fn}, build)->body(), "build 3 of fresh");
}
