// Follows the change journal as other programs append to it (a second tevo, plantctl import):
// each look at it answers the records appended since the last, read from where the file ended.
// A look costs one query of the file's identity while nothing was appended.
#pragma once

#include "plantlib/system/platform.h"
#include "plantlib/text/record.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plantlib {

class JournalTail {
public:
    // From the journal's end as it is now; a journal not there yet is followed from its start
    // once it appears.
    explicit JournalTail(std::filesystem::path fn);

    // The records appended since the last call, in file order; whole lines only (a line still
    // being written waits for its line end). A journal replaced by another file, or cut shorter,
    // is followed from its new start. Lines that hold no journal record are passed over. A file
    // that cannot be read answers nothing and is looked at again next time.
    std::vector<Record> take();

private:
    std::filesystem::path fn_;
    platform::FileIdentity seen_;
    std::uint64_t offset_ = 0;  // the bytes read, whole lines and the partial one alike
    std::string partial_;       // the start of a line whose end has not come yet
    bool overlong_ = false;     // the line being read is past any record's length: dropped
    bool behind_ = false;       // more was there than one look reads
};

}  // namespace plantlib
