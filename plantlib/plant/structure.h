// The structure of a plant: node key -> node record, read from structure.hjson, plus the node
// objects that other users of the library build from it, the back-references of the material
// flow ("_sources") and the index of signal names.
#pragma once

#include "plantlib/text/record.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plantlib {

struct StructureError : std::runtime_error { using std::runtime_error::runtime_error; };

// The records of a structure file, node key -> record, in file order. Throws HjsonError for text
// that is not Hjson, std::runtime_error for a file that cannot be read, StructureError when the
// top level or a node is not a map.
Record structure_from_structure_hjson_pre(const std::filesystem::path& fn);

// The record with "_material_type" and "_index" taken from the key (null where the key gives
// none), replacing what the record held.
Record add_material_type_and_index(const Record& record, const std::string& k);
Record fill_material_type_and_index(const Record& stru);

// The caption template naming a node ("{Aggregate} 3", "{Mixer}"), or nullopt when no rule
// applies. Needs the material and index annotations.
std::optional<std::string> gen_human_name(const std::string& k, const Record& record);

// Every record gets "_human_name": a non-empty name from the file wins, then the template, then
// the node key itself.
Record fill_human_names(const Record& stru);

// A node object: the library defines none; callers derive their classes from NodeOf<T>.
class Node {
public:
    explicit Node(std::string k) : k_(std::move(k)) {}
    virtual ~Node() = default;
    const std::string& k() const { return k_; }
    virtual void from_dict(const Record& record) { d = record; }
    virtual std::unique_ptr<Node> clone() const = 0;

    Record d = Record::object();  // the node's record; "sink", "scale", "_sources" live here

protected:
    Node(const Node&) = default;

private:
    std::string k_;
};

template <class T>
class NodeOf : public Node {
public:
    using Node::Node;
    std::unique_ptr<Node> clone() const override { return std::make_unique<T>(static_cast<const T&>(*this)); }
};

// "_type" -> constructor from the node key.
using NodeFactory = std::map<std::string, std::function<std::unique_ptr<Node>(const std::string& k)>>;

// Node key -> object, in structure order.
using NodeMap = std::vector<std::pair<std::string, std::unique_ptr<Node>>>;

// Throws StructureError for a record without "_type" or with a type the factory lacks.
NodeMap instances_from_dicts(const Record& records, const NodeFactory& factory);

// A deep copy of the objects in which every node lists in "_sources" first the nodes whose
// "sink" it is, then those whose "scale" it is, each in structure order; a list already there is
// appended to. A sink or scale naming no node of the map is passed over.
NodeMap add_sources(const NodeMap& objects);

// The same back-references on plain records, which need no node types.
Record add_sources_to_records(const Record& records);

NodeMap read_structure_from_hjson(const std::filesystem::path& fn, const NodeFactory& factory);

// Signal name -> "<node>.<field>" entries joined by single blanks, in the order found; inverted
// signals are not indexed, and a "sigs" list holding anything but plain names is skipped whole.
Record find_signal_symbolic_names(const Record& records);

}  // namespace plantlib
