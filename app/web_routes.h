// The web mode's application on the plant's HTTP server: the front end's two pages, its static
// files, the captions, the fill data and dialog data as JSON, and the route that checks and
// saves one value; plus the start and stop of the server.
//
// Routes (a <part> is one path segment, at least one character, percent-decoded as UTF-8):
//   GET  /favicon.ico                        200, empty
//   GET  /                                   templates/index.html
//   GET  /captions                           the captions map ({} without captions.json)
//   GET  /get_fill_data, /get_fill_data_quick
//   POST /validate_and_save/<k>/<subk>, .../<subk>/, .../<subk>/<v>   {"err", "ret"}; with
//        ?was=<shown value> refused as {"current", "err": true, "ret": null} when the file holds
//        another value
//   GET  /node_dialog/<id_>                  templates/node_dialog.html with id_
//   GET  /layout, /nodes/<id_>/get_fill_data
//   GET  /static/<file path>                 a file of the static folder
//   GET  /events                             text/event-stream: the journal's changes as they come
// Trailing slashes are exact. Every GET route answers HEAD and every route OPTIONS; any origin
// may read them. A request whose Host does not name this server, and a POST whose Origin is
// another site, get 403 and a WARNING (plantlib/http/http_site_guard.h). A path no route has: 404; a route's path with another method: 405; a failing
// route: 500 with an error page and an ERROR record naming the method and the path. JSON goes
// out as "application/json" in the route form (compact, keys sorted, ASCII, a final line feed).
#pragma once

#include "plantlib/http/http_server.h"
#include "plantlib/http/http_site_guard.h"
#include "plantlib/text/record.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace tevo {

struct WebRoutes;

class WebInterface {
public:
    // basedir holds the folders "templates" and "static".
    explicit WebInterface(std::filesystem::path basedir);
    ~WebInterface();
    WebInterface(const WebInterface&) = delete;
    WebInterface& operator=(const WebInterface&) = delete;

    // The map served at /captions from now on; may be called while serving.
    void set_captions(plantlib::Record caps);
    // The hosts and origins answered from now on; by default this computer's names, localhost
    // and IP literals.
    void set_site_guard(plantlib::SiteGuard guard);

    // DEBUG "will listen on port <port>", then a server on "::" (every IPv6 and IPv4 address)
    // and the port, which serves until stop() on the calling thread. A stop that came before
    // the server existed ends it without serving. A port in use is tried again for 10 s;
    // throws std::system_error when it cannot be had then, or at once for any other reason.
    void start(std::uint16_t port);
    // Callable from any thread, at any time; returns at once. start() returns within about a
    // second.
    void stop();
    // The port the server listens on while start() runs; 0 before and after.
    std::uint16_t listening_port() const;
    // Connections whose threads still run, while start() runs; 0 before and after.
    std::size_t connection_count() const;

    // How many answers were built for the cache so far (for tests and benchmarks).
    std::uint64_t answers_built() const;

    // The route table: one request in, its answer out; never throws.
    plantlib::HttpResponse operator()(const plantlib::HttpRequest& req) const;

private:
    // Shared with the connection threads, which may outlive this object.
    std::shared_ptr<WebRoutes> routes_;
    mutable std::mutex mutex_;
    std::shared_ptr<plantlib::NorvHTTPServer> srv_;  // while start() runs
    std::atomic<bool> stop_requested_{false};
};

// The process's web interface, over the folders beside the executable.
WebInterface& web_interface();

// The folder that holds the running executable.
std::filesystem::path executable_dir();

// One server-sent-events line: "data: ", the value as compact JSON in UTF-8 with keys in the
// record's order, then two line feeds.
std::string make_sse_data_line(const plantlib::Record& value);

}  // namespace tevo
