// Node records under construction: an ordered map node key -> record, as a structure is, but
// found, replaced and removed by key in constant time (an ordered map finds a key by a linear
// scan, which a pass over every node that looks up other nodes would make quadratic).
#pragma once

#include "plantlib/text/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plantlib {

class RecordList {
public:
    // The record under the key, or nullptr. The pointer lasts until the next add.
    Record* find(std::string_view k);
    bool has(std::string_view k) const;
    // The record's "_type", or "" for a missing record or one without a type.
    std::string type_of(std::string_view k);
    // A record that replaces another keeps its place; a new one is appended (a key removed
    // before counts as new).
    Record& add(const std::string& k, Record record);
    // Nothing happens for a key that is not there.
    void remove(const std::string& k);
    // f(key, record) for every record in order; f may change records, not add or remove them.
    template <class F>
    void each(F f) {
        for (auto& [k, record] : list_)
            if (record) f(static_cast<const std::string&>(k), *record);
    }
    // The records as one ordered map, in order.
    Record to_record() const;

private:
    std::vector<std::pair<std::string, std::optional<Record>>> list_;  // removed: nullopt
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace plantlib
