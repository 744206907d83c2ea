/*
 * Reads fixed-size raw frames from a pipe on a background thread and hands them to a consumer
 * through a bounded queue. The thread and the Receiver share one Channel, whose mutex guards the
 * queue, the spare buffers and the two flags by which either side announces that it has left. A
 * full queue blocks the thread, an empty one blocks the consumer. Frames given back through
 * recycle are refilled by the thread instead of being allocated anew.
 */
#include "pipeline/prefetch/prefetch.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "config/current_run.h"
#include "pipeline/parallel/parallel.h"

namespace vorlane::pipeline::prefetch {

struct Channel {
    std::mutex mutex;
    // Serves both directions, room in the queue and arrival of items, so each change wakes all
    // waiters and their predicates sort out whom it concerns.
    std::condition_variable changed;
    std::deque<Result<Frame>> queue;
    std::vector<Frame> spare;  // buffers handed back by the receiver
    bool sender_gone = false;
    bool receiver_gone = false;
};

namespace {

// Waits for room and queues the item; false when the receiver is gone.
bool send(Channel& channel, Result<Frame> item) {
    std::unique_lock lock(channel.mutex);
    // Also wakes when the receiver leaves; otherwise a sender facing a full queue would wait for
    // room that never comes.
    channel.changed.wait(lock, [&] { return channel.receiver_gone || channel.queue.size() < kQueueDepth; });
    if (channel.receiver_gone) return false;
    channel.queue.push_back(std::move(item));
    channel.changed.notify_all();
    return true;
}

// Owns the pipe, which closes on every return. An error is queued as the last item; a clean end
// queues nothing, and the caller's sender_gone flag reports it.
void read_frames(const std::shared_ptr<Channel>& channel, config::process::UniqueFd pipe, std::size_t frame_size,
                 std::uint64_t max_frames) {
    for (std::uint64_t n = 0; n < max_frames; ++n) {
        Frame frame;
        {
            // Held only for taking a buffer: keeping it during read would stall the consumer, and
            // send locks the same mutex.
            std::lock_guard lock(channel->mutex);
            if (!channel->spare.empty()) {
                frame = std::move(channel->spare.back());
                channel->spare.pop_back();
            }
        }
        frame.resize(frame_size);
        std::size_t filled = 0;
        // A pipe may deliver a frame in pieces: for 6 bytes, reads of 4 and 2 complete it, the
        // second one starting at offset 4.
        while (filled < frame_size) {
            const ssize_t got = ::read(pipe.get(), frame.data() + filled, frame_size - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                send(*channel, unexpected(Error::io(errno, "reading frames")));
                return;
            }
            if (got == 0) {
                // The pipe ending between two frames is the normal end; ending inside one is an
                // error, and the partial frame is dropped.
                if (filled > 0) send(*channel, unexpected(Error::io(IoKind::UnexpectedEof, kTruncatedFrame)));
                return;
            }
            filled += static_cast<std::size_t>(got);
        }
        if (!send(*channel, std::move(frame))) return;
    }
}

}  // namespace

Receiver::~Receiver() { close(); }

Receiver& Receiver::operator=(Receiver&& other) noexcept {
    if (this != &other) {
        // Leaves the old channel first, so that its sender stops instead of filling a queue nobody
        // reads.
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

void Receiver::close() {
    if (!channel_) return;
    {
        // The lock must be released before channel_ is reset, since that may destroy the mutex.
        // Clearing frees the frames at once, even while the reader thread still holds the channel;
        // a reader blocked in read notices the departure at its next send.
        std::lock_guard lock(channel_->mutex);
        channel_->receiver_gone = true;
        channel_->queue.clear();
        channel_->spare.clear();
    }
    channel_->changed.notify_all();
    channel_.reset();
}

Received Receiver::recv_timeout(std::chrono::milliseconds timeout) {
    if (!channel_) return {};
    std::unique_lock lock(channel_->mutex);
    const bool ready = channel_->changed.wait_for(
        lock, timeout, [&] { return !channel_->queue.empty() || channel_->sender_gone; });
    if (!ready) return {Received::Status::TimedOut, std::nullopt};
    // Reached only with the sender gone, so items queued before it left are delivered before the
    // end is reported.
    if (channel_->queue.empty()) return {Received::Status::Ended, std::nullopt};
    Received out{Received::Status::Item, std::move(channel_->queue.front())};
    channel_->queue.pop_front();
    channel_->changed.notify_all();
    return out;
}

std::optional<Result<Frame>> Receiver::recv() {
    if (!channel_) return std::nullopt;
    std::unique_lock lock(channel_->mutex);
    channel_->changed.wait(lock, [&] { return !channel_->queue.empty() || channel_->sender_gone; });
    if (channel_->queue.empty()) return std::nullopt;
    std::optional<Result<Frame>> out(std::move(channel_->queue.front()));
    channel_->queue.pop_front();
    channel_->changed.notify_all();
    return out;
}

// Wakes nobody, because no one waits for a spare: the reader starts with an empty buffer when
// there is none.
void Receiver::recycle(Frame&& frame) {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    // The queue's slots, the one being filled and the one in the caller's
    // hand are all the buffers a stream ever needs; more would only hold
    // memory.
    if (channel_->spare.size() < kQueueDepth + 2) channel_->spare.push_back(std::move(frame));
}

Receiver Prefetcher::spawn(config::process::UniqueFd pipe, std::size_t frame_size, std::uint64_t max_frames) {
    auto channel = std::make_shared<Channel>();
    try {
        // The lambda holds its own reference to the channel, so the detached thread can outlive
        // the Receiver. It is mutable because the pipe is moved out of the capture.
        std::thread(config::current_run::carried([channel, pipe = std::move(pipe), frame_size, max_frames]() mutable {
            read_frames(channel, std::move(pipe), frame_size, max_frames);
            // `pipe` was moved into read_frames and is closed by now; tell the
            // receiver that nothing more comes.
            {
                std::lock_guard lock(channel->mutex);
                // Set after the last send and under the lock; without it a consumer waiting on an
                // empty queue would not learn of the end.
                channel->sender_gone = true;
            }
            channel->changed.notify_all();
        })).detach();
    } catch (const std::exception&) {
        parallel::spawn_failed();
    }
    return Receiver(std::move(channel));
}

}  // namespace vorlane::pipeline::prefetch
