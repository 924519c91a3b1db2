// The README's table of the service's limits is the one the code enforces and --help shows.
// VELTRANO_WRITE_README=1 rewrites the table from the code.
#include "Limits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Compares the README text between two markers with serve::limitsTable(), or writes the table
// there on request, then checks each setting's default and its lookup by option name.
TEST(Limits, TheReadmeTableIsWrittenFromTheCode) {
    const std::string open = "<!-- limits: written from serve/Limits.h -->\n";
    const std::string close = "<!-- end of limits -->";
    std::ifstream in(VELTRANO_README);
    std::stringstream text;
    text << in.rdbuf();
    std::string readme = text.str();
    const auto start = readme.find(open);
    const auto end = readme.find(close);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The open marker includes its newline, so the slice starts on the line below it and stops
    // just before the close marker.
    const std::string shown = readme.substr(start + open.size(), end - start - open.size());
    const std::string table = serve::limitsTable();
    // Any value of the variable counts, even an empty one; a matching table leaves the file
    // untouched.
    if (shown != table && std::getenv("VELTRANO_WRITE_README")) {
        readme.replace(start + open.size(), end - start - open.size(), table);
        std::ofstream(VELTRANO_README) << readme;
        return;
    }
    EXPECT_EQ(shown, table) << "run with VELTRANO_WRITE_README=1 to write the table";
}

TEST(Limits, EveryLimitHasADefaultWithinItsRange) {
    const serve::Limits defaults;
    for (const serve::LimitSetting& s : serve::kLimitSettings) {
        EXPECT_GE(defaults.*s.value, s.min) << s.option;
        EXPECT_LE(defaults.*s.value, s.max) << s.option;
        // Comparing addresses also catches two entries sharing one option name, since the lookup
        // can return only one of them.
        EXPECT_EQ(serve::findLimitSetting(s.option), &s);
    }
    EXPECT_EQ(serve::findLimitSetting("--max-nothing"), nullptr);
}
