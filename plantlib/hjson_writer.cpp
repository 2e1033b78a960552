// The Hjson writer: the reference writer's layout and quoting rules with its default options,
// except where its output would not read back as the same value (noted at each place).
#include "plantlib/hjson.h"

#include "plantlib/number_text.h"
#include "plantlib/utf8.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace plantlib {

namespace {

using hjson_detail::is_js_space;

const char* const INDENT = "  ";

// Characters that the reference always escapes: invisible, formatting or non-characters.
bool is_invisible(char32_t c) {
    return (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) || c == 0x70F || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x200C && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFF);
}

bool needs_escape(char32_t c) { return c < 0x20 || c == '"' || c == '\\' || is_invisible(c); }

// The code points of a text, refusing one that is not UTF-8.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> cps;
    cps.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const char32_t c = next_code_point(s, i);
        if (c == NOT_UTF8) throw HjsonValueError(fmt::format("text with an invalid UTF-8 byte at offset {}", at));
        cps.push_back(c);
    }
    return cps;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// true, false or null, alone or before blanks and a comma, bracket or comment: it would read
// back as the keyword.
bool starts_with_keyword(std::string_view s) {
    std::string_view rest = s;
    for (std::string_view word : {"true", "false", "null"})
        if (starts_with(s, word)) rest = s.substr(word.size());
    if (rest.size() == s.size()) return false;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t next = i;
        if (!is_js_space(next_code_point(rest, next))) break;
        i = next;
    }
    rest.remove_prefix(i);
    return rest.empty() || rest[0] == ',' || rest[0] == ']' || rest[0] == '}' || rest[0] == '#' ||
           starts_with(rest, "//") || starts_with(rest, "/*");
}

bool needs_quotes(std::string_view s, const std::vector<char32_t>& cps) {
    if (is_js_space(cps.front()) || is_js_space(cps.back())) return true;
    for (std::string_view lead : {"\"", "'", "#", "/*", "//", "{", "}", "[", "]", ":", ","})
        if (starts_with(s, lead)) return true;
    for (char32_t c : cps)
        if (c < 0x20 || is_invisible(c)) return true;
    return hjson_detail::number_or_null(s, true) != nullptr || starts_with_keyword(s);
}

// The '''-form keeps tabs and line ends unescaped. The reference also takes it for a text with
// a CR (which the reader drops), and for a single line that begins with a blank (which the reader
// skips) or ends with a quote (which closes it early); those go quoted here instead.
bool fits_multiline(std::string_view s, const std::vector<char32_t>& cps) {
    if (s.find("'''") != std::string_view::npos || s.find('\r') != std::string_view::npos) return false;
    bool all_space = true;
    for (char32_t c : cps) {
        if ((c < 0x20 && c != '\t' && c != '\n') || is_invisible(c)) return false;
        all_space = all_space && is_js_space(c);
    }
    if (all_space) return false;
    if (s.find('\n') != std::string_view::npos) return true;
    return s.front() != ' ' && s.front() != '\t' && s.back() != '\'';
}

void append_escaped(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const char32_t c = next_code_point(s, i);
        switch (c) {
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
        }
        if (needs_escape(c))
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
            out.append(s.substr(at, i - at));
    }
}

class Writer {
public:
    std::string out;

    void value(const Record& v, bool own_line, bool is_root, int depth) {
        switch (v.type()) {
            case Record::value_t::null: out += "null"; return;
            case Record::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
            case Record::value_t::number_integer: out += std::to_string(v.get<long long>()); return;
            case Record::value_t::number_unsigned: out += std::to_string(v.get<unsigned long long>()); return;
            case Record::value_t::number_float: {
                const double d = v.get<double>();
                out += std::isfinite(d) ? number_text(d) : "null";  // as the reference: JSON has no NaN
                return;
            }
            case Record::value_t::string: out += text(v.get_ref<const std::string&>(), is_root); return;
            case Record::value_t::object: map(v, own_line, depth); return;
            case Record::value_t::array: list(v, own_line, depth); return;
            default: throw HjsonValueError("a binary or discarded value has no Hjson form");
        }
    }

private:
    std::string gap_;

    void check_depth(int depth) const {
        if (depth > HJSON_MAX_DEPTH) throw HjsonValueError(fmt::format("nesting deeper than {} levels", HJSON_MAX_DEPTH));
    }

    std::string text(const std::string& s, bool is_root) const {
        if (s.empty()) return "\"\"";
        const std::vector<char32_t> cps = code_points(s);
        // A root text with a colon would read back as a map: the reference writes it bare.
        const bool root_map_like = is_root && s.find(':') != std::string::npos;
        if (!root_map_like && !needs_quotes(s, cps)) return s;
        bool plain = true;
        for (char32_t c : cps) plain = plain && !needs_escape(c);
        if (plain) return "\"" + s + "\"";
        if (!is_root && fits_multiline(s, cps)) return multiline(s);
        std::string q = "\"";
        append_escaped(q, s);
        return q + "\"";
    }

    std::string multiline(std::string_view s) const {
        if (s.find('\n') == std::string_view::npos) return "'''" + std::string(s) + "'''";
        const std::string gap = gap_ + INDENT;
        std::string res = "\n" + gap + "'''";
        for (std::size_t begin = 0;;) {
            const std::size_t end = std::min(s.find('\n', begin), s.size());
            res += '\n';
            if (end > begin) res += gap + std::string(s.substr(begin, end - begin));
            if (end == s.size()) break;
            begin = end + 1;
        }
        return res + "\n" + gap + "'''";
    }

    static std::string key(const std::string& k) {
        if (k.empty()) return "\"\"";
        const std::vector<char32_t> cps = code_points(k);
        // Besides the reference's cases, any control character: the reader takes it for a blank.
        bool quote = k.find("//") != std::string::npos || k.find("/*") != std::string::npos;
        bool escape = false;
        for (char32_t c : cps) {
            quote = quote || c <= 0x20 || is_js_space(c) || c == ',' || c == '{' || c == '[' || c == '}' ||
                    c == ']' || c == ':' || c == '#' || c == '"' || c == '\'';
            escape = escape || needs_escape(c);
        }
        if (!quote) return k;
        std::string q = "\"";
        if (escape)
            append_escaped(q, k);
        else
            q += k;
        return q + "\"";
    }

    // A non-empty map or list that is a member's value opens on a line of its own.
    void open(char bracket, bool own_line) {
        if (own_line) out += "\n" + gap_;
        out += bracket;
        gap_ += INDENT;
    }

    void close(char bracket, std::size_t mind) {
        gap_.resize(mind);
        out += "\n" + gap_;
        out += bracket;
    }

    void member_value(const Record& v, int depth) {
        if (v.is_string()) {
            std::string t = text(v.get_ref<const std::string&>(), false);
            if (t[0] != '\n') out += ' ';
            out += t;
            return;
        }
        if (!(v.is_structured() && !v.empty())) out += ' ';
        value(v, true, false, depth);
    }

    void map(const Record& v, bool own_line, int depth) {
        check_depth(depth + 1);
        if (v.empty()) {
            out += "{}";
            return;
        }
        const std::size_t mind = gap_.size();
        open('{', own_line);
        for (const auto& [k, member] : v.items()) {
            out += "\n" + gap_;
            out += key(k);
            out += ':';
            member_value(member, depth + 1);
        }
        close('}', mind);
    }

    void list(const Record& v, bool own_line, int depth) {
        check_depth(depth + 1);
        if (v.empty()) {
            out += "[]";
            return;
        }
        const std::size_t mind = gap_.size();
        open('[', own_line);
        for (const Record& item : v) {
            out += "\n" + gap_;
            value(item, false, false, depth + 1);
        }
        close(']', mind);
    }
};

}  // namespace

std::string hjson_text(const Record& v) {
    Writer w;
    w.value(v, false, true, 0);
    return std::move(w.out);
}

}  // namespace plantlib
