// Build-time entry of the version module: prints the Windows version resource of tevo.exe,
// stamped with the build time.
#include "app/version.h"

#include <chrono>
#include <cstdio>

int main() {
    using namespace std::chrono;
    long long now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    std::fputs(tevo::version_resource_text(now).c_str(), stdout);
    return 0;
}
