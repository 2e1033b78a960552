#include "plantlib/text/record.h"

#include "plantlib/text/number_text.h"

#include <stdexcept>

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace plantlib {

bool same_value(const Record& a, const Record& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            if (a.is_number_unsigned() && b.is_number_unsigned())
                return a.get<std::uint64_t>() == b.get<std::uint64_t>();
            const Record& s = a.is_number_unsigned() ? b : a;
            const Record& u = a.is_number_unsigned() ? a : b;
            return s.get<std::int64_t>() >= 0 &&
                   static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    return a == b;
}

std::string value_text(const Record& v) {
    switch (v.type()) {
    case Record::value_t::null: return "";
    case Record::value_t::boolean: return v.get<bool>() ? "1" : "0";
    case Record::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Record::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Record::value_t::number_float: return number_text(v.get<double>());
    case Record::value_t::string: return v.get<std::string>();
    default: throw std::invalid_argument("no text form for a " + std::string(v.type_name()));
    }
}

std::string text_field(const Record& record, const char* field) {
    auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace plantlib
