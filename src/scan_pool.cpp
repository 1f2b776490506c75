/*
 * Worker threads claim operands in order, scan the regular files among them into chunks, and queue
 * the chunks on the operand's task for the replaying thread. A chunk is reserved from the shared
 * budget before it is filled; the reservation goes with it and is given back after its replay, or
 * by the output's destructor if the scan ends early. Workers sleep on room_, the replay on
 * handed_over_, both under one mutex.
 */
#include "scan_pool.h"

#include "common.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Thrown in a worker whose scan is no longer wanted.
struct scan_cancelled {};

} // namespace

// A worker's output: chunks taken from the budget, handed over when full.
class scan_pool::chunked_output final : public scan_output {
  public:
    chunked_output(scan_pool &pool, std::size_t i) : pool_(pool), i_(i) {}
    ~chunked_output() override
    {
        // Still set when an exception ended the scan with a chunk in hand, which no replay will
        // release.
        if (reserved_) {
            std::lock_guard lock(pool_.mutex_);
            pool_.release(pool_.tasks_[i_]);
        }
    }
    chunked_output(const chunked_output &) = delete;
    chunked_output &operator=(const chunked_output &) = delete;

    void index_line(std::string_view line) override
    {
        current().lines.append(line);
        if (current_.lines.size() >= lines_fill) {
            hand_over();
        }
    }
    void message(std::string_view line) override
    {
        current().messages.append(line);
        if (current_.messages.size() >= messages_fill) {
            hand_over();
        }
    }
    // Hands over what is left; the scan is done.
    void finish()
    {
        if (reserved_) {
            hand_over();
        }
    }

  private:
    chunk &current()
    {
        if (pool_.stopping_.load(std::memory_order_relaxed)) {
            throw scan_cancelled();
        }
        if (!reserved_) {
            pool_.reserve(i_);
            reserved_ = true;
            // The slack above the mark holds the line that crosses it without a reallocation.
            current_.lines.reserve(lines_fill + (32 << 10));
        }
        return current_;
    }
    void hand_over()
    {
        {
            std::lock_guard lock(pool_.mutex_);
            pool_.tasks_[i_].chunks.push_back(std::move(current_));
            // Cleared only once the queue owns the chunk: if push_back throws, the destructor
            // still gives the reservation back.
            reserved_ = false;
        }
        current_ = {};
        pool_.handed_over_.notify_all();
    }

    scan_pool &pool_;
    std::size_t i_;
    chunk current_;
    bool reserved_ = false;
};

void scan_pool::reserve(std::size_t i)
{
    std::unique_lock lock(mutex_);
    operand_task &task = tasks_[i];
    // With a maximum of 10, workers fill the budget up to 8; the last two chunks are kept for the
    // operand being replayed, so the replay cannot stall behind later operands.
    room_.wait(lock, [&] {
        return stopping_ || chunks_held_ + head_chunks < chunks_held_max ||
               (i == head_ && task.chunks_reserved < head_chunks);
    });
    if (stopping_) {
        throw scan_cancelled();
    }
    chunks_held_++;
    task.chunks_reserved++;
}

void scan_pool::release(operand_task &task)
{
    chunks_held_--;
    task.chunks_reserved--;
    room_.notify_all();
}

void scan_pool::work()
{
    for (;;) {
        std::size_t i;
        {
            std::unique_lock lock(mutex_);
            // With a window of 8 and operand 3 being replayed, operands up to 10 may be claimed.
            room_.wait(lock, [&] {
                return stopping_ || next_ == tasks_.size() || next_ < head_ + window_;
            });
            if (stopping_ || next_ == tasks_.size()) {
                return;
            }
            i = next_++;
        }
        bool scanned = tasks_[i].kind == operand_task::map_file && scan(i);
        {
            std::lock_guard lock(mutex_);
            // Set after the last chunk is queued, so an empty queue in either state tells the
            // replay that no more will come.
            tasks_[i].state = scanned ? operand_task::scanned : operand_task::left_to_caller;
        }
        handed_over_.notify_all();
    }
}

bool scan_pool::scan(std::size_t i)
{
    operand_task &task = tasks_[i];
    fd_owner fd(open(task.operand, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // Files under /proc call themselves regular and empty, and may not be.
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        return false;
    }
    try {
        chunked_output output(*this, i);
        scan_file_(task, fd.get(), output);
        output.finish();
    } catch (const std::bad_alloc &) {
        task.error = ENOMEM;
        // Caught here because an exception leaving the thread would end the process. The operand
        // still counts as scanned, so the caller does not scan it again after chunks already
        // replayed.
        task.result.failed = true;
    } catch (const scan_cancelled &) {
        task.result.failed = true;
    }
    return true;
}
