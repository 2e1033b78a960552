// Filling a map member by member as a reader meets them, in linear time: nlohmann's ordered map
// finds a key by scanning, which makes a reader of a large map quadratic.
#pragma once

#include "plantlib/text/record.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace plantlib {

// Appends members to a map; a key met again keeps its first place and takes the new value.
// The map must stay alive and be changed by nothing else while the builder lives.
class MapBuilder {
public:
    explicit MapBuilder(Record& map) : m_(map.get_ref<Record::object_t&>()) {}

    // The member's value in the map, which stays valid until the next set.
    Record& set(std::string key, Record v) {
        if (m_.size() < SCAN_LIMIT) {
            for (auto& member : m_)
                if (member.first == key) return member.second = std::move(v);
        } else {
            if (index_.empty())
                for (std::size_t k = 0; k < m_.size(); ++k) index_.emplace(m_.begin()[k].first, k);
            auto [it, fresh] = index_.emplace(key, m_.size());
            if (!fresh) return m_.begin()[it->second].second = std::move(v);
        }
        if (m_.size() == m_.capacity()) grow();
        m_.Container::emplace_back(std::move(key), std::move(v));
        return m_.back().second;
    }

private:
    // The map's members hold their keys const, so a vector growing on its own copies every
    // member, its whole value tree included; here the values move and only the keys are copied.
    void grow() {
        Record::object_t::Container grown;
        grown.reserve(m_.size() < 4 ? 4 : m_.size() * 2);
        for (auto& member : m_) grown.emplace_back(member.first, std::move(member.second));
        m_.Container::swap(grown);
    }

    static constexpr std::size_t SCAN_LIMIT = 16;  // below this a scan beats hashing
    Record::object_t& m_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace plantlib
