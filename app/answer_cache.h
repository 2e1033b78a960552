// The web mode's answers kept between requests: each is built once, and its gzip form made once,
// and served until one of the files it was built from changes.
//
// An answer is never older than its source files were when its request came: a file that
// another program replaces or rewrites, a save, or an edit by hand shows on the very next
// request, as reading the files anew would show it. Two ways to know:
// - Where the system gives change notices (platform::ChangeWatch), each answer's files are
//   watched from before its build reads them, and a request costs one look at the notices
//   (one system call), however many files the answer has: any notice since the build, and the
//   answer is built anew.
// - Elsewhere every request looks at each source file (one stat: device, inode, size,
//   modification and change times, or its absence), and an answer is served only while all of
//   them are what they were when it was built. A file changed again within the file system's
//   time granularity could keep its identity: an answer whose sources changed less than
//   SETTLE_TIME before they were looked at is never served again, only rebuilt, until the files
//   have been quiet that long.
//
// Safe for any number of threads: two requests that miss the same answer build it once.
#pragma once

#include "plantlib/http/http_server.h"
#include "plantlib/system/platform.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tevo {

// What one stat tells of a file; two identities differ when the file was written, replaced,
// removed or created in between (past the settle time).
using plantlib::platform::FileIdentity;

// The identity of the file the path names now (a link is followed); a path that names nothing
// has the identity of absence.
FileIdentity file_identity(const std::string& fn);

// The longest time a change may leave a file's identity as it was: a coarse kernel clock and
// file systems that keep whole seconds.
inline constexpr std::chrono::milliseconds SETTLE_TIME{2000};

// One answer's body and its gzip form, made by the first request that accepts gzip.
class CachedAnswer {
public:
    explicit CachedAnswer(std::string body) : body_(std::make_shared<const std::string>(std::move(body))) {}
    const std::shared_ptr<const std::string>& body() const { return body_; }
    // Null where the server would not compress the body: under 1024 bytes.
    std::shared_ptr<const std::string> gzip() const;

private:
    std::shared_ptr<const std::string> body_;
    mutable std::once_flag gzip_once_;
    mutable std::shared_ptr<const std::string> gzip_;
};

class AnswerCache {
public:
    using Build = std::function<std::string()>;
    // The wall-clock time in nanoseconds since 1970, the clock of the files' times.
    using Clock = std::function<std::int64_t()>;

    // now: the clock the settle time is measured with (tests set it; the system's by default).
    // notices: whether to use the system's change notices where it gives them.
    explicit AnswerCache(Clock now = {}, bool notices = true);

    // The answer named key, built from the files sources (and from nothing else that changes
    // while serving). Builds it anew when one of the files is no longer what it was, after
    // invalidate(), or the first time. A failing build throws to the caller and keeps nothing.
    std::shared_ptr<const CachedAnswer> get(const std::string& key, const std::vector<std::string>& sources,
                                            const Build& build);

    // Every answer is built anew on its next request (a save, or start-up state replaced).
    void invalidate();

    // How many builds have begun, failed ones included (for tests and benchmarks).
    std::uint64_t builds() const { return builds_; }

    // At most this many answers are kept; past it the cache starts empty again, so that
    // requests for ever new node keys cannot fill the memory.
    static constexpr std::size_t MAX_ANSWERS = 1024;

private:
    struct Built {
        std::vector<std::string> source_names;
        std::shared_ptr<plantlib::platform::ChangeWatch> watch;  // null: looked at by identities
        std::uint64_t notices = 0;  // the watch's count before the build read the files
        std::vector<FileIdentity> sources;
        std::uint64_t generation = 0;
        bool settled = false;  // the sources were quiet for SETTLE_TIME when looked at
        std::uint64_t reading = 0;  // its place among the looks of looks_: it read the files after it
        std::shared_ptr<const CachedAnswer> answer;
    };
    struct Slot {
        std::mutex build_mutex;  // one build of an answer at a time
        std::shared_ptr<const Built> built;  // under AnswerCache::mutex_
    };

    std::shared_ptr<const Built> current(const Slot& slot) const;
    // Whether b may be served to a request that came now; ids are the files' identities, looked
    // at once, when there is no watch.
    bool fresh(const std::shared_ptr<const Built>& b, const std::vector<std::string>& names,
               std::optional<std::vector<FileIdentity>>& ids) const;
    static std::vector<FileIdentity> identities(const std::vector<std::string>& names);
    // The watch of these files, shared by their answers; null where the system gives no notices.
    std::shared_ptr<plantlib::platform::ChangeWatch> watch(const std::vector<std::string>& sources);
    static constexpr std::size_t MAX_WATCHES = 16;

    Clock now_;
    bool notices_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
    std::mutex watches_mutex_;
    std::map<std::vector<std::string>, std::shared_ptr<plantlib::platform::ChangeWatch>> watches_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> builds_{0};
    std::atomic<std::uint64_t> looks_{0};  // counts, in order, requests coming and builds beginning to read
};

// A 200 answer of the content type with the cached body of cache.get(key, sources, build), which
// the server sends as it would send the built text; with the gzip form when the request may take
// it.
plantlib::HttpResponse cached_response(AnswerCache& cache, const plantlib::HttpRequest& req, const std::string& key,
                                       const std::vector<std::string>& sources, std::string content_type,
                                       const AnswerCache::Build& build);

}  // namespace tevo
