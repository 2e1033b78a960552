// plantctl structure: a structure file as tevo sees it, annotated, with what is derived from it.
#include "tools/plantctl.h"

#include "app/plant_annotations.h"
#include "plantlib/inventory.h"
#include "plantlib/json_text.h"
#include "plantlib/structure.h"

namespace plantctl {

static const char USAGE[] =
    R"(Reads a structure file, adds each node's material class, index, human name and sources,
and prints them with the node counts, the silo-to-bin map and the index of signal names.

Usage:
  plantctl structure FILE
  plantctl structure --help
)";

namespace {

// The library defines no node classes; plain records are all plantctl needs.
class RecordNode : public plantlib::NodeOf<RecordNode> {
public:
    using NodeOf::NodeOf;
};

}  // namespace

// Every type of the file gets the plain node class, so a structure with any types can be shown.
static plantlib::NodeFactory _factory_for(const plantlib::Record& stru) {
    plantlib::NodeFactory factory;
    for (const auto& [k, record] : stru.items()) {
        auto type = record.find("_type");
        if (type == record.end() || !type->is_string()) continue;
        factory.emplace(type->get<std::string>(), [](const std::string& key) { return std::make_unique<RecordNode>(key); });
    }
    return factory;
}

static int run_structure(const Args& args) {
    const std::string fn = args.at("FILE").asString();
    plantlib::Record stru = tevo::fill_human_names(
        tevo::fill_material_type_and_index(plantlib::structure_from_structure_hjson_pre(fn)));
    plantlib::NodeMap nodes = plantlib::add_sources(plantlib::instances_from_dicts(stru, _factory_for(stru)));
    plantlib::Record annotated = plantlib::Record::object();
    for (auto& [k, node] : nodes) annotated.get_ref<plantlib::Record::object_t&>().emplace_back(k, std::move(node->d));
    plantlib::Record out = plantlib::Record::object();
    out["structure"] = std::move(annotated);
    out["node_counts"] = tevo::get_node_counts(stru);
    out["silo_to_bin"] = plantlib::silo_to_bin_record(tevo::silo_to_bin_from_structure(stru));
    out["signals"] = plantlib::find_signal_symbolic_names(stru);
    print_line(plantlib::json_text(out, plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"structure", "read a structure file with its annotations, counts and signals", USAGE,
                     run_structure});

}  // namespace plantctl
