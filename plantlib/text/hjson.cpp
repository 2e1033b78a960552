#include "plantlib/text/hjson.h"

#include "plantlib/system/safe_replace.h"
#include "plantlib/text/text_file.h"
#include "plantlib/text/utf8.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <limits>
#include <utility>
#include <vector>

namespace plantlib {

namespace hjson_detail {

bool is_js_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

static bool _digit(std::string_view t, std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; }

// from_chars reports overflow and underflow alike; the reference turns the one into Infinity (not
// a number, so the text stays text) and the other into zero. The place of the first significant
// digit plus the exponent tells them apart.
static bool _overflows(std::string_view mantissa, std::string_view exponent) {
    long long e10 = 0;
    std::size_t point = mantissa.find('.');
    std::size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
    std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    e10 = first < int_end ? static_cast<long long>(int_end - first) - 1 : -static_cast<long long>(first - int_end);
    long long e = 0;
    bool negative = !exponent.empty() && exponent[0] == '-';
    for (char c : exponent)
        if (c >= '0' && c <= '9' && e < 100000000) e = e * 10 + (c - '0');
    return e10 + (negative ? -e : e) >= 0;
}

static Record _real(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (end != text.data() + text.size()) return nullptr;
    if (ec == std::errc::result_out_of_range) {
        std::size_t e = text.find_first_of("eE");
        std::string_view mantissa = text.substr(0, e);
        std::string_view exponent = e == std::string_view::npos ? std::string_view() : text.substr(e + 1);
        if (_overflows(mantissa, exponent)) return nullptr;
        return text[0] == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc()) return nullptr;
    return v;
}

static Record _whole(std::string_view text) {
    // Up to 18 digits always fit: the usual small number needs no general conversion.
    const bool negative = text[0] == '-';
    if (text.size() - negative <= 18) {
        long long v = 0;
        for (std::size_t i = negative; i < text.size(); ++i) v = v * 10 + (text[i] - '0');
        return negative ? -v : v;
    }
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size()) return v;
    if (text[0] != '-') {
        unsigned long long u = 0;
        auto [uend, uec] = std::from_chars(text.data(), text.data() + text.size(), u);
        if (uec == std::errc() && uend == text.data() + text.size()) return u;
    }
    return _real(text);
}

Record number_or_null(std::string_view t, bool stop_at_punctuator) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    const std::size_t int_begin = i;
    while (_digit(t, i)) ++i;
    // The reference refuses "", "00", "01": one leading zero only, and only alone.
    if (i == int_begin || (t[int_begin] == '0' && i - int_begin > 1)) return nullptr;
    bool real = false;
    if (i < t.size() && t[i] == '.') {
        real = true;
        for (++i; _digit(t, i); ++i) {}
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        real = true;
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        while (_digit(t, i)) ++i;
    }
    const std::string_view number = t.substr(0, i);
    while (i < t.size() && static_cast<unsigned char>(t[i]) <= ' ') ++i;
    if (i < t.size()) {
        if (!stop_at_punctuator) return nullptr;
        const char c = t[i];
        const bool comment = c == '#' || (c == '/' && i + 1 < t.size() && (t[i + 1] == '/' || t[i + 1] == '*'));
        if (c != ',' && c != ']' && c != '}' && !comment) return nullptr;
    }
    return real ? _real(number) : _whole(number);
}

}  // namespace hjson_detail

namespace {

using hjson_detail::is_js_space;

// A fault found while parsing, at a byte offset; turned into HjsonSyntaxError with line and
// column once the parse has given up.
struct Failure {
    std::size_t at;
    std::string reason;
};

bool is_punctuator(int c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; }

// The character at a byte offset, for messages: a byte of a multi-byte sequence is shown whole.
std::string char_at(std::string_view t, std::size_t at) {
    if (at >= t.size()) return "end of input";
    std::size_t i = at;
    char32_t cp = plantlib::next_code_point(t, i);
    if (cp < 0x20 || cp == 0x7F) return fmt::format("character U+{:04X}", static_cast<unsigned>(cp));
    std::string shown(1, '\'');
    shown.append(t.substr(at, i - at));
    shown += '\'';
    return shown;
}

std::string_view js_trim(std::string_view s) {
    // Mostly both ends are ASCII and no blank: nothing to decode.
    auto plain = [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return u > ' ' && u < 0x80;
    };
    if (s.empty() || (plain(s.front()) && plain(s.back()))) return s;
    while (!s.empty()) {
        std::size_t i = 0;
        if (!is_js_space(plantlib::next_code_point(s, i))) break;
        s.remove_prefix(i);
    }
    while (!s.empty()) {
        std::size_t b = s.size() - 1;
        while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
        std::size_t i = b;
        if (!is_js_space(plantlib::next_code_point(s, i))) break;
        s.remove_suffix(s.size() - b);
    }
    return s;
}

// A recursive-descent reader that follows the reference parser step by step, so that every
// document reads as it reads there. Positions are byte offsets into valid UTF-8.
class Parser {
public:
    explicit Parser(std::string_view text) : t_(text) {}

    Record root() {
        white();
        if (c() == '{') return checked(object(false));
        if (c() == '[') return checked(array());
        // Without braces the root is a map, unless the text only reads as a single value.
        try {
            return checked(object(true));
        } catch (const Failure& as_map) {
            at_ = 0;
            depth_ = 0;
            clear_stacks();
            try {
                return checked(value());
            } catch (const Failure&) {
                throw as_map;
            }
        }
    }

private:
    // The members and items of the maps and lists still open, innermost last: a map or list is
    // built once its end is found, in one allocation of its exact size, and nothing is copied
    // on the way. Keys are views into the text, or into key_texts_ for quoted keys with escapes.
    struct Member {
        std::string_view key;
        std::uint64_t hash;  // of the key: a scan for a repeated key compares texts only on a match
        Record value;
        Member(std::string_view key, std::uint64_t hash, Record&& value) : key(key), hash(hash), value(std::move(value)) {}
    };
    // The members of one large map by key: open addressing, each slot a member's place in the map
    // plus one (0 is free), at most half the slots taken.
    struct KeyIndex {
        std::vector<std::size_t> slots;
    };
    static constexpr std::size_t SCAN_LIMIT = 16;  // below this a scan for a repeated key beats hashing

    std::string_view t_;
    std::size_t at_ = 0;
    int depth_ = 0;
    std::vector<Member> members_;
    std::vector<Record> items_;
    std::forward_list<std::string> key_texts_;  // keeps its texts in place, unlike a vector

    void clear_stacks() {
        members_.clear();
        items_.clear();
    }

    int c() const { return at_ < t_.size() ? static_cast<unsigned char>(t_[at_]) : -1; }
    int peek(std::size_t ahead) const {
        return at_ + ahead < t_.size() ? static_cast<unsigned char>(t_[at_ + ahead]) : -1;
    }
    bool eof() const { return at_ >= t_.size(); }
    static bool blank(int ch) { return ch >= 0 && ch <= ' '; }
    [[noreturn]] void fail(std::string reason) const { throw Failure{at_, std::move(reason)}; }

    Record checked(Record v) {
        white();
        if (!eof()) fail("trailing " + char_at(t_, at_) + " after the document");
        return v;
    }

    void white() {
        while (!eof()) {
            while (blank(c())) ++at_;
            if (c() == '#' || (c() == '/' && peek(1) == '/')) {
                std::size_t nl = t_.find('\n', at_);
                at_ = nl == std::string_view::npos ? t_.size() : nl;
            } else if (c() == '/' && peek(1) == '*') {
                // An unclosed block comment runs to the end, as in the reference.
                std::size_t close = t_.find("*/", at_ + 2);
                at_ = close == std::string_view::npos ? t_.size() : close + 2;
            } else {
                break;
            }
        }
    }

    struct DepthGuard {
        int& depth;
        ~DepthGuard() { --depth; }
    };
    DepthGuard deeper() {
        if (++depth_ > HJSON_MAX_DEPTH) fail(fmt::format("nesting deeper than {} levels", HJSON_MAX_DEPTH));
        return DepthGuard{depth_};
    }

    Record value() {
        white();
        switch (c()) {
            case '{': return object(false);
            case '[': return array();
            case '"':
            case '\'': return quoted(true);
            default: return quoteless();
        }
    }

    // \uXXXX: four hex digits; a high surrogate must be followed by \u and a low one.
    char32_t unicode_escape() {
        auto four_hex = [this]() -> char32_t {
            char32_t u = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = c();
                int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                if (d < 0) fail("bad \\u escape: " + char_at(t_, at_) + " is no hex digit");
                u = u * 16 + static_cast<char32_t>(d);
                ++at_;
            }
            return u;
        };
        const std::size_t start = at_;
        const char32_t u = four_hex();
        if (u >= 0xDC00 && u <= 0xDFFF) {
            at_ = start;
            fail("lone low surrogate in a \\u escape");
        }
        if (u < 0xD800 || u > 0xDBFF) return u;
        if (c() != '\\' || peek(1) != 'u') {
            at_ = start;
            fail("high surrogate without its low half in a \\u escape");
        }
        at_ += 2;
        const char32_t low = four_hex();
        if (low < 0xDC00 || low > 0xDFFF) {
            at_ = start;
            fail("high surrogate without its low half in a \\u escape");
        }
        return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }

    std::string quoted(bool allow_multiline) {
        const char quote = static_cast<char>(c());
        const std::size_t open = at_;
        ++at_;
        std::string s;
        for (;;) {
            // Copy the run of plain characters up to the next quote, backslash or line end at once.
            std::size_t stop = at_;
            while (stop < t_.size() && t_[stop] != quote && t_[stop] != '\\' && t_[stop] != '\n' && t_[stop] != '\r')
                ++stop;
            s.append(t_.substr(at_, stop - at_));
            at_ = stop;
            if (eof()) {
                at_ = open;
                fail("quoted text without its closing quote");
            }
            const int ch = c();
            if (ch == quote) {
                ++at_;
                if (allow_multiline && quote == '\'' && s.empty() && c() == '\'') {
                    ++at_;
                    return multiline();
                }
                return s;
            }
            if (ch == '\n' || ch == '\r') fail("line end inside quoted text (use ''' for several lines)");
            ++at_;
            escape(s);
        }
    }

    void escape(std::string& s) {
        const int e = c();
        ++at_;
        switch (e) {
            case '"': s += '"'; return;
            case '\'': s += '\''; return;
            case '\\': s += '\\'; return;
            case '/': s += '/'; return;
            case 'b': s += '\b'; return;
            case 'f': s += '\f'; return;
            case 'n': s += '\n'; return;
            case 'r': s += '\r'; return;
            case 't': s += '\t'; return;
            case 'u': plantlib::append_utf8(s, unicode_escape()); return;
        }
        at_ -= 2;
        fail("unknown escape \\" + (e < 0 ? std::string() : std::string(1, static_cast<char>(e))) + " in quoted text");
    }

    // The column of the opening quotes, in the UTF-16 units that the reference counts.
    std::size_t opening_column(std::size_t quote_at) const {
        std::size_t line_start = quote_at == 0 ? 0 : t_.rfind('\n', quote_at - 1);
        line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
        std::size_t units = 0;
        for (std::size_t i = line_start; i < quote_at;) units += plantlib::next_code_point(t_, i) >= 0x10000 ? 2 : 1;
        return units;
    }

    void skip_indent(std::size_t indent) {
        for (std::size_t k = 0; k < indent && blank(c()) && c() != '\n'; ++k) ++at_;
    }

    // After '''; lines lose up to as many blanks as the opening quotes stood from the line start;
    // the line end before the closing quotes and every CR are dropped.
    std::string multiline() {
        const std::size_t open = at_ - 3;
        const std::size_t indent = opening_column(open);
        while (blank(c()) && c() != '\n') ++at_;
        if (c() == '\n') {
            ++at_;
            skip_indent(indent);
        }
        std::string s;
        int quotes = 0;
        for (;;) {
            if (eof()) {
                at_ = open;
                fail("''' text without its closing '''");
            }
            const int ch = c();
            if (ch == '\'') {
                ++at_;
                if (++quotes == 3) {
                    if (!s.empty() && s.back() == '\n') s.pop_back();
                    return s;
                }
                continue;
            }
            s.append(static_cast<std::size_t>(quotes), '\'');
            quotes = 0;
            ++at_;
            if (ch == '\n') {
                s += '\n';
                skip_indent(indent);
            } else if (ch != '\r') {
                s += static_cast<char>(ch);
            }
        }
    }

    // A key without escapes is a view of the text; one with escapes is kept in key_texts_.
    std::string_view quoted_key() {
        const char quote = static_cast<char>(c());
        std::size_t stop = at_ + 1;
        while (stop < t_.size() && t_[stop] != quote && t_[stop] != '\\' && t_[stop] != '\n' && t_[stop] != '\r')
            ++stop;
        if (stop < t_.size() && t_[stop] == quote) {
            const std::string_view k = t_.substr(at_ + 1, stop - at_ - 1);
            at_ = stop + 1;
            return k;
        }
        return key_texts_.emplace_front(quoted(false));
    }

    std::string_view key() {
        if (c() == '"' || c() == '\'') return quoted_key();
        // A name is one run of name characters: blanks may trail it, a second run is refused.
        std::size_t begin = at_, length = 0;
        std::size_t blank_at = 0, length_at_blank = std::string::npos;  // the first blank
        for (;; ++at_) {
            const int ch = c();
            if (ch == ':') {
                if (length == 0) fail("':' without a key name before it (an empty key needs quotes)");
                // Blanks may trail a name; name characters after a blank may not.
                if (length_at_blank != std::string::npos && length_at_blank != length) {
                    at_ = blank_at;
                    fail("blank inside a key name (a key with blanks needs quotes)");
                }
                return t_.substr(begin, length);
            }
            if (ch < 0) fail("end of input where a key name was expected");
            if (blank(ch)) {
                if (length_at_blank == std::string::npos) blank_at = at_, length_at_blank = length;
            } else if (is_punctuator(ch)) {
                fail("found " + char_at(t_, at_) + " where a key name was expected (a key with {}[],: needs quotes)");
            } else {
                // The rest of a run of name characters goes in at once.
                std::size_t end = at_ + 1;
                while (end < t_.size() && !blank(static_cast<unsigned char>(t_[end])) &&
                       !is_punctuator(static_cast<unsigned char>(t_[end])))
                    ++end;
                if (length == 0) begin = at_;
                length += end - at_;
                at_ = end - 1;
            }
        }
    }

    bool stops_quoteless(std::size_t i) const {
        const char ch = t_[i];
        if (ch == '\n' || ch == '\r' || ch == ',' || ch == '}' || ch == ']' || ch == '#') return true;
        return ch == '/' && i + 1 < t_.size() && (t_[i + 1] == '/' || t_[i + 1] == '*');
    }

    // A value without quotes runs to the end of its line. Only a value that begins like a keyword
    // or a number may end earlier, at a comma, bracket or comment, and only if the text before
    // it is that keyword or number.
    Record quoteless() {
        const int first = c();
        if (first < 0) return std::string();
        if (is_punctuator(first)) fail("found " + char_at(t_, at_) + " where a value was expected");
        const std::size_t start = at_;
        const bool keyword = first == 't' || first == 'f' || first == 'n';
        const bool number = first == '-' || (first >= '0' && first <= '9');
        std::size_t i = at_ + 1;
        if (!keyword && !number)
            while (i < t_.size() && t_[i] != '\n' && t_[i] != '\r') ++i;
        for (;; ++i) {
            const bool eol = i >= t_.size() || t_[i] == '\n' || t_[i] == '\r';
            if (!eol && !stops_quoteless(i)) continue;
            const std::string_view text = t_.substr(start, i - start);
            if (keyword) {
                const std::string_view word = js_trim(text);
                at_ = i;
                if (word == "true") return true;
                if (word == "false") return false;
                if (word == "null") return nullptr;
            } else if (number) {
                Record n = hjson_detail::number_or_null(text, false);
                at_ = i;
                if (!n.is_null()) return n;
            }
            if (eol) {
                at_ = i;
                return std::string(js_trim(text));
            }
        }
    }

    Record array() {
        DepthGuard guard = deeper();
        const std::size_t open = at_;
        ++at_;
        const std::size_t base = items_.size();
        white();
        if (c() == ']') {
            ++at_;
            return Record::array();
        }
        while (!eof()) {
            Record v = value();
            items_.push_back(std::move(v));
            white();
            if (c() == ',') {
                ++at_;
                white();
            }
            if (c() == ']') {
                ++at_;
                return take_items(base);
            }
        }
        at_ = open;
        fail("'[' without its closing ']'");
    }

    Record take_items(std::size_t base) {
        Record list = Record::array();
        auto& items = list.get_ref<Record::array_t&>();
        items.reserve(items_.size() - base);
        for (std::size_t k = base; k < items_.size(); ++k) items.push_back(std::move(items_[k]));
        items_.resize(base);
        return list;
    }

    // Eight bytes a step: a key's hash costs a few multiplications, not one per byte.
    static std::uint64_t key_hash(std::string_view k) {
        constexpr std::uint64_t MUL = 0xff51afd7ed558ccdull;
        std::uint64_t h = k.size() * 0x9e3779b97f4a7c15ull;
        std::size_t i = 0;
        for (; i + 8 <= k.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, k.data() + i, 8);
            h = (h ^ w) * MUL;
            h ^= h >> 32;
        }
        if (i < k.size()) {
            // The last eight bytes, overlapping the step before, or the few bytes of a short key.
            std::uint64_t w = 0;
            if (k.size() >= 8)
                std::memcpy(&w, k.data() + k.size() - 8, 8);
            else
                for (std::size_t j = 0; j < k.size(); ++j) w |= std::uint64_t(static_cast<unsigned char>(k[j])) << (8 * j);
            h = (h ^ w) * MUL;
            h ^= h >> 32;
        }
        return h;
    }

    // The slot of the key among the map's members from base: the one that holds it, or the free
    // one where it belongs.
    std::size_t slot_of(const KeyIndex& index, std::size_t base, std::string_view k, std::uint64_t h) const {
        const std::size_t mask = index.slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            const std::size_t at = index.slots[i];
            if (at == 0) return i;
            const Member& m = members_[base + at - 1];
            if (m.hash == h && m.key == k) return i;
        }
    }

    void reindex(KeyIndex& index, std::size_t base, std::size_t count) {
        std::size_t size = 64;
        while (size < count * 4) size *= 2;
        index.slots.assign(size, 0);
        for (std::size_t m = 0; m < count; ++m) {
            const Member& member = members_[base + m];
            index.slots[slot_of(index, base, member.key, member.hash)] = m + 1;
        }
    }

    // A key met again keeps its first place and takes the new value.
    void add_member(std::size_t base, KeyIndex& index, std::string_view k, Record v) {
        const std::size_t count = members_.size() - base;
        const std::uint64_t h = key_hash(k);
        if (count < SCAN_LIMIT) {
            for (std::size_t m = base; m < members_.size(); ++m)
                if (members_[m].hash == h && members_[m].key == k) {
                    members_[m].value = std::move(v);
                    return;
                }
        } else {
            if (index.slots.size() < (count + 1) * 2) reindex(index, base, count);
            const std::size_t slot = slot_of(index, base, k, h);
            if (index.slots[slot] != 0) {
                members_[base + index.slots[slot] - 1].value = std::move(v);
                return;
            }
            index.slots[slot] = count + 1;
        }
        members_.emplace_back(k, h, std::move(v));
    }

    Record take_members(std::size_t base) {
        Record obj = Record::object();
        auto& map = obj.get_ref<Record::object_t&>();
        map.reserve(members_.size() - base);
        for (std::size_t m = base; m < members_.size(); ++m)
            map.Container::emplace_back(std::string(members_[m].key), std::move(members_[m].value));
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
        return obj;
    }

    Record object(bool without_braces) {
        DepthGuard guard = deeper();
        const std::size_t open = at_;
        if (!without_braces) ++at_;
        const std::size_t base = members_.size();
        KeyIndex index;
        white();
        if (c() == '}' && !without_braces) {
            ++at_;
            return Record::object();
        }
        while (!eof()) {
            const std::string_view k = key();
            white();
            if (c() != ':') fail("expected ':' after the key \"" + std::string(k) + "\", found " + char_at(t_, at_));
            ++at_;
            Record v = value();
            add_member(base, index, k, std::move(v));
            white();
            if (c() == ',') {
                ++at_;
                white();
            }
            if (c() == '}' && !without_braces) {
                ++at_;
                return take_members(base);
            }
        }
        if (without_braces) return take_members(base);
        at_ = open;
        fail("'{' without its closing '}'");
    }
};

HjsonSyntaxError syntax_error(std::string_view text, std::string_view source, std::size_t at,
                              const std::string& reason) {
    at = std::min(at, text.size());
    const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) line += text[i] == '\n';
    std::size_t column = 1;
    for (std::size_t i = line_start; i < at; ++i) column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return HjsonSyntaxError(fmt::format("{} in {}, line {}, column {}", reason, source, line, column), line, column);
}

}  // namespace

Record parse_hjson(std::string_view text, std::string_view source) {
    if (std::size_t bad = utf8_error_at(text); bad != std::string_view::npos)
        throw syntax_error(text, source, bad, "invalid UTF-8 byte");
    try {
        return Parser(text).root();
    } catch (const Failure& f) {
        throw syntax_error(text, source, f.at, f.reason);
    }
}

Record read_hjson_file(const std::filesystem::path& path) {
    return parse_hjson(read_text_file<HjsonFileError>(path), path.string());
}

void write_hjson_file(const std::filesystem::path& path, const Record& v) {
    safe_replace(path, hjson_text(v) + "\n");
}

}  // namespace plantlib
