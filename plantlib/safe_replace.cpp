#include "plantlib/safe_replace.h"

#include "plantlib/platform.h"

#include <system_error>

namespace fs = std::filesystem;

namespace plantlib {

void fsync_file(const fs::path& p) { platform::fsync_file(p); }

void atomic_rename(const fs::path& from, const fs::path& to) { platform::replace_file(from, to); }

static void _write_all(const fs::path& p, std::string_view bytes) {
    platform::write_file(p, bytes, platform::CreateMode::truncate);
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
    try {
        _write_all(sibling, bytes);
        take_over_access(target, sibling);
        atomic_rename(sibling, target);
    } catch (...) {
        std::error_code ignored;
        if (sibling != target) fs::remove(sibling, ignored);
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
