#include "plantlib/plant/change_journal.h"

#include "plantlib/system/platform.h"
#include "plantlib/system/safe_replace.h"
#include "plantlib/text/json_text.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

namespace fs = std::filesystem;

namespace plantlib {

namespace {

std::string _value_key(std::string_view node, std::string_view parameter) {
    std::string key;
    key.reserve(node.size() + parameter.size() + 1);
    key.append(node).push_back('\0');
    key.append(parameter);
    return key;
}

bool _text_field(const Record& r, const char* name) {
    auto it = r.find(name);
    return it != r.end() && it->is_string();
}

const std::string& _text(const Record& r, const char* name) { return r.at(name).get_ref<const std::string&>(); }

[[noreturn]] void _fail(const fs::path& fn, int err) {
    throw ChangeJournalFileError(fmt::format("cannot append to {}: {}", fn.string(), std::strerror(err)));
}

}  // namespace

Record change_record(double t, std::string_view mode, std::string_view station, std::string_view node,
                     std::string_view parameter, const Record& old_v, const Record& new_v,
                     std::string_view file) {
    Record r = Record::object();
    r["t"] = t;
    r["mode"] = std::string(mode);
    r["station"] = std::string(station);
    r["node"] = std::string(node);
    r["parameter"] = std::string(parameter);
    r["old"] = old_v;
    r["new"] = new_v;
    if (!file.empty()) r["file"] = std::string(file);
    return r;
}

std::string journal_file_name(const fs::path& fn) {
    std::error_code ec;
    fs::path real = fs::is_symlink(fn, ec) ? fs::canonical(fn, ec) : fn;
    if (ec) real = fn;
    fs::path full = fs::absolute(real, ec);
    if (ec) full = real;
    return full.lexically_normal().generic_string();
}

bool is_change_record(const Record& r) {
    if (!r.is_object()) return false;
    auto t = r.find("t");
    return t != r.end() && t->is_number() && _text_field(r, "mode") && _text_field(r, "station") &&
           _text_field(r, "node") && _text_field(r, "parameter");
}

std::string host_name() {
    std::string name = platform::host_name();
    return name.empty() ? std::string("localhost") : name;
}

double journal_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void append_changes(const fs::path& fn, const std::vector<Record>& records) {
    if (records.empty()) return;
    std::string lines;
    for (const Record& r : records) lines += jsons_line(r) + "\n";
    // A pipe or a device would take the records without keeping them, or hold the save until
    // someone reads it; a link could make a program run as root append to any file at all.
    // Text mode: the host's line end, as the record-stream writers write it.
    bool created = false;
    std::FILE* f = platform::open_regular_for_append(fn, created);
    if (!f && errno == ELOOP)
        throw ChangeJournalFileError(fmt::format("cannot append to {}: a link, not a file", fn.string()));
    if (!f && errno == EINVAL) throw ChangeJournalFileError(fmt::format("cannot append to {}: no file", fn.string()));
    if (!f) _fail(fn, errno);
    const bool existed = !created;
    // tevo and plantctl import append to the one journal, and a large append goes out in more
    // than one write: the lock keeps another's lines from landing inside it. It ends with the
    // close.
    if (!platform::lock_until_closed(f)) {
        int err = errno;
        std::fclose(f);
        _fail(fn, err);
    }
    // A power cut during an append may have left a line without its end; the new records must
    // not join it.
    if (std::fseek(f, -1, SEEK_END) == 0 && std::fgetc(f) != '\n') lines.insert(0, "\n");
    std::fseek(f, 0, SEEK_END);
    bool ok = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
    int err = errno;
    ok = ok && platform::flush_to_disk(f);
    if (!ok) err = errno;
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) _fail(fn, ok ? errno : err);
    // A new file is only there after a power cut once its folder entry is on the disk too.
    if (!existed) {
        try {
            platform::fsync_directory(fn.parent_path());
        } catch (const fs::filesystem_error& e) {
            throw ChangeJournalFileError(fmt::format("cannot append to {}: {}", fn.string(), e.what()));
        }
    }
}

namespace {

// The journal's records: what the tolerant reader hands on that has the journal's shape.
class JournalRecords : public RecordStream::Source {
public:
    JournalRecords(RecordStream in, std::string name) : in_(std::move(in)), name_(std::move(name)) {}
    std::optional<Record> next() override {
        while (std::optional<Record> r = in_.next()) {
            ++n_;
            if (is_change_record(*r)) return r;
            spdlog::warn("change journal {}: record {} passed over: not a change record", name_, n_);
        }
        return std::nullopt;
    }

private:
    RecordStream in_;
    std::string name_;
    std::size_t n_ = 0;
};

class FilteredChanges : public RecordStream::Source {
public:
    FilteredChanges(RecordStream in, ChangeFilter filter) : in_(std::move(in)), filter_(std::move(filter)) {}
    std::optional<Record> next() override {
        while (std::optional<Record> r = in_.next())
            if (filter_.matches(*r)) return r;
        return std::nullopt;
    }

private:
    RecordStream in_;
    ChangeFilter filter_;
};

}  // namespace

RecordStream read_change_journal(fs::path fn) {
    std::string name = fn.string();
    // The reason names the file and the line.
    auto on_damaged = [](std::size_t, const std::string& reason) {
        spdlog::warn("change journal: damaged line passed over: {}", reason);
    };
    return RecordStream(std::make_unique<JournalRecords>(read_jsons(std::move(fn), on_damaged), name));
}

bool ChangeFilter::matches(const Record& r) const {
    const double t = r.at("t").get<double>();
    if (since && t < *since) return false;
    if (till && t > *till) return false;
    if (node && _text(r, "node") != *node) return false;
    if (parameter && _text(r, "parameter") != *parameter) return false;
    if (file) {
        auto named = r.find("file");
        if (named != r.end() && named->is_string() && named->get_ref<const std::string&>() != *file) return false;
    }
    return true;
}

RecordStream filter_changes(RecordStream in, ChangeFilter filter) {
    return RecordStream(std::make_unique<FilteredChanges>(std::move(in), std::move(filter)));
}

std::vector<Record> newest_changes(RecordStream in, const ChangeFilter& filter, std::size_t limit) {
    std::deque<Record> kept;
    if (limit == 0) return {};
    while (std::optional<Record> r = in.next()) {
        if (!filter.matches(*r)) continue;
        if (kept.size() == limit) kept.pop_front();
        kept.push_back(std::move(*r));
    }
    return std::vector<Record>(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

namespace {

// The longest line the backward reader takes as a record: far more than a record of the
// longest value a plant file holds.
constexpr std::size_t LONGEST_LINE = std::size_t(1) << 20;

// One line of the journal as a record, when it is one.
std::optional<Record> _journal_line(std::string_view line) {
    const std::size_t first = line.find('{');
    const std::size_t last = line.rfind('}');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
    try {
        Record r = parse_json(line.substr(first, last - first + 1), "change journal line");
        if (is_change_record(r)) return r;
    } catch (const JsonError&) {
    }
    return std::nullopt;
}

}  // namespace

std::vector<Record> newest_changes_in(const fs::path& fn, const ChangeFilter& filter, std::size_t limit) {
    std::vector<Record> out;
    if (limit == 0) return out;
    std::error_code ec;
    const fs::file_status st = fs::status(fn, ec);
    if (!fs::exists(st)) return out;
    // A pipe would hold the answer until some program writes to it.
    if (fs::is_directory(st)) throw ChangeJournalFileError("cannot read " + fn.string() + ": a folder");
    if (!fs::is_regular_file(st)) throw ChangeJournalFileError("cannot read " + fn.string() + ": no file");
    std::FILE* f = std::fopen(fn.string().c_str(), "rb");
    if (!f) throw ChangeJournalFileError(fmt::format("cannot read {}: {}", fn.string(), std::strerror(errno)));
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    constexpr long BLOCK = 1 << 16;
    if (std::fseek(f, 0, SEEK_END) != 0) throw ChangeJournalFileError("cannot read " + fn.string());
    long pos = std::ftell(f);
    // What is left of the block before: the start of a line whose beginning lies further back.
    std::string tail;
    // The tail grew past LONGEST_LINE: the rest of that line is passed over up to its start.
    bool passing_over = false;
    std::vector<char> buf(BLOCK);
    auto take = [&](std::string_view line) {
        if (std::optional<Record> r = _journal_line(line); r && filter.matches(*r)) out.push_back(std::move(*r));
        return out.size() == limit;
    };
    while (pos > 0) {
        const long n = std::min(BLOCK, pos);
        pos -= n;
        if (std::fseek(f, pos, SEEK_SET) != 0 || std::fread(buf.data(), 1, static_cast<std::size_t>(n), f) !=
                                                     static_cast<std::size_t>(n))
            throw ChangeJournalFileError("cannot read " + fn.string());
        std::size_t keep = static_cast<std::size_t>(n);
        if (passing_over) {
            // Up to and with the line end before the long line; nothing when it starts further back.
            const std::string_view block(buf.data(), keep);
            const std::size_t lf = block.rfind('\n');
            if (lf == std::string_view::npos) continue;
            keep = lf + 1;
            passing_over = false;
        }
        tail.insert(0, buf.data(), keep);
        // Every line that now begins after a line end is whole.
        std::size_t end = tail.size();
        for (std::size_t lf = tail.rfind('\n', end == 0 ? 0 : end - 1); lf != std::string::npos && end > 0;
             lf = lf == 0 ? std::string::npos : tail.rfind('\n', lf - 1)) {
            if (take(std::string_view(tail).substr(lf + 1, end - lf - 1))) return out;
            end = lf;
        }
        tail.resize(end);
        // A line this long is no record (the tail would be copied once per block, and held
        // whole, for bytes a fault left without a line end).
        if (tail.size() > LONGEST_LINE) {
            tail.clear();
            passing_over = true;
        }
    }
    if (!tail.empty() && !passing_over) take(tail);
    return out;
}

void LastChanges::take(Record r) {
    std::string key = _value_key(_text(r, "node"), _text(r, "parameter"));
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = by_value_[std::move(key)];
    e.record = std::move(r);
    e.taken = ++taken_;
}

std::optional<Record> LastChanges::last(std::string_view node, std::string_view parameter) const {
    const std::string key = _value_key(node, parameter);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_value_.find(key);
    if (it == by_value_.end()) return std::nullopt;
    return it->second.record;
}

std::vector<Record> LastChanges::newest_first() const {
    std::vector<const Entry*> entries;
    std::vector<Record> out;
    std::lock_guard<std::mutex> lock(mutex_);
    entries.reserve(by_value_.size());
    for (const auto& [key, e] : by_value_) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) {
        const double ta = a->record.at("t").get<double>(), tb = b->record.at("t").get<double>();
        return ta != tb ? ta > tb : a->taken > b->taken;
    });
    out.reserve(entries.size());
    for (const Entry* e : entries) out.push_back(e->record);
    return out;
}

std::size_t LastChanges::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return by_value_.size();
}

std::size_t take_all(LastChanges& index, RecordStream journal) {
    std::size_t n = 0;
    while (std::optional<Record> r = journal.next()) {
        index.take(std::move(*r));
        ++n;
    }
    return n;
}

}  // namespace plantlib
