#include "plantlib/system/safe_replace.h"

#include "plantlib/system/platform.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace plantlib {

[[noreturn]] static void _fail(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

void fsync_file(const fs::path& p) { platform::fsync_file(p); }

void atomic_rename(const fs::path& from, const fs::path& to) { platform::replace_file(from, to); }

// Creates the sibling anew, never through a link and never into a file someone else opened: a
// name that exists already is a sibling an earlier run left, of any kind (a file, a link
// anywhere, a folder, a socket), removed, and the creation tried again.
static platform::NewFile _create_sibling(const fs::path& sibling) {
    for (int attempt = 0;; ++attempt) {
        try {
            return platform::NewFile(sibling, platform::CreateMode::exclusive);
        } catch (const fs::filesystem_error&) {
            std::error_code ec;
            if (attempt == 3 || !fs::exists(fs::symlink_status(sibling, ec))) throw;
        }
        platform::remove_name(sibling);
    }
}

// created turns true once the sibling is ours, so a failure after it removes what was made.
static void _write_all(const fs::path& target, const fs::path& p, std::string_view bytes, bool& created) {
    platform::NewFile f = _create_sibling(p);
    created = true;
    // The target's access rights, owner and group go to the sibling through its handle, so
    // nothing that appears at the sibling's name meanwhile is changed in its place.
    f.copy_access_from(target);
    f.write(bytes);
    f.sync_and_close();
}

fs::path replacement_target(const fs::path& p) {
    // A rename over a link would put a file where the link was and leave the real file as it was.
    return fs::is_symlink(p) ? fs::canonical(p) : p;
}

void take_over_access(const fs::path& old_file, const fs::path& new_file) {
    platform::copy_access(old_file, new_file);
}

void safe_replace(const fs::path& target_fn, const fs::path& sibling, std::string_view bytes) {
    const fs::path target = replacement_target(target_fn);
    if (sibling == target) _fail("cannot replace a file by itself", target, EINVAL);
    // tevo's saves and plantctl's import may replace the same file at the same moment through
    // the same sibling name: without the lock one would take the other's half-written sibling
    // for a stale one and remove it, or rename it over the target. With it, a sibling found is
    // always one that a dead writer left.
    platform::FolderLock writers(target.parent_path());
    bool created = false;
    try {
        _write_all(target, sibling, bytes, created);
        atomic_rename(sibling, target);
    } catch (...) {
        // Only a sibling this call made is removed: after a failed creation the name is not ours.
        std::error_code ignored;
        if (created) fs::remove(sibling, ignored);
        throw;
    }
}

void safe_replace(const fs::path& target, std::string_view bytes) {
    fs::path real = replacement_target(target);
    fs::path sibling = real;
    sibling += ".tmp";
    safe_replace(real, sibling, bytes);
}

}  // namespace plantlib
