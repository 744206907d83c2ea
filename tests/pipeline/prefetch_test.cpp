// Frame prefetch against a stream the test writes itself. A socket pair
// stands in for the child's pipe so that the writer can see a closed reading
// end as EPIPE without a process-wide SIGPIPE setting.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <numeric>
#include <set>
#include <thread>

#include "pipeline/prefetch/prefetch.h"
#include "support/testkit.h"

namespace vorlane::pipeline::prefetch {
namespace {

using namespace std::chrono_literals;
using config::process::UniqueFd;

// Feeds bytes through one end of a socket pair to a prefetcher and checks what its receiver
// yields: whole frames, a truncation error or a plain end. Tests write with write_all, move the
// reading end into Prefetcher::spawn together with a frame size and a frame limit, then collect
// results through drain or recv. Since the prefetcher owns the reading end, its closing shows at
// the writer as a failed send, on which writes_fail_soon and the blocked writer thread rely. The
// writing end stays with the test, which must close it when the stream should end before the
// limit.
struct Stream {
    UniqueFd read;
    UniqueFd write;
};

Stream stream() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The bytes 0, 1, 2, ... (mod 256): every frame differs from its neighbours.
std::vector<std::uint8_t> frames_bytes(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    return data;
}

// send may take only part of the data, so the loop resumes at done until nothing is left.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would kill the
// test process.
bool write_all(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes until the reading end is closed (true), at most for the hang guard.
bool writes_fail_soon(int fd) {
    const std::vector<std::uint8_t> chunk(4096, 1);
    return vorlane::test::eventually(
        [&] {
            // MSG_DONTWAIT keeps a full socket buffer from blocking the poll: such a send fails
            // with EAGAIN, which does not count as closed, and is tried again. ECONNRESET does
            // count, because Linux reports it when the peer closed with data still unread.
            return ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                   (errno == EPIPE || errno == ECONNRESET);
        },
        vorlane::test::kHangGuard, 1ms);
}

// Everything the receiver yields until the end.
struct Drained {
    std::vector<Frame> frames;
    std::optional<Error> error;
};

Drained drain(Receiver& rx) {
    Drained out;
    const auto until = std::chrono::steady_clock::now() + vorlane::test::kHangGuard;
    while (std::chrono::steady_clock::now() < until) {
        // The short timeout lets the loop look at its deadline even when nothing arrives, so a
        // stuck stream becomes a test failure and not a hang.
        Received got = rx.recv_timeout(100ms);
        if (got.status == Received::Status::Ended) return out;
        if (got.status == Received::Status::TimedOut) continue;
        EXPECT_FALSE(out.error) << "nothing follows an error";
        // The item is an optional around a result, hence the double dereference: the first reaches
        // the result, the second the frame inside it.
        if (*got.item)
            out.frames.push_back(std::move(**got.item));
        else
            out.error = std::move(*got.item).error();
    }
    ADD_FAILURE() << "the stream did not end";
    return out;
}

TEST(Prefetch, TwoAndAHalfFramesGiveTwoFramesAndATruncationError) {
    Stream s = stream();
    const auto data = frames_bytes(20);
    ASSERT_TRUE(write_all(s.write.get(), data));
    // The 20 bytes stay readable after the close and are followed by end of file. With 8 bytes a
    // frame that leaves 4 for the third, and without the close the reader would wait for the rest.
    s.write.reset();
    Receiver rx = Prefetcher::spawn(std::move(s.read), 8, 10);
    Drained got = drain(rx);
    ASSERT_EQ(got.frames.size(), 2u);
    EXPECT_EQ(got.frames[0], std::vector<std::uint8_t>(data.begin(), data.begin() + 8));
    EXPECT_EQ(got.frames[1], std::vector<std::uint8_t>(data.begin() + 8, data.begin() + 16));
    ASSERT_TRUE(got.error);
    ASSERT_TRUE(got.error->io_error());
    EXPECT_EQ(got.error->io_error()->kind, IoKind::UnexpectedEof);
    EXPECT_EQ(got.error->io_error()->description, kTruncatedFrame);
}

TEST(Prefetch, WholeFramesInSlowPiecesEndCleanly) {
    Stream s = stream();
    const auto data = frames_bytes(18);
    std::thread writer([&] {
        // Pieces that straddle frame boundaries, with pauses between them.
        for (std::size_t at = 0; at < data.size(); at += 4) {
            // Pieces of 4 bytes against frames of 6: the first frame needs one piece and half of
            // the next. The last piece is cut to the 2 bytes that remain of 18.
            const std::vector<std::uint8_t> piece(data.begin() + at, data.begin() + std::min(at + 4, data.size()));
            EXPECT_TRUE(write_all(s.write.get(), piece));
            std::this_thread::sleep_for(2ms);
        }
        s.write.reset();
    });
    Receiver rx = Prefetcher::spawn(std::move(s.read), 6, 10);
    Drained got = drain(rx);
    writer.join();
    EXPECT_EQ(got.frames.size(), 3u);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.frames[2], std::vector<std::uint8_t>(data.begin() + 12, data.end()));
}

TEST(Prefetch, TheFrameLimitEndsTheStreamAndClosesThePipe) {
    Stream s = stream();
    // Five frames are already waiting when the reader starts, so getting two is the work of the
    // limit and not of the input running out.
    ASSERT_TRUE(write_all(s.write.get(), frames_bytes(5 * 16)));
    Receiver rx = Prefetcher::spawn(std::move(s.read), 16, 2);
    Drained got = drain(rx);
    EXPECT_EQ(got.frames.size(), 2u);
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(writes_fail_soon(s.write.get())) << "the reading end is closed";

    Stream none = stream();
    // The writing end stays open and silent, so only the limit of 0 can end this stream; a reader
    // waiting for input would run drain into its deadline.
    Receiver zero = Prefetcher::spawn(std::move(none.read), 16, 0);
    EXPECT_TRUE(drain(zero).frames.empty());
}

TEST(Prefetch, RecycledBuffersAreRefilledWholeAndReused) {
    Stream s = stream();
    constexpr std::size_t kSize = 64;
    constexpr std::size_t kFrames = 40;
    std::thread writer([fd = s.write.get()] {
        for (std::size_t i = 0; i < kFrames; ++i)
            if (!write_all(fd, std::vector<std::uint8_t>(kSize, static_cast<std::uint8_t>(i)))) return;
    });
    Receiver rx = Prefetcher::spawn(std::move(s.read), kSize, kFrames);
    std::set<const std::uint8_t*> buffers;
    for (std::size_t i = 0; i < kFrames; ++i) {
        auto got = rx.recv();
        ASSERT_TRUE(got && *got) << "frame " << i;
        Frame frame = std::move(**got);
        // Each frame is filled with its own index, so bytes left over from an earlier use of the
        // buffer would show as a mismatch.
        ASSERT_EQ(frame, std::vector<std::uint8_t>(kSize, static_cast<std::uint8_t>(i))) << "frame " << i;
        // Moving a vector keeps its heap block, so the address identifies the buffer across
        // recycling. It must be taken before the frame is moved away.
        buffers.insert(frame.data());
        rx.recycle(std::move(frame));
    }
    writer.join();
    // The queue's slots, the one being filled and the one in hand.
    EXPECT_LE(buffers.size(), kQueueDepth + 2);
}

TEST(Prefetch, AConsumerThatStopsEarlyLeavesNothingHanging) {
    Stream s = stream();
    // Far more than the queue holds; the writer blocks until the thread stops.
    std::thread writer([fd = s.write.get()] {
        const std::vector<std::uint8_t> frame(4096, 7);
        for (int i = 0; i < 10'000; ++i)
            if (!write_all(fd, frame)) return;
        ADD_FAILURE() << "the writer was never cut off";
    });
    {
        // The receiver has to be destroyed before the join below. That is what stops the
        // prefetcher and closes the reading end; until then the writer can stay blocked in send.
        Receiver rx = Prefetcher::spawn(std::move(s.read), 4096, 1'000'000);
        auto first = rx.recv();
        ASSERT_TRUE(first && *first);
        std::this_thread::sleep_for(20ms);  // let the queue fill up
    }
    writer.join();  // returns once writes fail: the thread closed the pipe
}

TEST(Prefetch, EmptyFramesNeedNoBytes) {
    Stream s = stream();
    // Nothing is ever written and the writing end stays open, so the three frames of size 0 come
    // from the limit alone.
    Receiver rx = Prefetcher::spawn(std::move(s.read), 0, 3);
    Drained got = drain(rx);
    ASSERT_EQ(got.frames.size(), 3u);
    EXPECT_TRUE(got.frames[0].empty());
}

}  // namespace
}  // namespace vorlane::pipeline::prefetch
