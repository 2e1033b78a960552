// The Hjson writer: the reference writer's layout and quoting rules with its default options,
// except where its output would not read back as the same value (noted at each place).
#include "plantlib/text/hjson.h"

#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/utf8.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace plantlib {

namespace {

// The reader's blanks; ASCII answered here, the rest by the reader's own rule.
inline bool is_js_space(char32_t c) {
    return c < 0x80 ? (c >= 0x09 && c <= 0x0D) || c == 0x20 : hjson_detail::is_js_space(c);
}

const char* const INDENT = "  ";

// Characters that the reference always escapes: invisible, formatting or non-characters.
bool is_invisible(char32_t c) {
    return (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) || c == 0x70F || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x200C && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFF);
}

bool needs_escape(char32_t c) { return c < 0x7F ? c < 0x20 || c == '"' || c == '\\' : is_invisible(c); }

// The code points of a text into cps (whose room is kept from text to text), refusing one that
// is not UTF-8.
const std::vector<char32_t>& code_points(std::string_view s, std::vector<char32_t>& cps) {
    cps.clear();
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            cps.push_back(static_cast<unsigned char>(s[i++]));
            continue;
        }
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

// cps: the text's code points, or the text itself when it is ASCII.
template <class CodePoints>
bool needs_quotes(std::string_view s, const CodePoints& cps) {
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
template <class CodePoints>
bool fits_multiline(std::string_view s, const CodePoints& cps) {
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
            case Record::value_t::string: {
                const std::string& t = v.get_ref<const std::string&>();
                text(t, text_form(t, is_root));
                return;
            }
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

    std::vector<char32_t> cps_;  // the code points of the text at hand

    enum class Form { empty, bare, quoted, escaped, multiline };

    static bool is_ascii(std::string_view s) {
        unsigned char any = 0;
        for (char c : s) any |= static_cast<unsigned char>(c);
        return any < 0x80;
    }

    Form text_form(const std::string& s, bool is_root) {
        if (s.empty()) return Form::empty;
        if (is_ascii(s)) return text_form(s, std::string_view(s), is_root);
        return text_form(s, code_points(s, cps_), is_root);
    }

    template <class CodePoints>
    Form text_form(const std::string& s, const CodePoints& cps, bool is_root) {
        // A root text with a colon would read back as a map: the reference writes it bare.
        const bool root_map_like = is_root && s.find(':') != std::string::npos;
        if (!root_map_like && !needs_quotes(s, cps)) return Form::bare;
        bool plain = true;
        for (char32_t c : cps) plain = plain && !needs_escape(c);
        if (plain) return Form::quoted;
        if (!is_root && fits_multiline(s, cps)) return Form::multiline;
        return Form::escaped;
    }

    // Written straight into the output: texts are most of a plant file.
    void text(const std::string& s, Form form) {
        switch (form) {
            case Form::empty: out += "\"\""; return;
            case Form::bare: out += s; return;
            case Form::quoted:
                out += '"';
                out += s;
                out += '"';
                return;
            case Form::escaped:
                out += '"';
                append_json_escaped(out, s, is_invisible);
                out += '"';
                return;
            case Form::multiline: multiline(s); return;
        }
    }

    // A text of several lines opens on a line of its own.
    static bool opens_own_line(const std::string& s, Form form) {
        return form == Form::multiline && s.find('\n') != std::string::npos;
    }

    void multiline(std::string_view s) {
        if (s.find('\n') == std::string_view::npos) {
            out += "'''";
            out += s;
            out += "'''";
            return;
        }
        const std::string gap = gap_ + INDENT;
        out += '\n';
        out += gap;
        out += "'''";
        for (std::size_t begin = 0;;) {
            const std::size_t end = std::min(s.find('\n', begin), s.size());
            out += '\n';
            if (end > begin) {
                out += gap;
                out += s.substr(begin, end - begin);
            }
            if (end == s.size()) break;
            begin = end + 1;
        }
        out += '\n';
        out += gap;
        out += "'''";
    }

    void key(const std::string& k) {
        if (k.empty()) {
            out += "\"\"";
            return;
        }
        if (is_ascii(k)) return key(k, std::string_view(k));
        key(k, code_points(k, cps_));
    }

    template <class CodePoints>
    void key(const std::string& k, const CodePoints& cps) {
        // Besides the reference's cases, any control character: the reader takes it for a blank.
        bool quote = k.find("//") != std::string::npos || k.find("/*") != std::string::npos;
        bool escape = false;
        for (char32_t c : cps) {
            quote = quote || c <= 0x20 || is_js_space(c) || c == ',' || c == '{' || c == '[' || c == '}' ||
                    c == ']' || c == ':' || c == '#' || c == '"' || c == '\'';
            escape = escape || needs_escape(c);
        }
        if (!quote) {
            out += k;
            return;
        }
        out += '"';
        if (escape)
            append_json_escaped(out, k, is_invisible);
        else
            out += k;
        out += '"';
    }

    // A non-empty map or list that is a member's value opens on a line of its own.
    void open(char bracket, bool own_line) {
        if (own_line) {
            out += '\n';
            out += gap_;
        }
        out += bracket;
        gap_ += INDENT;
    }

    void close(char bracket, std::size_t mind) {
        gap_.resize(mind);
        out += '\n';
        out += gap_;
        out += bracket;
    }

    void member_value(const Record& v, int depth) {
        if (v.is_string()) {
            const std::string& t = v.get_ref<const std::string&>();
            const Form form = text_form(t, false);
            if (!opens_own_line(t, form)) out += ' ';
            text(t, form);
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
            out += '\n';
            out += gap_;
            key(k);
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
            out += '\n';
            out += gap_;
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
