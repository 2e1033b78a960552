#include "plantlib/text/json_text.h"

#include "plantlib/text/map_builder.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/text_file.h"
#include "plantlib/text/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace plantlib {

namespace {

void append_u_escape(std::string& out, unsigned unit) { out += fmt::format("\\u{:04x}", unit); }

bool short_escape(std::string& out, char32_t c) {
    switch (c) {
        case '"': out += "\\\""; return true;
        case '\\': out += "\\\\"; return true;
        case '\n': out += "\\n"; return true;
        case '\r': out += "\\r"; return true;
        case '\t': out += "\\t"; return true;
        case '\b': out += "\\b"; return true;
        case '\f': out += "\\f"; return true;
    }
    return false;
}

bool plain_ascii(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

class Writer {
public:
    explicit Writer(JsonForm form) : form_(form) {}
    std::string out;

    void value(const Record& v, int depth) {
        switch (v.type()) {
            case Record::value_t::null: out += "null"; return;
            case Record::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
            case Record::value_t::number_integer: out += std::to_string(v.get<long long>()); return;
            case Record::value_t::number_unsigned: out += std::to_string(v.get<unsigned long long>()); return;
            case Record::value_t::number_float: real(v.get<double>()); return;
            case Record::value_t::string: text(v.get_ref<const std::string&>()); return;
            case Record::value_t::object: map(v, depth + 1); return;
            case Record::value_t::array: list(v, depth + 1); return;
            default: throw JsonValueError("a binary or discarded value has no JSON form");
        }
    }

private:
    JsonForm form_;

    const char* comma() const { return form_ == JsonForm::stream ? ", " : ","; }
    const char* colon() const { return form_ == JsonForm::stream ? ": " : ":"; }

    void real(double d) {
        if (std::isfinite(d)) {
            out += number_text(d);
        } else if (form_ == JsonForm::route) {
            out += "null";
        } else {
            out += std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity";
        }
    }

    void text(std::string_view s) {
        out += '"';
        append_json_escaped(out, s, form_ == JsonForm::plain ? nullptr : +[](char32_t) { return true; });
        out += '"';
    }

    void check_depth(int depth) const {
        if (depth > JSON_MAX_DEPTH) throw JsonValueError(fmt::format("nesting deeper than {} levels", JSON_MAX_DEPTH));
    }

    void member(const std::string& key, const Record& v, bool first, int depth) {
        if (!first) out += comma();
        text(key);
        out += colon();
        value(v, depth);
    }

    void map(const Record& v, int depth) {
        check_depth(depth);
        const Record::object_t& m = v.get_ref<const Record::object_t&>();
        out += '{';
        if (form_ == JsonForm::route) {
            // Code point order is the byte order of UTF-8, which std::string compares by.
            std::vector<const Record::object_t::value_type*> sorted;
            sorted.reserve(m.size());
            for (const auto& kv : m) sorted.push_back(&kv);
            std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
            for (std::size_t k = 0; k < sorted.size(); ++k) member(sorted[k]->first, sorted[k]->second, k == 0, depth);
        } else {
            bool first = true;
            for (const auto& [key, member_value] : m) {
                member(key, member_value, first, depth);
                first = false;
            }
        }
        out += '}';
    }

    void list(const Record& v, int depth) {
        check_depth(depth);
        out += '[';
        bool first = true;
        for (const Record& item : v) {
            if (!first) out += comma();
            first = false;
            value(item, depth);
        }
        out += ']';
    }
};

// nlohmann's own tree builder finds every key of an ordered map by scanning; this one keeps
// maps linear and remembers where a parse error was.
class Builder : public nlohmann::json_sax<Record> {
public:
    Record root;
    std::optional<std::pair<std::size_t, std::string>> error;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Record* slot = put_slot(Record::object());
        frames_.push_back(Frame{slot, MapBuilder(*slot), {}});
        return true;
    }
    bool key(string_t& k) override {
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Record* slot = put_slot(Record::array());
        frames_.push_back(Frame{slot, std::nullopt, {}});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        // nlohmann says "parse error at line 1, column 5: syntax error while parsing ..."; keep the reason.
        std::string what = e.what();
        std::size_t colon = what.find(": ");
        error.emplace(position == 0 ? 0 : position - 1, _valid(colon == std::string::npos ? what : what.substr(colon + 2)));
        return false;
    }

private:
    // nlohmann echoes the bytes it read, a broken one too; a message must stay UTF-8.
    static std::string _valid(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t at = i;
            if (next_code_point(s, i) == NOT_UTF8)
                out += "\xEF\xBF\xBD";
            else
                out.append(s, at, i - at);
        }
        return out;
    }

    struct Frame {
        Record* container;
        std::optional<MapBuilder> members;  // for a map
        std::string key;                    // the key whose value comes next
    };
    std::vector<Frame> frames_;

    Record* put_slot(Record v) {
        if (frames_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& f = frames_.back();
        if (f.members) return &f.members->set(std::move(f.key), std::move(v));
        f.container->push_back(std::move(v));
        return &f.container->back();
    }
    bool put(Record v) {
        put_slot(std::move(v));
        return true;
    }
};

// The first bracket that opens a level past the limit, found before parsing so that hostile
// nesting never reaches a recursive step.
std::optional<std::size_t> too_deep_at(std::string_view t) {
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '"') {
            for (++i; i < t.size() && t[i] != '"'; ++i)
                if (t[i] == '\\') ++i;
        } else if (c == '{' || c == '[') {
            if (++depth > JSON_MAX_DEPTH) return i;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return std::nullopt;
}

JsonSyntaxError syntax_error(std::string_view text, std::string_view source, std::size_t at, const std::string& reason) {
    at = std::min(at, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; ++i)
        if (text[i] == '\n') ++line, line_start = i + 1;
    std::size_t column = 1;
    for (std::size_t i = line_start; i < at; ++i) column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return JsonSyntaxError(fmt::format("{} in {}, line {}, column {}", reason, source, line, column), line, column);
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view s, bool (*escape_also)(char32_t)) {
    for (std::size_t i = 0; i < s.size();) {
        // Printable ASCII but quote and backslash is the same in every form: copied a run at a
        // time, not a letter at a time.
        std::size_t run = i;
        while (run < s.size() && plain_ascii(static_cast<unsigned char>(s[run]))) ++run;
        if (run > i) {
            out.append(s, i, run - i);
            i = run;
            continue;
        }
        const std::size_t at = i;
        const char32_t c = next_code_point(s, i);
        if (c == NOT_UTF8) throw JsonValueError(fmt::format("text with an invalid UTF-8 byte at offset {}", at));
        if (short_escape(out, c)) continue;
        if (c >= 0x20 && !(escape_also && escape_also(c))) {
            out.append(s.substr(at, i - at));
        } else if (c < 0x10000) {
            append_u_escape(out, static_cast<unsigned>(c));
        } else {
            const char32_t u = c - 0x10000;
            append_u_escape(out, static_cast<unsigned>(0xD800 + (u >> 10)));
            append_u_escape(out, static_cast<unsigned>(0xDC00 + (u & 0x3FF)));
        }
    }
}

std::string json_text(const Record& v, JsonForm form) {
    Writer w(form);
    w.value(v, 0);
    if (form == JsonForm::route) w.out += '\n';
    return std::move(w.out);
}

Record parse_json(std::string_view text, std::string_view source) {
    if (auto deep = too_deep_at(text))
        throw syntax_error(text, source, *deep, fmt::format("nesting deeper than {} levels", JSON_MAX_DEPTH));
    Builder b;
    if (!Record::sax_parse(text.begin(), text.end(), &b)) {
        if (b.error) throw syntax_error(text, source, b.error->first, b.error->second);
        throw syntax_error(text, source, 0, "not JSON");
    }
    return std::move(b.root);
}

Record read_json_file(const std::filesystem::path& path) {
    return parse_json(read_text_file<JsonFileError>(path), path.string());
}

}  // namespace plantlib
