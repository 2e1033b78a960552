#include "plantlib/text/cp1250.h"
#include "plantlib/text/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace plantlib;
using testing::HasSubstr;

namespace {

constexpr unsigned char UNDEFINED[] = {0x81, 0x83, 0x88, 0x90, 0x98};

bool undefined(int b) {
    for (unsigned char u : UNDEFINED)
        if (u == b) return true;
    return false;
}

TEST(Cp1250, EveryDefinedByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (!undefined(b)) all += static_cast<char>(b);
    std::string text = cp1250_to_utf8(all);
    EXPECT_EQ(utf8_error_at(text), std::string_view::npos);
    EXPECT_EQ(utf8_to_cp1250(text), all);
}

TEST(Cp1250, MapsTheCzechAndSlovakLetters) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {
        {"\x8a\x8d\x8e\x9a\x9d\x9e", "ŠŤŽšťž"},
        {"\xc8\xcf\xcc\xd2\xd8\xd9\xe8\xef\xec\xf2\xf8\xf9", "ČĎĚŇŘŮčďěňřů"},
        {"\xbc\xbe\xc5\xe5\xc0\xe0\xf4", "ĽľĹĺŔŕô"},
        {"\x80\xa0\x84\x93\x96", "€\u00a0„“–"},
        {"plain ASCII\t\r\n", "plain ASCII\t\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cp1250_to_utf8(c.bytes), c.text);
        EXPECT_EQ(utf8_to_cp1250(c.text), c.bytes);
    }
}

TEST(Cp1250, UndefinedBytesFailAtTheirOffset) {
    for (unsigned char b : UNDEFINED) {
        SCOPED_TRACE(b);
        std::string bytes = std::string("ab\xe8") + static_cast<char>(b) + "c";
        try {
            cp1250_to_utf8(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const Cp1250DecodeError& e) {
            EXPECT_EQ(e.position, 3u);
            EXPECT_THAT(e.what(), HasSubstr("offset 3"));
        }
    }
}

TEST(Cp1250, TextOutsideTheCodePageOrNotUtf8FailsToEncode) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t position;
        const char* message;
    };
    const Case cases[] = {
        {"CJK", "ok \xe4\xb8\xad", 3, "U+4E2D"},
        {"n with tilde", "a\xc3\xb1", 1, "U+00F1"},
        {"emoji", "\xf0\x9f\x98\x80", 0, "U+1F600"},
        {"truncated", "ab\xc5", 2, "malformed UTF-8"},
        {"lone continuation", "\x80", 0, "malformed UTF-8"},
        {"overlong slash", "x\xc0\xaf", 1, "malformed UTF-8"},
        {"surrogate", "\xed\xa0\x80", 0, "malformed UTF-8"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 0, "malformed UTF-8"},
        {"bad continuation", "\xc5\x41", 0, "malformed UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            utf8_to_cp1250(c.text);
            ADD_FAILURE() << "encoded";
        } catch (const Cp1250EncodeError& e) {
            EXPECT_EQ(e.position, c.position);
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        bool malformed = std::string_view(c.message) == "malformed UTF-8";
        EXPECT_EQ(utf8_error_at(c.text), malformed ? c.position : std::string_view::npos);
    }
}

}  // namespace
