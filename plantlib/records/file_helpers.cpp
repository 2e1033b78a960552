#include "plantlib/records/file_helpers.h"

#include "plantlib/system/safe_replace.h"
#include "plantlib/text/record_index.h"
#include "plantlib/text/utf8.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace plantlib {

std::optional<std::string> try_file(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::optional<std::string> try_dir(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) return p;
    }
    return std::nullopt;
}

// Names and patterns are compared by code point, so "?" takes a whole letter of a UTF-8 name; a
// byte that is no UTF-8 stands for itself (as U+DC00 + byte, which no real letter decodes to).
static std::u32string _code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const char32_t c = next_code_point(s, i);
        out += c == NOT_UTF8 ? char32_t(0xDC00 + static_cast<unsigned char>(s[at])) : c;
    }
    return out;
}

// A bracket set at p[i] == '['; moves i past it and says whether c is in it. Without a closing
// "]" the "[" is an ordinary character: nullopt, i unchanged.
static std::optional<bool> _in_set(const std::u32string& p, std::size_t& i, char32_t c) {
    std::size_t j = i + 1;
    const bool negate = j < p.size() && p[j] == U'!';
    if (negate) ++j;
    const std::size_t first = j;
    if (j < p.size() && p[j] == U']') ++j;  // a "]" right after the opening is a member
    while (j < p.size() && p[j] != U']') ++j;
    if (j >= p.size()) return std::nullopt;
    bool found = false;
    for (std::size_t k = first; k < j; ++k) {
        if (k + 2 < j && p[k + 1] == U'-') {
            found = found || (p[k] <= c && c <= p[k + 2]);
            k += 2;
        } else {
            found = found || p[k] == c;
        }
    }
    i = j + 1;
    return found != negate;
}

// Matches one element of the pattern at p[pi] against n[ni], moving both past it.
static bool _match_one(const std::u32string& p, std::size_t& pi, const std::u32string& n, std::size_t& ni) {
    if (ni >= n.size()) return false;
    if (p[pi] == U'?') {
        ++pi, ++ni;
        return true;
    }
    if (p[pi] == U'[') {
        std::size_t at = pi;
        if (std::optional<bool> in = _in_set(p, at, n[ni])) {
            if (!*in) return false;
            pi = at, ++ni;
            return true;
        }
    }
    if (p[pi] != n[ni]) return false;
    ++pi, ++ni;
    return true;
}

// The usual wildcard walk: on a mismatch, let the last "*" take one more character.
static bool _wildcard_match(const std::u32string& p, const std::u32string& n) {
    std::size_t pi = 0, ni = 0;
    std::optional<std::pair<std::size_t, std::size_t>> star;  // pattern after "*", name there
    while (ni < n.size() || pi < p.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            star.emplace(++pi, ni);
            continue;
        }
        std::size_t p2 = pi, n2 = ni;
        if (pi < p.size() && _match_one(p, p2, n, n2)) {
            pi = p2, ni = n2;
            continue;
        }
        if (!star || star->second >= n.size()) return false;
        pi = star->first;
        ni = ++star->second;
    }
    return true;
}

bool glob_component_match(std::string_view pattern, std::string_view name) {
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
    return _wildcard_match(_code_points(pattern), _code_points(name));
}

static bool _has_wildcards(std::string_view component) { return component.find_first_of("*?[") != std::string_view::npos; }

static std::string _join(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

namespace {

struct GlobWalk {
    std::vector<std::string> components;
    bool folders_only = false;  // the pattern ended in "/"
    std::vector<std::string> matches;

    void found(const std::string& path, bool is_folder) {
        if (folders_only && !is_folder) return;
        matches.push_back(folders_only ? path + "/" : path);
    }

    void walk(const std::string& base, std::size_t i) {
        const std::string& component = components[i];
        const bool last = i + 1 == components.size();
        std::error_code ec;
        if (!_has_wildcards(component)) {
            const std::string candidate = _join(base, component);
            if (!last) {
                if (fs::is_directory(candidate, ec)) walk(candidate, i + 1);
            } else if (fs::exists(fs::symlink_status(candidate, ec))) {
                found(candidate, fs::is_directory(candidate, ec));
            }
            return;
        }
        fs::directory_iterator it(base.empty() ? fs::path(".") : fs::path(base), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!glob_component_match(component, name)) continue;
            std::error_code type_ec;
            const bool is_folder = it->is_directory(type_ec);
            if (last)
                found(_join(base, name), is_folder);
            else if (is_folder)
                walk(_join(base, name), i + 1);
        }
    }
};

}  // namespace

static std::vector<std::string> _glob(const std::string& pattern) {
    GlobWalk w;
    std::string base = pattern.size() > 0 && pattern[0] == '/' ? "/" : "";
    w.folders_only = pattern.size() > 1 && pattern.back() == '/';
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t slash = pattern.find('/', start);
        if (slash == std::string::npos) slash = pattern.size();
        if (slash > start) w.components.push_back(pattern.substr(start, slash - start));
        start = slash + 1;
    }
    if (w.components.empty()) return {};
    w.walk(base, 0);
    return std::move(w.matches);
}

std::optional<std::vector<std::string>> try_file_glob(const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        std::vector<std::string> matches = _glob(pattern);
        if (!matches.empty()) return matches;
    }
    return std::nullopt;
}

void copy_safe(const fs::path& src, const fs::path& dst) {
    const fs::path target = replacement_target(dst);
    const std::string name = target.filename().string();
    if (name.empty()) throw fs::filesystem_error("cannot copy onto", dst, std::make_error_code(std::errc::invalid_argument));
    fs::path temp = target;
    temp.replace_filename(name.substr(0, name.size() - 1) + "_");
    const bool in_place = temp == target;
    try {
        // Removed first: a link or a stale file at the temporary name is replaced, never written through.
        if (!in_place) fs::remove(temp);
        fs::copy_file(src, temp, fs::copy_options::overwrite_existing);
        fsync_file(temp);
        if (!in_place) atomic_rename(temp, target);
    } catch (...) {
        std::error_code ignored;
        if (!in_place) fs::remove(temp, ignored);
        throw;
    }
}

Record find_files_with_age(const fs::path& dir, double t, const Record& files_with_age) {
    // Indexed once: an ordered map finds a key by scanning, and a folder may hold many files.
    const RecordIndex seen(files_with_age);
    Record out = Record::object();
    Record::object_t& members = out.get_ref<Record::object_t&>();
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        if (!entry.is_regular_file(ec)) continue;
        std::string name = entry.path().filename().string();
        const Record* known = seen.find(name);
        Record when = known ? *known : Record(t);
        // Names in a folder are distinct: appending keeps the listing order without a lookup.
        members.Container::emplace_back(std::move(name), std::move(when));
    }
    return out;
}

}  // namespace plantlib
