#include "crash_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace testing_support {

static bool _full() {
    const char* s = std::getenv("TEVO_STRESS");
    return s && std::string_view(s) == "full";
}

int stress_rounds(int brief, int full) { return _full() ? full : brief; }

std::chrono::milliseconds stress_time(std::chrono::milliseconds brief, std::chrono::milliseconds full) {
    return _full() ? full : brief;
}

long long naive_rewrites_killed_after(const std::filesystem::path& fn, const std::function<std::string(long long)>& text,
                                      std::chrono::microseconds kill_after) {
    // The child reports each whole text through shared memory: it does nothing but system calls.
    auto* done = static_cast<std::atomic<long long>*>(
        ::mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (done == MAP_FAILED) throw std::runtime_error("mmap failed");
    new (done) std::atomic<long long>(0);
    std::vector<std::string> texts;
    for (long long n = 1; n <= 64; ++n) texts.push_back(text(n));
    const std::string path = fn.string();
    pid_t pid = ::fork();
    if (pid == 0) {
        for (long long n = 1;; ++n) {
            const std::string& t = texts[static_cast<std::size_t>((n - 1) % 64)];
            int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
            for (std::size_t at = 0; fd >= 0 && at < t.size(); at += 16)
                if (::write(fd, t.data() + at, std::min<std::size_t>(16, t.size() - at)) < 0) break;
            if (fd >= 0) ::close(fd);
            done->store((n - 1) % 64 + 1);
        }
    }
    // The kill is timed from the child's first whole text, not from the fork: on a busy machine
    // the child may not run at all within kill_after, and then nothing is torn that could be.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done->load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    std::this_thread::sleep_for(kill_after);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    long long last = done->load();
    ::munmap(done, sizeof(std::atomic<long long>));
    return last;
}

}  // namespace testing_support
