// tevo's change journal: the saves of all three modes journaled, and the index of last changes
// that the quick dialog and the start page show. Journaling never fails a save: a journal that
// cannot be written is an ERROR record, and the save stands.
#pragma once

#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/parameter_file.h"
#include "plantlib/text/record.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo {

using plantlib::Record;

// Start-up, before any other thread runs: the journal file, the mode name written into its
// records ("editor", "quick" or "web"), whether the mode shows last changes, and the plant's
// parameter file, which every record names and to whose records the last changes and the
// journal's readers here keep (records that name no file count for every file). With last
// changes shown, the index is read in one pass. A journal that is no file, or cannot be read,
// turns the display off with one WARNING; saves are journaled all the same (and fail with an
// ERROR each).
void open_journal(std::filesystem::path fn, std::string mode, bool show_last_changes,
                  const std::optional<std::filesystem::path>& parameter_fn = std::nullopt);

// Back to the state before open_journal (for tests): nothing is journaled.
void close_journal();

// The journal file that open_journal named; nullopt before.
std::optional<std::filesystem::path> journal_file();

// Called after every append that succeeded (the fleet's publisher looks at the journal then);
// it must return at once. nullptr: none.
void set_journal_grew_hook(std::function<void()> hook);

// The values one write of the parameter file changed, journaled with the host's name.
void journal_value_changes(const std::vector<plantlib::ValueChange>& changes);

// One value saved by a web client at station ("address:port").
void journal_web_change(const std::string& station, const std::string& node, const std::string& parameter,
                        const Record& old_v, const Record& new_v);

// The value's last change, when the display is on and the journal has one.
std::optional<Record> last_change(std::string_view node, std::string_view parameter);

// Whether last changes are shown at all.
bool last_changes_shown();

// Every value's last change, newest first, that the filter takes, at most limit of them.
std::vector<Record> last_changes(const plantlib::ChangeFilter& filter, std::size_t limit);

// The journal's own records that the filter takes, newest first, at most limit of them.
std::vector<Record> journal_records(const plantlib::ChangeFilter& filter, std::size_t limit);

// "changed 24.12. 06:40": when t was, on the plant's wall clock, with the plant's caption of
// the word "Changed" where the captions have one.
std::string changed_text(double t);

using plantlib::host_name;

// A web client's station as the journal writes it: "192.168.1.7:50312" for IPv4 (also when it
// came as an IPv4-mapped IPv6 address), "[fe80::1]:50312" for IPv6.
std::string station_of(const std::string& address, unsigned port);

}  // namespace tevo
