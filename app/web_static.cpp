#include "app/web_static.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace tevo {

// UTF-8 text as a path on every platform (a plain std::string is the ANSI code page on Windows).
static fs::path _u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

static bool _plain_segment(const std::string& seg) {
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (seg.find_first_of("/\\") != std::string::npos || seg.find('\0') != std::string::npos) return false;
    fs::path p = _u8(seg);
    return !p.has_root_path() && !p.has_root_name() && p.filename() == p;
}

// Whether inner lies strictly below outer; both canonical.
static bool _below(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i) return false;
    return i != inner.end();
}

std::optional<fs::path> resolve_static(const fs::path& root, const std::vector<std::string>& segments) {
    if (segments.empty()) return std::nullopt;
    fs::path p = root;
    for (const std::string& seg : segments) {
        if (!_plain_segment(seg)) return std::nullopt;
        p /= _u8(seg);
    }
    std::error_code ec;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path target = fs::canonical(p, ec);
    if (ec || !_below(real_root, target)) return std::nullopt;
    if (!fs::is_regular_file(target, ec)) return std::nullopt;
    return target;
}

std::string content_type_for(const fs::path& p) {
    static const std::pair<const char*, const char*> TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "application/javascript; charset=utf-8"},
        {".mjs", "application/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".xml", "text/xml; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
    };
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const auto& [e, type] : TYPES)
        if (ext == e) return type;
    return "application/octet-stream";
}

}  // namespace tevo
