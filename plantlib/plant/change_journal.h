// The change journal: who changed which value, when, from what to what. One JSON line (the
// record-stream form) per value that a save actually changed, appended once the save's file is
// safely in place:
//
//   {"t": 1766555400.25, "mode": "quick", "station": "plant-pc", "node": "AggregateSilo1",
//    "parameter": "Humidity_Theoretical", "old": 4.5, "new": 5.0}
//
// "t" is seconds since 1970 UTC (real); "mode" "editor", "quick", "web" or "import" (plantctl
// import); "station" the host name (desktop, plantctl) or the web client's "address:port"; "old"
// and "new" the values as stored, null where absent; "file" the absolute path of the parameter
// file changed (journal_file_name), since one journal serves every plant copy on a computer. A
// record without "file" (written before records named their file) counts for every file. The control system never reads the
// journal: a journal that cannot be written never fails a save, and one whose last line a power
// cut left half written is read with that line passed over.
#pragma once

#include "plantlib/records/record_streams.h"
#include "plantlib/text/record.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plantlib {

inline constexpr std::string_view CHANGE_JOURNAL_FN = "/kelda/log/tevo-changes.jsons";

struct ChangeJournalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The journal cannot be opened, written or synced: "cannot append to <file>: <reason>".
struct ChangeJournalFileError : ChangeJournalError {
    using ChangeJournalError::ChangeJournalError;
};

// One journal record, with its fields in the journal's order; "file" only when file is given.
Record change_record(double t, std::string_view mode, std::string_view station, std::string_view node,
                     std::string_view parameter, const Record& old_v, const Record& new_v,
                     std::string_view file = {});

// A parameter file's name as the journal's "file" holds it: absolute, a link followed, in
// forward slashes, so every name of one file gives the same text.
std::string journal_file_name(const std::filesystem::path& fn);

// Whether r has the journal's shape: a map with a numeric "t" and texts in "mode", "station",
// "node" and "parameter".
bool is_change_record(const Record& r);

// The computer's host name, the station of the desktop modes and of plantctl; "localhost" when
// the system gives none.
std::string host_name();

// Now, in seconds since 1970 UTC, with the clock's fraction.
double journal_now();

// Appends the records as lines in one write, then flushes and syncs the file (and, for a file
// it created, its folder), so they survive a power cut once this returns. A last line left
// without its line end (a cut-off append) is closed first, so the new records stand on lines
// of their own. Nothing to write, nothing done. Throws ChangeJournalFileError (also for a path
// that is there but no file: a folder, a pipe, a device), StreamRecordError
// and JsonValueError for a record the writer cannot represent (then nothing is written).
void append_changes(const std::filesystem::path& fn, const std::vector<Record>& records);

// The journal's records in file order, read lazily. A line that is damaged or cut off, or a
// record without the journal's shape, is passed over with a WARNING naming the file and the
// line; the records after it are read. Throws (from next()) StreamFileError when the file
// cannot be opened or read.
RecordStream read_change_journal(std::filesystem::path fn);

// Which records a reader of the journal wants; every bound is inclusive, an absent one takes
// everything on its side. The journal is in the order of its appends, which a clock set back
// may take out of time order, so a filter looks at every record.
struct ChangeFilter {
    std::optional<double> since;
    std::optional<double> till;
    std::optional<std::string> node;
    std::optional<std::string> parameter;
    // journal_file_name of a parameter file: its records and those that name no file.
    std::optional<std::string> file;
    bool matches(const Record& r) const;
};

// The records of a journal stream that the filter takes.
RecordStream filter_changes(RecordStream in, ChangeFilter filter);

// The last limit records of a journal stream that the filter takes, newest (latest appended)
// first, in one pass holding at most limit records.
std::vector<Record> newest_changes(RecordStream in, const ChangeFilter& filter, std::size_t limit);

// The same from the journal file, read backwards from its end, so that the newest records cost
// only what they are: reading stops once limit records are found. Damaged lines, and lines
// longer than a MiB, are passed over (start-up's forward pass reports them). A missing file has
// no records. Throws ChangeJournalFileError when the file cannot be read or is no file (a
// folder, a pipe).
std::vector<Record> newest_changes_in(const std::filesystem::path& fn, const ChangeFilter& filter, std::size_t limit);

// The last change of every value: for each node and parameter the record appended last. Safe
// for any number of threads.
class LastChanges {
public:
    // r replaces the record of its value (r must have the journal's shape).
    void take(Record r);
    // The last record of the value; nullopt when the journal has none.
    std::optional<Record> last(std::string_view node, std::string_view parameter) const;
    // Every value's last record, newest first (by "t", then by the order they were taken).
    std::vector<Record> newest_first() const;
    std::size_t size() const;

private:
    struct Entry {
        Record record;
        std::size_t taken = 0;  // the order of takes, for records of the same time
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> by_value_;  // node + '\0' + parameter
    std::size_t taken_ = 0;
};

// Fills the index from a journal stream in one pass; answers the number of records read.
std::size_t take_all(LastChanges& index, RecordStream journal);

}  // namespace plantlib
