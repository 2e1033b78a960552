#include "plantlib/http/http_site_guard.h"

#include "plantlib/system/platform.h"

#include <boost/asio/ip/address.hpp>

#include <fstream>
#include <stdexcept>

namespace plantlib {

namespace {

// A host and port as the browser names them: lower case, brackets off an IPv6 literal, the
// port empty when none was given.
struct Authority {
    std::string host;
    std::string port;
};

}  // namespace

static std::string _lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

static std::string _trimmed(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// nullopt for a value that is no host[:port].
static std::optional<Authority> _authority(std::string_view text) {
    std::string s = _lower(_trimmed(text));
    Authority a;
    if (s.starts_with("[")) {
        std::size_t close = s.find(']');
        if (close == std::string::npos) return std::nullopt;
        a.host = s.substr(1, close - 1);
        std::string rest = s.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
        if (!rest.empty()) a.port = rest.substr(1);
    } else {
        std::size_t colon = s.rfind(':');
        if (colon != std::string::npos && s.find(':') != colon) {
            a.host = s;  // an IPv6 literal without brackets: no port
        } else {
            a.host = s.substr(0, colon);
            if (colon != std::string::npos) a.port = s.substr(colon + 1);
        }
    }
    if (!a.host.empty() && a.host.back() == '.') a.host.pop_back();  // "plant." is "plant"
    if (a.host.empty() || a.host.find_first_of("/?#@ \t") != std::string::npos) return std::nullopt;
    if (a.port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return a;
}

namespace {

struct Origin {
    std::string scheme;
    Authority authority;
};

}  // namespace

static std::optional<Origin> _origin(std::string_view text) {
    std::string s = _lower(_trimmed(text));
    std::size_t sep = s.find("://");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    std::string rest = s.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::optional<Authority> a = _authority(rest);
    if (!a) return std::nullopt;
    Origin o{s.substr(0, sep), *a};
    if ((o.scheme == "http" && o.authority.port == "80") || (o.scheme == "https" && o.authority.port == "443"))
        o.authority.port.clear();
    return o;
}

static std::string _origin_text(const Origin& o) {
    std::string host = o.authority.host.find(':') != std::string::npos ? "[" + o.authority.host + "]" : o.authority.host;
    return o.scheme + "://" + host + (o.authority.port.empty() ? "" : ":" + o.authority.port);
}

static std::optional<boost::asio::ip::address> _ip(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::address a = boost::asio::ip::make_address(host, ec);
    if (ec) return std::nullopt;
    return a;
}

static bool _is_localhost(const std::string& host) { return host == "localhost" || host.ends_with(".localhost"); }

// Loopback, the private ranges of RFC 1918 and RFC 4193, and link-local: addresses a page on
// the internet cannot have.
static bool _is_local_network(const boost::asio::ip::address& a) {
    if (a.is_v6()) {
        boost::asio::ip::address_v6 v6 = a.to_v6();
        if (v6.is_v4_mapped()) return _is_local_network(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
        auto b = v6.to_bytes();
        return v6.is_loopback() || (b[0] & 0xfe) == 0xfc || v6.is_link_local();
    }
    std::uint32_t v4 = a.to_v4().to_uint();
    return (v4 >> 24) == 127 || (v4 >> 24) == 10 || (v4 >> 20) == ((172u << 4) | 1) || (v4 >> 16) == ((192u << 8) | 168) ||
           (v4 >> 16) == ((169u << 8) | 254);
}

SiteGuard::SiteGuard() {
    const std::string name = platform::network_host_name();
    if (!name.empty()) {
        std::string own = _lower(name);
        own_names_.insert(own);
        own_names_.insert(own.substr(0, own.find('.')));  // the short name as well as the full one
    }
}

SiteGuard SiteGuard::with_allow_list(const std::filesystem::path& fn) {
    SiteGuard guard;
    std::error_code ec;
    if (!std::filesystem::exists(fn, ec)) return guard;
    std::ifstream in(fn, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + fn.string());
    std::string line;
    while (std::getline(in, line)) {
        std::string entry = _trimmed(line.substr(0, line.find('#')));
        if (!entry.empty()) guard.allow(entry);
    }
    if (in.bad()) throw std::runtime_error("cannot read " + fn.string());
    return guard;
}

void SiteGuard::allow(std::string_view host_or_origin) {
    if (std::optional<Origin> o = _origin(host_or_origin)) {
        origins_.insert(_origin_text(*o));
        origin_hosts_.insert(o->authority.host);
    } else if (std::optional<Authority> a = _authority(host_or_origin)) {
        names_.insert(a->host);
    }
}

bool SiteGuard::host_allowed(std::string_view host) const {
    std::optional<Authority> a = _authority(host);
    if (!a) return false;
    return _ip(a->host) || _is_localhost(a->host) || own_names_.count(a->host) || names_.count(a->host) ||
           origin_hosts_.count(a->host);
}

bool SiteGuard::origin_allowed(std::string_view origin, std::string_view host) const {
    std::optional<Origin> o = _origin(origin);  // "null" (a sandboxed or local page) is no origin
    if (!o) return false;
    const Authority& from = o->authority;
    // The server's own pages: the origin names the server just as the request's Host does.
    if (std::optional<Authority> to = _authority(host)) {
        std::string to_port = to->port == "80" && o->scheme == "http" ? std::string() : to->port;
        if (from.host == to->host && from.port == to_port) return true;
    }
    if (std::optional<boost::asio::ip::address> ip = _ip(from.host); ip && _is_local_network(*ip)) return true;
    if (_is_localhost(from.host)) return true;
    return origins_.count(_origin_text(*o)) || names_.count(from.host);
}

std::optional<std::string> SiteGuard::refusal(const HttpRequest& req) const {
    // HTTP/1.0 programs may send no Host; a browser always does.
    if (std::optional<std::string> host = req.headers.get("Host"); host && !host_allowed(*host))
        return "Host " + *host + " does not name this server";
    if (req.method != "POST") return std::nullopt;
    std::size_t origins = 0;
    for (const auto& [name, value] : req.headers) origins += _lower(name) == "origin";
    if (origins > 1) return std::string("more than one Origin");  // which one is meant cannot be told
    const std::string host = req.headers.get("Host").value_or("");
    std::optional<std::string> origin = req.headers.get("Origin");
    if (origin && !origin_allowed(*origin, host)) return "Origin " + *origin + " is another site";
    // A browser that sends no Origin may still say where the post came from: a Referer of
    // another site is refused as its Origin would be. A relative or unreadable one says nothing.
    if (std::optional<std::string> referer = req.headers.get("Referer"); !origin && referer) {
        std::string from = _trimmed(*referer);
        std::size_t sep = from.find("://");
        if (sep != std::string::npos) {
            std::size_t end = from.find_first_of("/?#", sep + 3);
            std::string referer_origin = from.substr(0, end);
            if (_origin(referer_origin) && !origin_allowed(referer_origin, host))
                return "Referer " + *referer + " is another site";
        }
    }
    return std::nullopt;
}

}  // namespace plantlib
