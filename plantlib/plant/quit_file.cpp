#include "plantlib/plant/quit_file.h"

#include "plantlib/system/platform.h"
#include "plantlib/system/threads.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace plantlib {

QuitFile::QuitFile(std::string fn) : fn_(std::move(fn)) {}

QuitFile::~QuitFile() {
    if (is_checking()) stop_checking();
}

bool QuitFile::check_and_delete() {
    if (!fs::is_regular_file(fs::path(fn_))) return false;
    // Another program may remove it between the look and the removal: it was seen, so it counts.
    // Its writer may still hold it open, which keeps it on Windows: not there yet, then, and
    // looked at again next time.
    return platform::remove_file_unless_in_use(fs::path(fn_));
}

void QuitFile::start_checking(Callback callback, Record callback_args, Interval interval) {
    if (is_checking()) throw QuitFileError("quit file checking thread already running");
    callback_ = std::move(callback);
    callback_args_ = std::move(callback_args);
    interval_ = interval;
    run_ = true;
    thread_ = start_thread("quit_file", [this] { _watch(); });
}

void QuitFile::start_checking(std::function<void()> callback, Interval interval) {
    start_checking([callback = std::move(callback)](const Record&) { callback(); }, Record::array(), interval);
}

void QuitFile::stop_checking() {
    if (!is_checking()) throw QuitFileError("no quit file checking thread running");
    if (thread_.get_id() == std::this_thread::get_id())
        throw QuitFileError("stop_checking called from the quit file checking thread");
    {
        // Lowered under the lock, so the watcher cannot miss the wake-up between its look at the
        // flag and its wait.
        std::lock_guard<std::mutex> lock(wake_mutex_);
        run_ = false;
    }
    wake_.notify_all();
    thread_.join();
    thread_ = std::thread();
    callback_ = nullptr;
    callback_args_ = Record();
    interval_ = Interval(0);
}

void QuitFile::_watch() {
    while (run_) {
        if (check_and_delete()) callback_(callback_args_);
        std::unique_lock<std::mutex> lock(wake_mutex_);
        wake_.wait_for(lock, interval_, [this] { return !run_; });
    }
}

}  // namespace plantlib
