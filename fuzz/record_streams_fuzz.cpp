// The record-stream readers on any bytes: JSON lines and MessagePack, plain and as xz files.
// Each hands on records or fails with a StreamError, and ends.
#include "fuzz_support.h"
#include "plantlib/records/record_streams.h"

#include <sstream>

namespace {

void drain(plantlib::RecordStream stream) {
    try {
        while (std::optional<plantlib::Record> r = stream.next())
            if (!r->is_object()) fuzz_support::finding("a record that is not a map");
    } catch (const plantlib::StreamError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    const std::string text(fuzz_support::bytes(data, size));
    {
        std::istringstream in(text);
        drain(plantlib::read_jsons_raw(in, "fuzz"));
    }
    {
        std::istringstream in(text);
        drain(plantlib::read_msgpacks_raw(in, "fuzz"));
    }
    drain(plantlib::read_jsons(fuzz_support::write_input("records.jsons", text),
                               [](std::size_t, const std::string&) {}));
    const auto xz = fuzz_support::write_input("records.xz", text);
    drain(plantlib::read_jsons_xz(xz));
    drain(plantlib::read_msgpacks_xz(xz));
    return 0;
}
