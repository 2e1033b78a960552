#include "plantlib/plant/captions.h"

#include "plantlib/text/json_text.h"
#include "plantlib/text/map_builder.h"

#include "plantlib/text/ini.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace plantlib::captions {

namespace {
struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, std::string, WordHash, std::equal_to<>>;
}  // namespace

// Readers load the pointer without a lock. A table once published is never freed, so a reader
// that loaded it just before a repeated init still reads valid memory; init runs once in the
// program, so this keeps one table for the run.
static std::atomic<const Table*> published{nullptr};

static std::vector<std::unique_ptr<const Table>>& _all_tables() {
    static std::vector<std::unique_ptr<const Table>> all;
    return all;
}

void init(const std::filesystem::path& fn) {
    NorvConfigParser ini(fn);
    auto table = std::make_unique<Table>();
    for (const char* name : {"Captions", "Dictionary"}) {
        if (ini.has_section(name)) {
            for (auto& [word, text] : ini.items(name)) table->emplace(std::move(word), std::move(text));
            break;
        }
    }
    static std::mutex init_mutex;
    std::lock_guard<std::mutex> lock(init_mutex);
    published.store(table.get(), std::memory_order_release);
    _all_tables().push_back(std::move(table));
}

std::string _(std::string_view word) {
    const Table* table = published.load(std::memory_order_acquire);
    if (!table) return std::string(word);
    auto it = table->find(word);
    return it == table->end() ? std::string(word) : it->second;
}

Record load_captions_json(const std::filesystem::path& fn) {
    Record doc;
    try {
        doc = read_json_file(fn);
    } catch (const JsonSyntaxError& e) {
        throw CaptionsJsonError(fn.string() + " is not valid JSON: " + e.what());
    } catch (const JsonError& e) {
        throw CaptionsJsonError(e.what());
    }
    if (doc.is_object()) return doc;
    if (!doc.is_array()) throw CaptionsJsonError(fn.string() + " holds neither an object nor a list of pairs");
    Record caps = Record::object();
    MapBuilder words(caps);
    for (const Record& pair : doc) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
            throw CaptionsJsonError(fn.string() + " holds a list entry that is not a [word, text] pair");
        words.set(pair[0].get<std::string>(), pair[1]);
    }
    return caps;
}

std::string caption_or(const char* word, const char* plain) {
    std::string caption = _(word);
    return caption.empty() || caption == word ? plain : caption;
}

}  // namespace plantlib::captions
