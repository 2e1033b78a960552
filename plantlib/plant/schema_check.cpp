#include "plantlib/plant/schema_check.h"

#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace plantlib {

namespace {

// A text that does not convert to the parameter's type: a refusal, not a fault.
struct ConversionError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

}  // namespace

static const Record EMPTY_ENTRY = Record::object();

const Record& schema_entry(const Record& schema, const Record& node, const std::string& subk) {
    const Record* entry = find_schema_entry(
        [&](const std::string& key) -> const Record* {
            auto it = schema.find(key);
            return it == schema.end() ? nullptr : &*it;
        },
        node, subk);
    if (!entry) return EMPTY_ENTRY;
    if (!entry->is_object()) throw SchemaEntryError("schema entry for " + subk + " is not a map");
    return *entry;
}

static Record _field(const Record& map, const std::string& name) {
    return map.is_object() ? map.value(name, Record()) : Record();
}

static Record _convert_scalar(const std::string& type, std::string_view text) {
    if (type == "int") {
        std::optional<long long> n = parse_whole(text);
        if (!n) throw ConversionError("not a whole number");
        return *n;
    }
    if (type == "float") {
        std::optional<double> x = parse_real(text);
        if (!x) throw ConversionError("not a real number");
        if (!std::isfinite(*x)) throw ConversionError("not a finite real number");
        return *x == 0 ? 0.0 : *x;  // -0 is stored as 0
    }
    throw ConversionError("no conversion to the type " + json_text(Record(type), JsonForm::plain));
}

static std::string _type_name(const Record& entry, const char* fallback) {
    Record type = _field(entry, "type");
    if (type.is_null()) return fallback;
    return type.is_string() ? type.get<std::string>() : json_text(type, JsonForm::plain);
}

// Pieces between single blanks, each trimmed: two blanks in a row leave an empty piece, which
// converts to nothing and so refuses the whole list.
static Record _convert_list(const Record& entry, std::string_view text) {
    Record item = _field(entry, "item");
    std::string item_type = item.is_object() ? _type_name(item, "int") : std::string("int");
    Record list = Record::array();
    std::size_t start = 0;
    for (;;) {
        std::size_t blank = text.find(' ', start);
        std::string_view piece = text.substr(start, blank == std::string_view::npos ? blank : blank - start);
        try {
            list.push_back(_convert_scalar(item_type, piece));
        } catch (const ConversionError& e) {
            throw ConversionError("item " + std::to_string(list.size() + 1) + ": " + e.what());
        }
        if (blank == std::string_view::npos) return list;
        start = blank + 1;
    }
}

static Record _convert(const Record& entry, const std::string& type, const std::optional<std::string>& v) {
    if (!v) throw ConversionError("no value");
    if (type == "list") return _convert_list(entry, *v);
    return _convert_scalar(type, *v);
}

static bool _below(const Record& a, const Record& b) {
    if (a.is_number_integer() && b.is_number_integer()) return a.get<std::int64_t>() < b.get<std::int64_t>();
    return a.get<double>() < b.get<double>();
}

static Record _bound(const Record& entry, const char* name, const std::string& subk) {
    Record bound = _field(entry, name);
    if (!bound.is_null() && !bound.is_number())
        throw SchemaEntryError(fmt::format("schema entry for {}: {} is not a number", subk, name));
    return bound;
}

SchemaCheck check_schema_value(const Record& entry, const std::string& subk, const std::optional<std::string>& v) {
    SchemaCheck c;
    c.type = _type_name(entry, "int");
    Record nullable = _field(entry, "nullable");
    bool may_be_empty = !(nullable == false || nullable == 0);
    if (may_be_empty && (!v || v->empty())) return c;
    try {
        c.value = _convert(entry, c.type, v);
    } catch (const ConversionError& e) {
        c.outcome = SchemaOutcome::not_converted;
        c.reason = e.what();
        return c;
    }
    if (!c.value.is_number()) return c;
    Record min = _bound(entry, "min", subk);
    Record max = _bound(entry, "max", subk);
    if (!min.is_null() && _below(c.value, min)) {
        c.outcome = SchemaOutcome::below_min;
        c.bound = std::move(min);
    } else if (!max.is_null() && _below(max, c.value)) {
        c.outcome = SchemaOutcome::above_max;
        c.bound = std::move(max);
    }
    return c;
}

}  // namespace plantlib
