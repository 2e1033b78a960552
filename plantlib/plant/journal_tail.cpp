#include "plantlib/plant/journal_tail.h"

#include "plantlib/plant/change_journal.h"
#include "plantlib/text/json_text.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace plantlib {

// A line longer than this is no record of ours: dropped, not held in memory.
constexpr std::size_t LONGEST_LINE = std::size_t(1) << 20;
// Read at one look at most; the rest waits for the next one, so a journal that is replaced by a
// large file is taken in steps.
constexpr std::uint64_t STEP_LIMIT = std::uint64_t(8) << 20;

JournalTail::JournalTail(fs::path fn) : fn_(std::move(fn)), seen_(platform::file_identity(fn_.string())) {
    if (seen_.exists) offset_ = static_cast<std::uint64_t>(seen_.size);
}

static std::optional<Record> _record(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
    try {
        Record r = parse_json(line, "change journal line");
        if (is_change_record(r)) return r;
    } catch (const JsonError&) {
    }
    return std::nullopt;
}

std::vector<Record> JournalTail::take() {
    std::vector<Record> out;
    const platform::FileIdentity now = platform::file_identity(fn_.string());
    if (now == seen_ && !behind_) return out;
    const bool other_file = now.exists && (!seen_.exists || now.device != seen_.device || now.inode != seen_.inode);
    if (!now.exists || other_file || static_cast<std::uint64_t>(now.size) < offset_) {
        offset_ = 0;
        partial_.clear();
        overlong_ = false;
    }
    seen_ = now;
    if (!now.exists || static_cast<std::uint64_t>(now.size) == offset_) return out;
    std::ifstream in(fn_, std::ios::binary);
    if (!in) {
        seen_ = {};  // looked at again next time
        return out;
    }
    in.seekg(static_cast<std::streamoff>(offset_));
    const std::uint64_t left = static_cast<std::uint64_t>(now.size) - offset_;
    behind_ = left > STEP_LIMIT;
    std::string data(static_cast<std::size_t>(std::min(left, STEP_LIMIT)), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    offset_ += data.size();
    std::size_t begin = 0;
    for (std::size_t lf; (lf = data.find('\n', begin)) != std::string::npos; begin = lf + 1) {
        std::string_view piece(data.data() + begin, lf - begin);
        std::optional<Record> r;
        if (overlong_) {
            overlong_ = false;
        } else if (partial_.empty()) {
            r = _record(piece);
        } else {
            partial_.append(piece);
            r = _record(partial_);
            partial_.clear();
        }
        if (r) out.push_back(std::move(*r));
    }
    if (!overlong_) partial_.append(data, begin, std::string::npos);
    if (partial_.size() > LONGEST_LINE) {
        partial_.clear();
        overlong_ = true;  // dropped up to its line end
    }
    return out;
}

}  // namespace plantlib
