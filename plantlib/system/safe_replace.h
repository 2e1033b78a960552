// Replacing a file so that its readers see the old content or the new, never a part of each,
// and the new content survives a power cut once the call returns: write a sibling, flush and
// fsync it, rename it over the target, fsync the directory.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>

namespace plantlib {

// Writes bytes into the sibling `sibling`, gives it the access rights, owner and group of the
// target when there is one, and moves it over target (over the file a link points to, when
// target is a link). The sibling is always created anew and exclusively, never through a link:
// a stale one of any kind (file, link, folder) loses its name first, and what a link points to
// is never touched.
// Throws std::filesystem::filesystem_error on any failure; the target is then untouched
// and the sibling removed.
void safe_replace(const std::filesystem::path& target, const std::filesystem::path& sibling,
                  std::string_view bytes);

// The same with the default sibling name: the target's name with ".tmp" appended.
void safe_replace(const std::filesystem::path& target, std::string_view bytes);

// The file a replacement must go to: the file a link points to (throws filesystem_error for a
// dangling link), or the path itself.
std::filesystem::path replacement_target(const std::filesystem::path& p);

// Gives new_file the access rights, owner and group of old_file, where the system allows it.
// Nothing when old_file does not exist. Throws filesystem_error.
void take_over_access(const std::filesystem::path& old_file, const std::filesystem::path& new_file);

// Flushes a written file to the disk. Throws filesystem_error.
void fsync_file(const std::filesystem::path& p);

// Moves from over to in one step, replacing to, then makes the rename durable.
// Throws filesystem_error.
void atomic_rename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace plantlib
