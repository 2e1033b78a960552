// plantctl: the plant software's file formats and conversions in a technician's hands.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const USAGE = R"(plantctl: inspect, check and migrate plant files.

Usage:
  plantctl SUBCOMMAND [ARGS...]
  plantctl --help

Subcommands:
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::fputs(USAGE, stderr);
    return 2;
}
