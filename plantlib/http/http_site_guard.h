// Which web pages may talk to a server on the plant's network. Two attacks need a browser that
// an operator opened on some page of the internet, and no access to the plant at all:
// - DNS rebinding: the page's own host name is pointed at the plant computer, so the browser
//   sends the page's requests, with the page's name in "Host", to the server. Refused by the
//   Host check: a name must be an IP literal, localhost, this computer's own name or allowed.
// - Cross-site saves: a page posts to http://<plant computer>:7780/... directly; such "simple"
//   posts need no preflight, so the browser sends them. Refused by the Origin check on POST.
//   A post without Origin whose Referer names another site is refused the same way, and so is
//   a post with more than one Origin.
// Programs (plantctl, scripts, the control system) send no Origin and are answered as ever, and
// so is every GET.
#pragma once

#include "plantlib/http/http_server.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace plantlib {

class SiteGuard {
public:
    // This computer's own names (the host name, and its first label), localhost and IP literals.
    SiteGuard();

    // The guard with the entries of an allow-list file: one host name ("plant-panel.local") or
    // origin ("http://10.0.0.5:8080") a line; "#" begins a comment; blank lines are skipped.
    // A missing file allows nothing more. Throws std::runtime_error for a file that exists but
    // cannot be read.
    static SiteGuard with_allow_list(const std::filesystem::path& fn);

    // A host name allows that name in "Host" and every origin on it; an origin allows that
    // origin for posts and its host name in "Host".
    void allow(std::string_view host_or_origin);
    std::size_t allowed_count() const { return names_.size() + origins_.size(); }

    // Whether a "Host" value ("name", "name:port", "[v6]:port", "1.2.3.4") names this server.
    bool host_allowed(std::string_view host) const;
    // Whether a post from the origin may go on, for a request that came with this "Host".
    bool origin_allowed(std::string_view origin, std::string_view host) const;

    // The reason to refuse the request (answer 403), or nullopt to answer it.
    std::optional<std::string> refusal(const HttpRequest& req) const;

private:
    std::set<std::string> own_names_;
    std::set<std::string> names_;         // host names of the allow-list: in Host and in origins
    std::set<std::string> origin_hosts_;  // the hosts of its origins: in Host only
    std::set<std::string> origins_;
};

}  // namespace plantlib
