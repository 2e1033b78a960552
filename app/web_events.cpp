#include "app/web_events.h"

#include "app/web_routes.h"
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/journal_tail.h"
#include "plantlib/system/log.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/threads.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using plantlib::Record;

namespace tevo {

namespace {

// The follower looks at the journal when the system tells of a change to it, and at least this
// often where it tells of none: one query of the file's identity per look.
constexpr std::chrono::milliseconds FOLLOW_STEP{200};
// A comment line now and then: a page whose computer went away without closing the connection
// is noticed by the failed write.
constexpr std::chrono::seconds HEARTBEAT{15};
// Events held for one page at most; a page that takes none for so long has stopped reading.
constexpr std::size_t BACKLOG_LIMIT = 1000;
// The first text: how soon a page reconnects once the stream ends.
constexpr std::string_view STREAM_START = "retry: 3000\n\n";

struct Listener {
    plantlib::ChangeFilter filter;  // the plant's parameter file's records
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> events;
    bool dropped = false;  // fell behind: the stream ends
};

// The pages listening and the one follower of the journal. Never destroyed: connection
// threads may still listen while the process ends.
class Feed {
public:
    void join(const std::shared_ptr<Listener>& l, const fs::path& journal_fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.push_back(l);
        // Read from the end as it is now, before the page learns that it listens: nothing
        // appended after that is missed.
        if (!tail_ || journal_fn != journal_fn_) {
            tail_ = std::make_shared<plantlib::JournalTail>(journal_fn);
            journal_fn_ = journal_fn;
        }
        if (following_) return;
        following_ = true;
        try {
            plantlib::start_thread("journal follower", [this] { follow(); }).detach();
        } catch (...) {
            following_ = false;
            throw;
        }
    }

    void leave(const Listener* l) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(listeners_, [l](const std::weak_ptr<Listener>& w) {
            auto s = w.lock();
            return !s || s.get() == l;
        });
    }

private:
    // Runs while any page listens; the next page to come starts it again, from the journal's
    // end as it is then.
    void follow() {
        std::unique_ptr<plantlib::platform::FileChangeNotice> notice;
        fs::path noticed;
        for (;;) {
            std::vector<std::shared_ptr<Listener>> now;
            std::shared_ptr<plantlib::JournalTail> tail;
            fs::path journal_fn;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                std::erase_if(listeners_, [](const std::weak_ptr<Listener>& w) { return w.expired(); });
                if (listeners_.empty()) {
                    following_ = false;
                    tail_.reset();
                    return;
                }
                tail = tail_;
                journal_fn = journal_fn_;
                for (const auto& w : listeners_)
                    if (auto s = w.lock()) now.push_back(std::move(s));
            }
            std::vector<Record> records;
            try {
                records = tail->take();
            } catch (...) {
                plantlib::log_current_exception(spdlog::level::warn, "cannot follow the change journal");
            }
            for (const Record& r : records) send(now, r);
            now.clear();
            // A change the notice missed (made after it, or one it cannot tell of) waits for the
            // next look at most: the file itself is what counts.
            if (!notice || noticed != journal_fn) {
                notice = std::make_unique<plantlib::platform::FileChangeNotice>(journal_fn);
                noticed = journal_fn;
            }
            notice->wait(FOLLOW_STEP);
        }
    }

    static void send(const std::vector<std::shared_ptr<Listener>>& listeners, const Record& r) {
        std::string line;
        for (const auto& l : listeners) {
            if (!l->filter.matches(r)) continue;
            if (line.empty()) line = make_sse_data_line(r);
            std::lock_guard<std::mutex> lock(l->mutex);
            if (l->events.size() >= BACKLOG_LIMIT) {
                l->dropped = true;
                l->events.clear();
            } else {
                l->events.push_back(line);
            }
            l->wake.notify_one();
        }
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<Listener>> listeners_;
    std::shared_ptr<plantlib::JournalTail> tail_;  // null while no page listens
    fs::path journal_fn_;
    bool following_ = false;
};

Feed& _feed() {
    static Feed* feed = new Feed;
    return *feed;
}

// One page's stream: what it has not been sent yet, or a heartbeat when nothing came for long.
struct Subscription {
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::chrono::steady_clock::time_point last_sent = std::chrono::steady_clock::now();
    bool started = false;
    ~Subscription() { _feed().leave(listener.get()); }

    std::optional<std::string> next(std::chrono::milliseconds wait) {
        if (!started) {
            started = true;
            return std::string(STREAM_START);
        }
        std::unique_lock<std::mutex> lock(listener->mutex);
        listener->wake.wait_for(lock, wait, [&] { return !listener->events.empty() || listener->dropped; });
        if (listener->dropped) return std::nullopt;
        std::string out;
        for (const std::string& e : listener->events) out += e;
        listener->events.clear();
        const auto now = std::chrono::steady_clock::now();
        if (!out.empty())
            last_sent = now;
        else if (now - last_sent >= HEARTBEAT) {
            last_sent = now;
            out = ":\n\n";
        }
        return out;
    }
};

}  // namespace

bool is_record_of(const Record& record, const fs::path& params_fn) {
    plantlib::ChangeFilter filter;
    filter.file = plantlib::journal_file_name(params_fn);
    return filter.matches(record);
}

plantlib::HttpResponse events_response(const fs::path& journal_fn, const fs::path& params_fn) {
    auto subscription = std::make_shared<Subscription>();
    subscription->listener->filter.file = plantlib::journal_file_name(params_fn);
    _feed().join(subscription->listener, journal_fn);
    plantlib::HttpResponse res;
    res.headers.add("Content-Type", "text/event-stream; charset=utf-8");
    res.headers.add("Cache-Control", "no-cache");
    res.body = plantlib::HttpEventStream{
        [subscription](std::chrono::milliseconds wait) { return subscription->next(wait); }};
    return res;
}

}  // namespace tevo
