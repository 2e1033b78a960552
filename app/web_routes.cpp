#include "app/web_routes.h"

#include "app/answer_cache.h"
#include "app/glo.h"
#include "app/journal.h"
#include "app/layout.h"
#include "app/schema_values.h"
#include "app/web_events.h"
#include "app/web_pages.h"
#include "app/web_static.h"
#include "plantlib/system/log.h"
#include "plantlib/system/platform.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/utf8.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

using plantlib::HttpRequest;
using plantlib::HttpResponse;
using plantlib::Record;

namespace tevo {

// How long a taken port is tried again, and how often.
static constexpr std::chrono::seconds LISTEN_RETRY{10};
static constexpr std::chrono::milliseconds LISTEN_RETRY_STEP{250};

// What the connection threads need, held by each of them: a request may still be answered
// after the server has stopped and the WebInterface is gone.
struct WebRoutes {
    fs::path basedir;
    mutable std::mutex caps_mutex;
    std::shared_ptr<const Record> caps = std::make_shared<const Record>(Record::object());
    mutable AnswerCache cache;  // the answers built from files and captions, until they change
    std::shared_ptr<const plantlib::SiteGuard> guard = std::make_shared<const plantlib::SiteGuard>();

    HttpResponse answer(const HttpRequest& req) const;
    HttpResponse dispatch(const HttpRequest& req) const;
    std::shared_ptr<const Record> captions() const {
        std::lock_guard<std::mutex> lock(caps_mutex);
        return caps;
    }
    // A text of the server's own that a page shows an operator: the captions' entry for word
    // (captions.json, in the plant's language), or the English.
    std::string said(const char* word, const char* english) const {
        const std::shared_ptr<const Record> caps_now = captions();
        auto it = caps_now->is_object() ? caps_now->find(word) : caps_now->end();
        if (it != caps_now->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
        return english;
    }
    std::shared_ptr<const plantlib::SiteGuard> site_guard() const {
        std::lock_guard<std::mutex> lock(caps_mutex);
        return guard;
    }
};

namespace {

enum class Route {
    favicon,
    index,
    captions,
    fill_data,
    fill_data_quick,
    validate_and_save,
    node_dialog,
    layout,
    node_fill_data,
    static_file,
    changes,
    events,
};

// A pattern segment "<>" takes any segment of at least one character; any other is literal.
struct RouteDef {
    Route route;
    bool post;
    std::vector<std::string_view> pattern;
};

const std::vector<RouteDef>& _routes() {
    static const std::vector<RouteDef> ROUTES = {
        {Route::favicon, false, {"favicon.ico"}},
        {Route::index, false, {""}},
        {Route::captions, false, {"captions"}},
        {Route::fill_data, false, {"get_fill_data"}},
        {Route::fill_data_quick, false, {"get_fill_data_quick"}},
        {Route::validate_and_save, true, {"validate_and_save", "<>", "<>"}},
        {Route::validate_and_save, true, {"validate_and_save", "<>", "<>", ""}},
        {Route::validate_and_save, true, {"validate_and_save", "<>", "<>", "<>"}},
        {Route::node_dialog, false, {"node_dialog", "<>"}},
        {Route::layout, false, {"layout"}},
        {Route::node_fill_data, false, {"nodes", "<>", "get_fill_data"}},
        {Route::changes, false, {"changes"}},
        {Route::events, false, {"events"}},
    };
    return ROUTES;
}

struct Match {
    Route route;
    bool post;
    std::vector<std::string> args;  // the "<>" segments; for a static file every segment after "static"
};

}  // namespace

static int _hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// nullopt for a broken escape, bytes that are not UTF-8 and control characters: no node key,
// parameter, value or file name holds them, and they would break the log's lines.
static std::optional<std::string> _decode_segment(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = _hex(s[i + 1]);
        int lo = _hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (plantlib::utf8_error_at(out) != std::string::npos) return std::nullopt;
    if (std::any_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::nullopt;
    return out;
}

static std::optional<std::vector<std::string>> _segments(std::string_view path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::vector<std::string> segs;
    std::size_t start = 1;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string_view raw = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        std::optional<std::string> seg = _decode_segment(raw);
        if (!seg) return std::nullopt;
        segs.push_back(std::move(*seg));
        if (slash == std::string_view::npos) return segs;
        start = slash + 1;
    }
}

static std::optional<Match> _match(std::string_view path) {
    std::optional<std::vector<std::string>> segs = _segments(path);
    if (!segs) return std::nullopt;
    if (segs->size() >= 2 && (*segs)[0] == "static")
        return Match{Route::static_file, false, std::vector<std::string>(segs->begin() + 1, segs->end())};
    for (const RouteDef& def : _routes()) {
        if (def.pattern.size() != segs->size()) continue;
        Match m{def.route, def.post, {}};
        bool fits = true;
        for (std::size_t i = 0; fits && i < segs->size(); ++i) {
            const std::string& seg = (*segs)[i];
            if (def.pattern[i] == "<>") {
                fits = !seg.empty();
                m.args.push_back(seg);
            } else {
                fits = seg == def.pattern[i];
            }
        }
        if (fits) return m;
    }
    return std::nullopt;
}

static HttpResponse _error(int status, std::string_view reason, const std::string& path, std::string_view message) {
    HttpResponse res = plantlib::make_response(status, "text/html; charset=utf-8",
                                               error_page(status, reason, path, message));
    res.reason = std::string(reason);
    return res;
}

const char* const JSON_TYPE = "application/json";
const char* const HTML_TYPE = "text/html; charset=utf-8";

static std::string _json_text(const Record& r) { return plantlib::json_text(r, plantlib::JsonForm::route); }

static HttpResponse _json(const Record& r) { return plantlib::make_response(200, JSON_TYPE, _json_text(r)); }

static HttpResponse _page(std::string html) { return plantlib::make_response(200, HTML_TYPE, std::move(html)); }

static HttpResponse _preflight(const HttpRequest& req, const char* allow) {
    HttpResponse res;
    res.headers.add("Allow", allow);
    res.headers.add("Access-Control-Allow-Methods", allow);
    res.headers.add("Access-Control-Allow-Headers",
                    req.headers.get("Access-Control-Request-Headers").value_or("Content-Type"));
    res.headers.add("Access-Control-Max-Age", "86400");
    res.headers.add("Content-Length", "0");
    res.body = std::string();
    return res;
}

static HttpResponse _static_file(const fs::path& basedir, const std::vector<std::string>& segments,
                                 const std::string& path) {
    std::optional<fs::path> file = resolve_static(basedir / "static", segments);
    std::error_code ec;
    std::uintmax_t size = file ? fs::file_size(*file, ec) : 0;
    if (!file || ec) return _error(404, "Not Found", path, "File does not exist.");
    HttpResponse res;
    res.headers.add("Content-Type", content_type_for(*file));
    res.headers.add("Content-Length", std::to_string(size));
    res.body = plantlib::HttpFileBody{*file};
    return res;
}

// The raw value of the query's field `name` (its last one); nullopt when the query has none.
static std::optional<std::string_view> _query_field(std::string_view query, std::string_view name) {
    std::optional<std::string_view> found;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) found = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    return found;
}

static HttpResponse _save_answer(const CheckedValue& checked, const std::optional<Record>& current = std::nullopt) {
    Record out = Record::object();
    if (current) out["current"] = *current;
    out["err"] = checked.err;
    out["ret"] = checked.value;
    return _json(out);
}

// The comma is the operators' decimal point: 5,5 and 5.5 are the same value. ?was= names the
// value the station showed; the save goes ahead only while the file holds it.
static HttpResponse _validate_and_save_route(const std::vector<std::string>& args, const HttpRequest& req) {
    std::optional<std::string> v;
    if (args.size() == 3) v = plantlib::decimal_point(args[2]);
    std::optional<Record> current;  // the stored value, when it is not the one the station showed
    StoredValueCheck check;
    if (std::optional<std::string_view> raw = _query_field(req.query, "was")) {
        // Undecodable, it goes as it came: no value of any type, refused and logged as one.
        std::optional<std::string> decoded = _decode_segment(*raw);
        std::optional<Record> shown =
            _convert_shown_value(args[0], args[1], decoded ? plantlib::decimal_point(*decoded) : std::string(*raw));
        if (!shown) return _save_answer({Record(), true});
        check = changed_meanwhile_check(args[0], args[1], std::move(*shown), current);
    }
    const std::string station = station_of(req.client_address, req.client_port);
    CheckedValue checked = _validate_and_save(
        args[0], args[1], v,
        [&](const Record& old_v, const Record& new_v) { journal_web_change(station, args[0], args[1], old_v, new_v); },
        check);
    return _save_answer(checked, current);
}

// GET /events: the journal's changes of this plant as they come.
static HttpResponse _events() {
    std::optional<fs::path> journal = journal_file();
    if (!journal) throw std::runtime_error("no change journal in use");
    if (!glo.parameters_hjson_fn) throw std::runtime_error("no parameters.hjson in use");
    return events_response(*journal, *glo.parameters_hjson_fn);
}

static HttpResponse _node_fill_data(const std::string& k) {
    std::shared_ptr<const Record> params = glo.params.get();
    if (!params) throw std::runtime_error("no parameter set loaded: it comes from a parameters.ini only");
    Record values = Record::object();
    if (auto it = params->find(k); it != params->end()) values = *it;
    return _json(_get_dialog_data(k, values, glo.silo_to_bin.value_or(plantlib::SiloToBin())));
}

static constexpr std::size_t CHANGES_LIMIT = 100;
// The journal's records one answer holds at most: a million of them took 1 GB to answer, on
// every connection that asked. Older ones are there with till. The index (last=1) holds one
// record per value and needs no such bound.
static constexpr std::size_t CHANGES_MAX = 10000;

// /changes?node=K&parameter=P&since=T&limit=N: the journal's records, newest first, at most N
// (100 by default, 10000 at most); with last=1 only the last change of each value, from the
// index.
static HttpResponse _changes(const HttpRequest& req) {
    plantlib::ChangeFilter filter;
    std::size_t limit = CHANGES_LIMIT;
    bool last = false;
    std::string_view query = req.query;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string name(pair.substr(0, eq));
        std::optional<std::string> value = _decode_segment(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        auto refuse = [&](const std::string& why) {
            return _error(400, "Bad Request", req.path, "the query's " + name + " " + why);
        };
        if (!value) return refuse("is not a text");
        if (name == "node") {
            filter.node = *value;
        } else if (name == "parameter") {
            filter.parameter = *value;
        } else if (name == "since" || name == "till") {
            std::optional<double> t = plantlib::parse_real(*value);
            if (!t || !std::isfinite(*t)) return refuse("is not a time in seconds since 1970");
            (name == "since" ? filter.since : filter.till) = *t;
        } else if (name == "limit") {
            std::optional<long long> n = plantlib::parse_whole(*value);
            if (!n || *n < 0) return refuse("is not a count");
            limit = static_cast<std::size_t>(*n);
        } else if (name == "last") {
            last = *value != "0" && *value != "";
        }
    }
    if (!last && limit > CHANGES_MAX)
        return _error(400, "Bad Request", req.path,
                      fmt::format("the query's limit is over {}: ask for older records with till", CHANGES_MAX));
    std::vector<Record> records = last ? last_changes(filter, limit) : journal_records(filter, limit);
    Record out = Record::array();
    for (Record& r : records) out.push_back(std::move(r));
    return _json(out);
}

HttpResponse WebRoutes::dispatch(const HttpRequest& req) const {
    std::optional<Match> m = _match(req.path);
    if (!m) return _error(404, "Not Found", req.path, said("Not_Found", "Not found") + ": " + req.path);
    const char* allow = m->post ? "POST, OPTIONS" : "GET, HEAD, OPTIONS";
    if (req.method == "OPTIONS") return _preflight(req, allow);
    bool allowed = m->post ? req.method == "POST" : req.method == "GET" || req.method == "HEAD";
    if (!allowed) {
        HttpResponse res = _error(405, "Method Not Allowed", req.path, said("Method_Not_Allowed", "Method not allowed."));
        res.headers.set("Allow", allow);
        return res;
    }
    const fs::path templates = basedir / "templates";
    const std::string index_fn = (templates / "index.html").string();
    const std::string node_dialog_fn = (templates / "node_dialog.html").string();
    const SchemaPlant plant = glo_schema_plant();
    // The structure and the schema are start-up state; the fill data are read from these files.
    std::vector<std::string> fill_sources = {plant.placement_ini_fn};
    if (plant.parameters_hjson_fn) fill_sources.push_back(*plant.parameters_hjson_fn);
    const std::string plant_key = std::string(plant.stru ? "s" : "-") + (plant.schema ? "s" : "-");
    switch (m->route) {
    case Route::favicon: return _page("");
    case Route::index:
        return cached_response(cache, req, "/", {index_fn}, HTML_TYPE, [&] { return render_page(index_fn, {}); });
    case Route::captions:
        return cached_response(cache, req, "/captions", {}, JSON_TYPE, [&] { return _json_text(*captions()); });
    case Route::fill_data:
        return cached_response(cache, req, "/get_fill_data " + plant_key, fill_sources, JSON_TYPE,
                               [&] { return _json_text(_get_fill_data(plant)); });
    case Route::fill_data_quick:
        return cached_response(cache, req, "/get_fill_data_quick " + plant_key, fill_sources, JSON_TYPE,
                               [&] { return _json_text(_get_fill_data_quick(plant)); });
    case Route::validate_and_save: {
        // Whatever the save did to the file, no answer built before it is served after it.
        struct Invalidate {
            AnswerCache& cache;
            ~Invalidate() { cache.invalidate(); }
        } invalidate{cache};
        return _validate_and_save_route(m->args, req);
    }
    case Route::node_dialog:
        return cached_response(cache, req, "/node_dialog/" + m->args[0], {node_dialog_fn}, HTML_TYPE,
                               [&] { return render_page(node_dialog_fn, {{"id_", m->args[0]}}); });
    case Route::layout: return _json(_get_groups(glo.cfg_fn, glo.node_counts));
    case Route::node_fill_data: return _node_fill_data(m->args[0]);
    case Route::static_file: return _static_file(basedir, m->args, req.path);
    case Route::changes: return _changes(req);
    case Route::events: return _events();
    }
    throw std::logic_error("route without an answer");
}

// A failing route is the end of its unit of work: logged, answered 500, and the server goes on.
HttpResponse WebRoutes::answer(const HttpRequest& req) const {
    HttpResponse res;
    if (std::optional<std::string> why = site_guard()->refusal(req)) {
        // The reason quotes the client's header: cut, so a hostile one cannot flood the log.
        std::string reason = why->size() > 200 ? why->substr(0, 200) + "..." : *why;
        spdlog::warn("refused {} {} from {}: {}", req.method, req.path.substr(0, 200), req.client_address, reason);
        res = _error(403, "Forbidden", req.path,
                     said("Refused_Site", "This server answers its own pages and the plant's programs only."));
    } else try {
        res = dispatch(req);
    } catch (...) {
        spdlog::error("route {} {} failed\n{}", req.method, req.path, plantlib::describe_current_exception());
        // The operator reads what failed in the plant's language; the details are for the
        // technician, without the program's own type names.
        res = _error(500, "Internal Server Error", req.path,
                     said("Server_Failure", "the server failed") + ":\n" + plantlib::explain_current_exception());
    }
    res.headers.set("Access-Control-Allow-Origin", "*");
    return res;
}

WebInterface::WebInterface(fs::path basedir) : routes_(std::make_shared<WebRoutes>()) {
    routes_->basedir = std::move(basedir);
}

WebInterface::~WebInterface() = default;

void WebInterface::set_captions(Record caps) {
    auto shared = std::make_shared<const Record>(std::move(caps));
    {
        std::lock_guard<std::mutex> lock(routes_->caps_mutex);
        routes_->caps = std::move(shared);
    }
    routes_->cache.invalidate();
}

void WebInterface::set_site_guard(plantlib::SiteGuard guard) {
    auto shared = std::make_shared<const plantlib::SiteGuard>(std::move(guard));
    std::lock_guard<std::mutex> lock(routes_->caps_mutex);
    routes_->guard = std::move(shared);
}

HttpResponse WebInterface::operator()(const HttpRequest& req) const { return routes_->answer(req); }

std::uint64_t WebInterface::answers_built() const { return routes_->cache.builds(); }

// start stores the server before it reads the stop request, stop sets the request before it
// reads the server: whichever comes second sees the other, so no stop is ever missed.
void WebInterface::start(std::uint16_t port) {
    spdlog::debug("will listen on port {}", port);
    std::shared_ptr<const WebRoutes> routes = routes_;
    // A port still held by the program that ran before (a restart just after a quit file) is
    // tried again for a while; a server without its listening socket would serve nothing.
    const auto give_up = std::chrono::steady_clock::now() + LISTEN_RETRY;
    std::shared_ptr<plantlib::NorvHTTPServer> srv;
    for (bool told = false; !srv;) {
        try {
            srv = std::make_shared<plantlib::NorvHTTPServer>(
                "::", port, [routes](const HttpRequest& req) { return routes->answer(req); });
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::address_in_use || std::chrono::steady_clock::now() >= give_up) throw;
            if (!told) spdlog::warn("port {} is in use, trying again for {} s", port, LISTEN_RETRY.count());
            told = true;
            std::this_thread::sleep_for(LISTEN_RETRY_STEP);
            if (stop_requested_) return;
        }
    }
    // The operator needs an address to type; the server answers on every one of this computer.
    const std::string host = plantlib::platform::network_host_name();
    spdlog::info("serving on port {}: open http://localhost:{}/ on this computer{}", srv->port(), srv->port(),
                 host.empty() ? std::string() : fmt::format(", http://{}:{}/ from another one", host, srv->port()));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        srv_ = srv;
    }
    struct Forget {
        WebInterface& w;
        ~Forget() {
            std::lock_guard<std::mutex> lock(w.mutex_);
            w.srv_.reset();
        }
    } forget{*this};
    if (!stop_requested_) srv->serve_forever();
}

void WebInterface::stop() {
    stop_requested_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (srv_) srv_->stop();
}

std::uint16_t WebInterface::listening_port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return srv_ ? srv_->port() : 0;
}

std::size_t WebInterface::connection_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return srv_ ? srv_->connection_count() : 0;
}

// Never destroyed: connection threads may still answer while the process ends.
WebInterface& web_interface() {
    static WebInterface* w = new WebInterface(executable_dir());
    return *w;
}

fs::path executable_dir() { return plantlib::platform::executable_dir(); }

std::string make_sse_data_line(const Record& value) {
    return "data: " + plantlib::json_text(value, plantlib::JsonForm::plain) + "\n\n";
}

}  // namespace tevo
