// Every thread of the program starts here, so that it carries a name and a failure escaping it
// is logged (CRITICAL "unhandled exception in thread " + name) and ends only that thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace plantlib {

std::thread start_thread(std::string name, std::function<void()> fn);

}  // namespace plantlib
