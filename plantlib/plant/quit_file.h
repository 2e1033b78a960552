// A watcher for a "quit" file by which another program of the plant asks this one to stop: a
// thread looks for the file once an interval, removes it and then calls a callback, once per
// appearance. The callback runs on the watcher's thread, so it should only lower a flag that the
// program's own loop reads; it must tolerate being called more than once.
#pragma once

#include "plantlib/text/record.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace plantlib {

// start_checking on a running watcher, stop_checking on a stopped one.
struct QuitFileError : std::logic_error { using std::logic_error::logic_error; };

class QuitFile {
public:
    using Callback = std::function<void(const Record& args)>;
    using Interval = std::chrono::duration<double>;

    // fn is taken relative to the working directory unless absolute. No thread starts yet.
    explicit QuitFile(std::string fn);
    // A running watcher is stopped first, as by stop_checking.
    ~QuitFile();
    QuitFile(const QuitFile&) = delete;
    QuitFile& operator=(const QuitFile&) = delete;

    // Removes the file and returns true when fn names a regular file (or a link to one); false
    // otherwise. A directory of that name is neither counted nor removed, and a file that its
    // writer still holds open where that keeps it (Windows) counts as not there yet. Throws
    // std::filesystem::filesystem_error when the file cannot be removed for any other reason.
    bool check_and_delete();

    // Starts the watcher thread (named "quit_file"): it looks at once, then after every interval;
    // each time check_and_delete() returns true it calls callback(callback_args). A failure in
    // the thread (the file cannot be removed, the callback throws) is logged and ends the thread;
    // the watcher still counts as running until stop_checking.
    // Throws QuitFileError "quit file checking thread already running".
    void start_checking(Callback callback, Record callback_args = Record::array(),
                        Interval interval = std::chrono::seconds(1));
    void start_checking(std::function<void()> callback, Interval interval = std::chrono::seconds(1));

    // Wakes the thread (without waiting out its pause) and waits for it to end; afterwards the
    // watcher is as newly made and may be started again. Must not be called from the callback.
    // Throws QuitFileError "no quit file checking thread running".
    void stop_checking();

    bool is_checking() const { return thread_.joinable(); }
    const std::string& fn() const { return fn_; }

private:
    void _watch();

    std::string fn_;
    std::thread thread_;
    Callback callback_;
    Record callback_args_;
    Interval interval_{0};
    std::atomic<bool> run_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
};

}  // namespace plantlib
