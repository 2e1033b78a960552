// Killing writers at random moments, and telling a whole file from a torn one. The naive writer
// (truncate, then write in pieces) shows that the check sees tears: a crash test whose check
// never catches the naive writer proves nothing about the real one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

// How many rounds a stress test runs: `brief` in the test command, `full` when TEVO_STRESS is
// "full" (scripts/fuzz).
int stress_rounds(int brief, int full);
// The same for a duration.
std::chrono::milliseconds stress_time(std::chrono::milliseconds brief, std::chrono::milliseconds full);

// Rewrites fn in place again and again (truncate, then write in pieces of a few bytes) with the
// texts that `text(n)` gives for n = 1, 2, ..., in a child process killed (SIGKILL) after the
// given time. Returns the n of the last text that the child wrote whole.
long long naive_rewrites_killed_after(const std::filesystem::path& fn, const std::function<std::string(long long)>& text,
                                      std::chrono::microseconds kill_after);

}  // namespace testing_support
