#include "plantlib/plant/snapshot_export.h"

#include "plantlib/plant/captions.h"
#include "plantlib/plant/limits_file.h"
#include "plantlib/plant/node_sections.h"
#include "plantlib/plant/schema_check.h"
#include "plantlib/plant/structure.h"
#include "plantlib/text/csv.h"
#include "plantlib/text/record_index.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace plantlib {

// "{Aggregate} 3" with captions.json applied; a word without a caption shows plain.
static std::string _captioned(const std::string& text, const Record& caps) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('{', i);
        std::size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        std::string word = text.substr(open + 1, close - open - 1);
        auto caption = caps.find(word);
        out += caption != caps.end() && caption->is_string() ? caption->get<std::string>() : word;
        i = close + 1;
    }
    return out;
}

static std::string _kelda_node_name(const std::string& k, const SiloToBin& silo_to_bin) {
    try {
        return _get_title_and_sec(k, silo_to_bin).first;
    } catch (const std::invalid_argument&) {
        return k;  // a node the dialogs have no title for goes by its key
    }
}

static Record _row(const std::string& k, const std::string& node_name, const std::string& kk,
                   const std::string& caption, const Record& value, Record unit, Record min, Record max) {
    Record row = Record::object();
    row["node"] = k;
    row["node_name"] = node_name;
    row["parameter"] = kk;
    row["caption"] = caption;
    row["value"] = value;
    row["unit"] = std::move(unit);
    row["min"] = std::move(min);
    row["max"] = std::move(max);
    return row;
}

static Record _field_or_null(const Record& map, const char* name) {
    return map.is_object() ? map.value(name, Record()) : Record();
}

// A bound of the limits file as a number of the parameter's kind; the text as written when it is
// none (a malformed entry, whose values are all refused).
static Record _bound(const Record* lim, const char* name) {
    if (!lim) return nullptr;
    const std::string& text = lim->at(name).get_ref<const std::string&>();
    LimitKind kind = limit_kind(lim->at("min").get<std::string>(), lim->at("max").get<std::string>());
    std::optional<Record> n = limit_number(text, kind);
    return n ? *n : Record(text);
}

Record snapshot_rows(const SnapshotPlant& plant) {
    Record rows = Record::array();
    const RecordIndex stru(plant.stru);
    static const Record NO_NODE = Record::object();
    for (auto node = plant.params.begin(); node != plant.params.end(); ++node) {
        const std::string& k = node.key();
        if (plant.morva) {
            const Record* structure_node = stru.find(k);
            const Record& type_node = structure_node ? *structure_node : NO_NODE;
            std::string name = structure_node ? text_field(*structure_node, "_human_name") : std::string();
            std::string node_name = _captioned(name.empty() ? k : name, plant.caps);
            for (auto p = node.value().begin(); p != node.value().end(); ++p) {
                const Record& entry =
                    plant.schema.is_object() ? schema_entry(plant.schema, type_node, p.key()) : NO_NODE;
                rows.push_back(_row(k, node_name, p.key(), _captioned("{" + p.key() + "}", plant.caps), p.value(),
                                    _field_or_null(entry, "unit"), _field_or_null(entry, "min"),
                                    _field_or_null(entry, "max")));
            }
            continue;
        }
        std::string node_name = _kelda_node_name(k, plant.silo_to_bin);
        const Record* limits = section_limits(k, plant.limits_by_sec);
        for (auto p = node.value().begin(); p != node.value().end(); ++p) {
            const Record* lim = limit_in(limits, p.key());
            rows.push_back(_row(k, node_name, p.key(), _(p.key()), p.value(), Record(), _bound(lim, "min"),
                                _bound(lim, "max")));
        }
    }
    return rows;
}

std::string snapshot_csv(const Record& rows) {
    std::string out = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < SNAPSHOT_FIELDS.size(); ++i) out += (i ? ";" : "") + SNAPSHOT_FIELDS[i];
    out += "\r\n";
    for (const Record& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < SNAPSHOT_FIELDS.size(); ++i) {
            if (i) line += ';';
            line += csv_field(snapshot_text(row.at(SNAPSHOT_FIELDS[i])), ';');
        }
        out += line + "\r\n";
    }
    return out;
}

}  // namespace plantlib
