// What both media routes serve for a Range header.

#include <gtest/gtest.h>

#include "platform/linux/media_range.h"

namespace vorlane::platform {
namespace {

TEST(MediaRange, HeaderTable) {
    using K = MediaRange::Kind;
    struct Case {
        const char* header;
        std::uint64_t size;
        K kind;
        // Both ends are inclusive. They are compared only for Part, so the other rows leave them
        // at zero.
        std::uint64_t first = 0, last = 0;
    };
    const std::uint64_t cap = 100;
    // A header that does not parse, or names another unit, is ignored and gives Whole. One that
    // parses but selects no byte of the file gives Unsatisfiable, as do the ranges of an empty
    // file. "bytes=-3" asks for the last three bytes: 7 to 9 of 10.
    const Case cases[] = {
        {"", 1000, K::Whole},
        {"items=0-5", 1000, K::Whole},
        {"bytes=2-5", 1000, K::Part, 2, 5},
        {" bytes=2-5 ", 1000, K::Part, 2, 5},
        {"bytes=7-", 10, K::Part, 7, 9},
        {"bytes=0-", 1000, K::Part, 0, 99},        // capped
        {"bytes=950-2000", 1000, K::Part, 950, 999},  // clamped to the end
        {"bytes=-3", 10, K::Part, 7, 9},
        {"bytes=-30", 10, K::Part, 0, 9},
        {"bytes=1-2, 5-6", 10, K::Whole},          // disjoint parts: the whole file
        {"bytes=1-4, 3-6", 10, K::Part, 1, 6},     // overlapping parts: merged
        {"bytes=1-2,3-4", 10, K::Part, 1, 4},      // adjacent parts: merged
        {"bytes=20-30, 2-3", 10, K::Part, 2, 3},   // the unsatisfiable part dropped
        {"bytes=10-", 10, K::Unsatisfiable},
        {"bytes=1024-", 1024, K::Unsatisfiable},
        {"bytes=1023-5000", 1024, K::Part, 1023, 1023},
        {"bytes=0-", 0, K::Unsatisfiable},
        {"bytes=0-,5-", 0, K::Unsatisfiable},
        {"bytes=-0", 10, K::Unsatisfiable},
        {"bytes=5-2", 10, K::Whole},
        {"bytes=x-2", 10, K::Whole},
        {"bytes=-", 10, K::Whole},
        {"bytes=", 10, K::Whole},
    };
    std::string many = "bytes=0-";
    // This makes one range more than kMaxRanges. They all overlap, so merging would leave a single
    // part; Whole shows that their number decides.
    for (int i = 0; i < kMaxRanges; ++i) many += ",0-";
    const Case too_many{many.c_str(), 1000, K::Whole};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const MediaRange r = requested_range(c.header, c.size, cap);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == K::Part) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        }
    }
    EXPECT_EQ(requested_range(too_many.header, too_many.size, cap).kind, K::Whole);
    EXPECT_EQ(content_range({K::Part, 2, 5}, 10), "bytes 2-5/10");
    // The unsatisfiable form still tells the client the size of the file, while a whole file has
    // no range to state.
    EXPECT_EQ(content_range({K::Unsatisfiable}, 10), "bytes */10");
    EXPECT_EQ(content_range({K::Whole}, 10), "");
}

}  // namespace
}  // namespace vorlane::platform
