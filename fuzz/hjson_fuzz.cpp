// The Hjson reader on any bytes: a value or HjsonSyntaxError, never a crash or a deep recursion;
// what it read, the writer writes, and that reads back as the same value.
#include "fuzz_support.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    plantlib::Record v;
    try {
        v = plantlib::parse_hjson(fuzz_support::bytes(data, size), "fuzz");
    } catch (const plantlib::HjsonSyntaxError&) {
        return 0;
    }
    std::string text;
    try {
        text = plantlib::hjson_text(v);
    } catch (const plantlib::HjsonValueError&) {
        return 0;  // nesting past the bound, which the writer refuses
    }
    plantlib::Record back;
    try {
        back = plantlib::parse_hjson(text, "written");
    } catch (const plantlib::HjsonSyntaxError& e) {
        fuzz_support::finding(std::string("the writer's text does not read back: ") + e.what());
    }
    if (back != v) fuzz_support::finding("the value differs after a round trip");
    // The JSON reader meets the same texts from browsers and captions.json.
    try {
        plantlib::parse_json(fuzz_support::bytes(data, size), "fuzz");
    } catch (const plantlib::JsonError&) {
    }
    return 0;
}
