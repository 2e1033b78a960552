// The snapshot readers on any bytes, as a CSV and as a JSON snapshot: the import's reader and the
// comparison's reader take the file or refuse it with their own errors, and a file compared with
// itself shows no difference, whatever the order of its rows.
#include "fuzz_support.h"
#include "plantlib/plant/snapshot.h"
#include "plantlib/plant/snapshot_diff.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    const std::string_view text = fuzz_support::bytes(data, size);
    for (const char* name : {"snapshot.csv", "snapshot.json"}) {
        const std::string fn = fuzz_support::write_input(name, text).string();
        try {
            plantlib::SnapshotFile file = plantlib::read_snapshot(fn);
            for (const plantlib::SnapshotRow& row : file.rows)
                if (row.line == 0) fuzz_support::finding("a row without its line");
        } catch (const std::runtime_error&) {
        }
        try {
            plantlib::Record values = plantlib::read_parameter_values(fn);
            plantlib::Record diff = plantlib::diff_parameter_values(values, values);
            for (const char* part : {"added", "removed", "changed"})
                if (!diff.at(part).empty()) fuzz_support::finding(std::string("a file differs from itself: ") + part);
            (void)plantlib::diff_table(diff);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
