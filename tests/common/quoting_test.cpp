#include "common/quoting.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/quoted_text.h"

namespace corvane {
namespace {

// No byte a terminal acts on, and no line break.
bool PrintsAsText(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

TEST(Quoting, NamesAsTheyArePrinted) {
    struct Case {
        std::string text;
        std::string quoted;
        std::string ifNeeded;
    };
    const std::vector<Case> cases = {
        {"plain.txt", "\"plain.txt\"", "plain.txt"},
        {"a b.txt", "\"a b.txt\"", "a b.txt"},
        {"", "\"\"", ""},
        {"x\x1B]0;PWNED\x07\x1B[31mred.txt", "\"x\\x1B]0;PWNED\\x07\\x1B[31mred.txt\"",
         "\"x\\x1B]0;PWNED\\x07\\x1B[31mred.txt\""},
        {"two\nlines", "\"two\\x0Alines\"", "\"two\\x0Alines\""},
        {"cr\rtab\t", "\"cr\\x0Dtab\\x09\"", "\"cr\\x0Dtab\\x09\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\"", "\"back\\\\slash\""},
        {"\\x41", "\"\\\\x41\"", "\"\\\\x41\""},  // a name that looks escaped stays apart from one that is
        {"del\x7F", "\"del\\x7F\"", "\"del\\x7F\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\"", "caf\xC3\xA9"},  // UTF-8 prints as itself
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xE6\x97\xA5\xF0\x9F\x98\x80\"", "\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"caf\xE9", "\"caf\\xE9\"", "\"caf\\xE9\""},             // not UTF-8
        {"c1\xC2\x85", "\"c1\\xC2\\x85\"", "\"c1\\xC2\\x85\""},  // NEL, a C1 control
        {"\xC2\x9B"
         "31m",
         "\"\\xC2\\x9B31m\"", "\"\\xC2\\x9B31m\""},                                    // CSI
        {"\xC0\xAF", "\"\\xC0\\xAF\"", "\"\\xC0\\xAF\""},                              // overlong
        {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\"", "\"\\xED\\xA0\\x80\""},                // surrogate
        {"\xF4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\"", "\"\\xF4\\x90\\x80\\x80\""},  // above U+10FFFF
        {"cut\xE6\x97", "\"cut\\xE6\\x97\"", "\"cut\\xE6\\x97\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Quoted(c.text, Backslashes::Escaped), c.quoted) << c.quoted;
        EXPECT_EQ(QuotedIfNeeded(c.text, Backslashes::Escaped), c.ifNeeded) << c.quoted;
        EXPECT_EQ(testing::Unquoted(c.quoted), c.text) << c.quoted;
    }
    // Messages keep their own quotes; only what would not print is escaped.
    EXPECT_EQ(PrintableText("\"a\\b\"\n\x1B"), "\"a\\b\"\\x0A\\x1B");
}

// Where a backslash separates folders (Windows), a path keeps its form; a
// backslash is doubled only where it would be read as an escape.
TEST(Quoting, BackslashesThatSeparateFolders) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"C:\\in\\a.txt", "\"C:\\in\\a.txt\""},
        {"C:\\x41", "\"C:\\\\x41\""},                            // a folder named x41, not "C:A"
        {"\\\\server\\share\\a", "\"\\\\\\server\\share\\a\""},  // the first of two doubled
        {"in\\", "\"in\\\\\""},                                  // not the closing quote's escape
        {"in\\\x1B", "\"in\\\\\\x1B\""},                         // nor an escaped byte's
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Quoted(c.text, Backslashes::Separators), c.quoted) << c.quoted;
        EXPECT_EQ(testing::Unquoted(c.quoted), c.text) << c.quoted;
    }
    EXPECT_EQ(QuotedIfNeeded("C:\\in\\a.txt", Backslashes::Separators), "C:\\in\\a.txt");
}

// Every byte from 01 to FF, alone, in a name, after a partial character and
// beside a backslash:
// one line of printable text that reads back as the name.
TEST(Quoting, EveryByteReadsBack) {
    std::string all;
    for (int byte = 1; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
    std::vector<std::string> names = {all};
    for (int byte = 1; byte <= 0xFF; ++byte) {
        const char c = static_cast<char>(byte);
        names.push_back(std::string(1, c));
        names.push_back(std::string{'a', c, '\xC3'});
        names.push_back(std::string{'\xE2', '\x82', c});
        names.push_back(std::string{'\\', c});
        names.push_back(std::string{c, '\\'});
    }
    for (const std::string& name : names) {
        for (const std::string& shown :
             {Quoted(name, Backslashes::Escaped), QuotedIfNeeded(name, Backslashes::Escaped),
              Quoted(name, Backslashes::Separators), QuotedIfNeeded(name, Backslashes::Separators)}) {
            EXPECT_TRUE(PrintsAsText(shown)) << shown;
            EXPECT_EQ(testing::Unquoted(shown), name) << shown;
        }
        EXPECT_TRUE(PrintsAsText(PrintableText(name))) << PrintableText(name);
    }
}

}  // namespace
}  // namespace corvane
