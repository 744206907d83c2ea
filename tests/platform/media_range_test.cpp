// What the window's media route serves for a Range header.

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
        std::uint64_t first = 0, last = 0;
    };
    const std::uint64_t cap = 100;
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
        {"bytes=1-2, 5-6", 10, K::Part, 1, 2},     // the first range only
        {"bytes=10-", 10, K::Unsatisfiable},
        {"bytes=0-", 0, K::Unsatisfiable},
        {"bytes=5-2", 10, K::Whole},
        {"bytes=x-2", 10, K::Whole},
        {"bytes=-0", 10, K::Whole},
        {"bytes=", 10, K::Whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const MediaRange r = requested_range(c.header, c.size, cap);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == K::Part) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        }
    }
}

}  // namespace
}  // namespace vorlane::platform
