// What is wrong with a command line, in words a technician can act on: the parsers driven by a
// usage text (docopt) say only "Arguments did not match expected patterns".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plantlib {

// The first fault of args (the words after the program's name, or after a subcommand's name)
// against the options that the usage text names: "unknown option --sice; did you mean
// --since?", "--cap is ambiguous: --captions, --captions-json", "--since needs a value",
// "--morva takes no value", "--since given twice", "unexpected argument x" (when the usage takes
// no positional arguments). A long option may be shortened to a prefix that fits one option.
// nullopt when the options are in order (the fault then lies in the positional arguments).
std::optional<std::string> usage_fault(std::string_view usage, const std::vector<std::string>& args);

// The "Usage:" section of a usage text: that line and the indented lines after it.
std::string usage_section(std::string_view usage);

}  // namespace plantlib
