#include "app/answer_cache.h"

#include "plantlib/http/http_server.h"
#include "plantlib/system/platform.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tevo {

// Only a body the server would compress gets its gzip form.
constexpr std::size_t GZIP_MIN_SIZE = 1024;

static std::int64_t _system_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FileIdentity file_identity(const std::string& fn) { return plantlib::platform::file_identity(fn); }

AnswerCache::AnswerCache(Clock now, bool notices) : now_(now ? std::move(now) : Clock(_system_now_ns)), notices_(notices) {}

std::shared_ptr<const AnswerCache::Built> AnswerCache::current(const Slot& slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot.built;
}

std::vector<FileIdentity> AnswerCache::identities(const std::vector<std::string>& names) {
    std::vector<FileIdentity> ids;
    ids.reserve(names.size());
    for (const std::string& fn : names) ids.push_back(file_identity(fn));
    return ids;
}

bool AnswerCache::fresh(const std::shared_ptr<const Built>& b, const std::vector<std::string>& names,
                        std::optional<std::vector<FileIdentity>>& ids) const {
    if (!b || b->generation != generation_.load() || b->source_names != names) return false;
    // The look at the notices comes after the request did: a change before it is counted.
    if (b->watch) return b->watch->watching() && b->watch->changes() == b->notices;
    if (!ids) ids = identities(names);
    return b->settled && b->sources == *ids;
}

// Answers of the same files share one watch (every node dialog, say): each is a descriptor of
// the system's, of which a process has few.
std::shared_ptr<plantlib::platform::ChangeWatch> AnswerCache::watch(const std::vector<std::string>& sources) {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    auto it = watches_.find(sources);
    if (it != watches_.end() && it->second->watching()) return it->second;
    if (watches_.size() >= MAX_WATCHES) watches_.clear();
    auto w = std::make_shared<plantlib::platform::ChangeWatch>(sources);
    if (!w->watching()) {
        watches_.erase(sources);
        return nullptr;
    }
    watches_[sources] = w;
    return w;
}

std::shared_ptr<const CachedAnswer> AnswerCache::get(const std::string& key, const std::vector<std::string>& sources,
                                                     const Build& build) {
    // The time is taken before the files are looked at: a change after the look is newer.
    const std::int64_t looked_at = now_();
    const std::uint64_t look = ++looks_;
    std::optional<std::vector<FileIdentity>> ids;  // looked at once, where there is no watch

    std::shared_ptr<Slot> slot;
    std::shared_ptr<const Built> b;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = slots_.find(key);
        if (it == slots_.end()) {
            if (slots_.size() >= MAX_ANSWERS) slots_.clear();
            it = slots_.emplace(key, std::make_shared<Slot>()).first;
        }
        slot = it->second;
        b = slot->built;
    }
    if (fresh(b, sources, ids)) return b->answer;

    std::lock_guard<std::mutex> building(slot->build_mutex);
    // Another request may have built it while this one waited. Even from files that have not
    // settled, a build that began to read them after this request came, with no invalidation
    // since, read what this one would read itself. Without this, requests queued behind a build
    // of unsettled files would each build again, one after the other.
    b = current(*slot);
    if (fresh(b, sources, ids) || (b && !b->watch && ids && b->reading > look && b->generation == generation_.load() &&
                                   b->sources == *ids && b->source_names == sources))
        return b->answer;

    auto built = std::make_shared<Built>();
    built->generation = generation_.load();
    built->reading = ++looks_;
    built->source_names = sources;
    // The watch begins before the files are read, so every change after the read is noticed.
    if (notices_) built->watch = watch(sources);
    if (built->watch) {
        built->notices = built->watch->changes();
    } else if (!ids) {
        ids = identities(sources);
    }
    // The files are read after they were looked at, so the answer is at least as new as the
    // identities it is kept under: a change in between shows as a difference next time.
    ++builds_;
    auto answer = std::make_shared<const CachedAnswer>(build());
    // Building freed far more than it kept, into this connection thread's arena, where it
    // would stay resident for as long as the process runs.
    plantlib::platform::release_free_memory();
    if (!built->watch) {
        const std::int64_t settle_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SETTLE_TIME).count();
        built->settled = std::all_of(ids->begin(), ids->end(), [&](const FileIdentity& id) {
            return !id.exists || (id.ctime_ns < looked_at - settle_ns && id.mtime_ns < looked_at - settle_ns);
        });
        built->sources = std::move(*ids);
    }
    built->answer = answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->built = std::move(built);
    }
    return answer;
}

void AnswerCache::invalidate() { ++generation_; }

std::shared_ptr<const std::string> CachedAnswer::gzip() const {
    std::call_once(gzip_once_, [&] {
        if (body_->size() >= GZIP_MIN_SIZE)
            gzip_ = std::make_shared<const std::string>(plantlib::gzip_text(*body_));
    });
    return gzip_;
}

// The server's own test comes later and decides; this one only spares compressing for clients
// that never take it.
static bool _may_take_gzip(const plantlib::HttpRequest& req) {
    if (req.method == "HEAD") return false;
    for (const auto& [name, value] : req.headers)
        if (name.size() == 15 && std::equal(name.begin(), name.end(), "accept-encoding", [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
            }) && value.find("gzip") != std::string::npos)
            return true;
    return false;
}

plantlib::HttpResponse cached_response(AnswerCache& cache, const plantlib::HttpRequest& req, const std::string& key,
                                       const std::vector<std::string>& sources, std::string content_type,
                                       const AnswerCache::Build& build) {
    std::shared_ptr<const CachedAnswer> answer = cache.get(key, sources, build);
    return plantlib::make_response(200, std::move(content_type),
                                   plantlib::HttpSharedBody{answer->body(), _may_take_gzip(req) ? answer->gzip() : nullptr});
}

}  // namespace tevo
