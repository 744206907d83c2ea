#pragma once
// Raw frames of an ffmpeg child through a bounded queue: a detached thread
// reads whole frames from the child's standard output while the caller runs
// its model on the frames already read. At most 4 frames wait in the queue,
// plus the one the thread is filling.
//
//   auto frames = prefetch::Prefetcher::spawn(std::move(*child.take_stdout()), side * side * 3, limit);
//   for (;;) {
//       if (config::should_stop()) ...;
//       auto got = frames.recv_timeout(std::chrono::milliseconds(100));
//       if (got.status == prefetch::Received::Status::Ended) break;
//       if (got.status == prefetch::Received::Status::TimedOut) continue;
//       prefetch::Frame frame = TRY(std::move(*got.item));
//       ...
//       frames.recycle(std::move(frame));  // optional: its buffer is reused
//   }
//
// The thread ends at the end of the stream, after the frame limit, after a
// read error or a truncated frame (sent as the last item), or at its next
// send once the receiver is gone; it then closes the pipe, so a child still
// writing fails on its next write.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "config/process.h"
#include "error/error.h"

namespace vorlane::pipeline::prefetch {

// One frame as the child wrote it; the prefetcher does not look inside.
using Frame = std::vector<std::uint8_t>;

// The bound of the queue.
inline constexpr std::size_t kQueueDepth = 4;

// The text of the error sent when the stream ends inside a frame.
inline constexpr const char* kTruncatedFrame = "ffmpeg produced a truncated frame";

struct Channel;

struct Received {
    enum class Status { Item, TimedOut, Ended };
    Status status = Status::Ended;
    // With Item: a frame, or the I/O error that ended the stream.
    std::optional<Result<Frame>> item;
};

// The receiving side of the queue. Items come in order; once the thread has
// ended and the queued items are taken, every call answers Ended. Dropping
// it tells the thread to stop at its next send.
class Receiver {
public:
    explicit Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    ~Receiver();
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Waits at most `timeout` for the next item.
    Received recv_timeout(std::chrono::milliseconds timeout);
    // Waits for the next item; nothing once the stream has ended.
    std::optional<Result<Frame>> recv();
    // Hands a frame's buffer back for the thread to fill again, so that a
    // long stream does not allocate (and fault in) a fresh buffer per frame.
    void recycle(Frame&& frame);

private:
    void close();
    std::shared_ptr<Channel> channel_;
};

class Prefetcher {
public:
    // Starts the reading thread, which owns `pipe` from now on, and returns
    // the receiver at once. A frame size of 0 gives empty frames without
    // reading; a limit of 0 ends the thread at once. A thread that cannot be
    // started stops the process ("failed to spawn thread").
    static Receiver spawn(config::process::UniqueFd pipe, std::size_t frame_size, std::uint64_t max_frames);
};

}  // namespace vorlane::pipeline::prefetch
