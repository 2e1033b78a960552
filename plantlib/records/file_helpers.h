// Helpers for looking files up and copying them safely (a whole file read as text is
// plantlib/text/text_file.h).
#pragma once

#include "plantlib/text/record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace plantlib {

// The first path, in order, that names an existing regular file (a link to one counts, a
// directory does not); nullopt when none does. Relative paths are taken from the working
// directory; readability is not tested.
std::optional<std::string> try_file(const std::vector<std::string>& paths);

// As try_file, for directories.
std::optional<std::string> try_dir(const std::vector<std::string>& paths);

// The matches of the first pattern, in order, that matches anything; nullopt when none does.
// Shell wildcards "*", "?" and bracket sets ("[a-c]", "[!x]") within one path component; a name
// beginning with "." is matched only by a component that begins with "." too. Matches are files
// and folders alike, in the order the file system lists them (not sorted), spelled as the
// pattern's own folders plus the names found. A folder that cannot be listed matches nothing.
std::optional<std::vector<std::string>> try_file_glob(const std::vector<std::string>& patterns);

// Whether name matches one path component of a pattern, with the hidden-name rule above.
bool glob_component_match(std::string_view pattern, std::string_view name);

// Copies src's content and permission bits over dst so that a reader of dst sees the old file or
// the new one, never a part: the copy goes to dst with its last character replaced by "_"
// (placemnt.ini -> placemnt.in_), is flushed to the disk and renamed over dst. A dst ending in
// "_" is its own temporary name and is written in place. A dst that is a link has the file it
// points to replaced. Throws std::filesystem::filesystem_error; the temporary file is then gone.
void copy_safe(const std::filesystem::path& src, const std::filesystem::path& dst);

// The regular files directly in dir (hidden ones too, no recursion), name -> the time that
// files_with_age holds for the name, or t for a name it does not hold. Passing the last result
// back with the current time gives the time each file was first seen; gone names drop out.
// The order is the file system's. Throws std::filesystem::filesystem_error when dir cannot be
// listed.
Record find_files_with_age(const std::filesystem::path& dir, double t, const Record& files_with_age = nullptr);
inline Record find_files_with_t(const std::filesystem::path& dir, double t, const Record& files_with_t = nullptr) {
    return find_files_with_age(dir, t, files_with_t);
}

}  // namespace plantlib
