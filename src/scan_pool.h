// The workers that scan regular map files side by side for -i, and the memory
// they may hold until the caller's thread replays what they found in operand
// order.
#ifndef SITECARD_SCAN_POOL_H
#define SITECARD_SCAN_POOL_H

#include "map_scanner.h"
#include "operand_scan.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// What a worker hands over at a time. A chunk is handed over once its lines or
// its messages reach their fill mark; no single line is longer than the slack
// above the mark, so a chunk never takes more than chunk_cost bytes.
struct chunk {
    std::string lines;
    std::string messages;
};
inline constexpr std::size_t lines_fill = (1 << 20) - (32 << 10);
inline constexpr std::size_t messages_fill = 32 << 10;
inline constexpr std::size_t chunk_cost = (1 << 20) + (64 << 10);
inline constexpr std::size_t chunks_held_max = scan_memory_limit / chunk_cost;
// Chunks the operand being replayed may hold beyond the others' share, so that
// it never waits for memory that later operands hold.
inline constexpr std::size_t head_chunks = 2;

struct operand_task {
    const char *operand = nullptr;
    enum { map_file, standard_input, standard_input_again } kind = map_file;
    bool read = false;
    scan_result result;
    int error = 0; // a failure no message reports yet: running out of memory

    // Shared between the worker and the replay, under the pool's lock.
    std::deque<chunk> chunks;
    std::size_t chunks_reserved = 0; // taken from the budget, not yet replayed
    enum { waiting, scanned, left_to_caller } state = waiting;
};

// The scan of regular files side by side. Workers take operands in order, each
// into chunks of its own; the caller's thread replays them in operand order,
// chunk by chunk, as they come. Workers stay within `window` operands of the
// replay, and all of them together within chunks_held_max chunks.
class scan_pool {
  public:
    // Scans with `scan_file`, which reports through its output and ends nothing.
    using scan_file = void (*)(operand_task &task, int fd, scan_output &output);

    scan_pool(std::vector<operand_task> &tasks, unsigned workers, scan_file scan)
        : tasks_(tasks), window_(4 * workers), scan_file_(scan)
    {
        // As many workers as the system gives; with none, the caller scans alone.
        try {
            for (unsigned w = 0; w < workers; w++) {
                threads_.emplace_back([this] { work(); });
            }
        } catch (const std::system_error &) {
        }
    }
    ~scan_pool() { stop(); }
    scan_pool(const scan_pool &) = delete;
    scan_pool &operator=(const scan_pool &) = delete;

    bool running() const { return !threads_.empty(); }

    // Replays the operand at `i` through `write`, chunk by chunk, until its
    // worker is done with it. True when it is left to the caller's thread.
    template <class Write> bool replay(std::size_t i, Write write)
    {
        operand_task &task = tasks_[i];
        std::unique_lock lock(mutex_);
        head_ = i;
        room_.notify_all();
        if (task.kind != operand_task::map_file) {
            return true;
        }
        for (;;) {
            handed_over_.wait(
                lock, [&] { return !task.chunks.empty() || task.state != task.waiting; });
            if (task.chunks.empty()) {
                return task.state == task.left_to_caller;
            }
            chunk next = std::move(task.chunks.front());
            task.chunks.pop_front();
            lock.unlock();
            write(next);
            next = {};
            lock.lock();
            release(task);
        }
    }

    // Workers drop what they hold and take no more operands.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread &thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

  private:
    class chunked_output;

    // Takes one chunk from the budget for the operand at `i`, waiting for room.
    void reserve(std::size_t i);
    // Gives one chunk of the task's back to the budget; the lock is held.
    void release(operand_task &task);
    void work();
    // Scans the operand at `i` if it is a regular file that can be read without
    // blocking; anything else is left to the caller's thread, in its turn.
    bool scan(std::size_t i);

    std::vector<operand_task> &tasks_;
    const std::size_t window_;
    scan_file scan_file_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable handed_over_; // the replay waits on it
    std::condition_variable room_;        // workers wait on it
    std::size_t next_ = 0;                // the next operand a worker takes
    std::size_t head_ = 0;                // the operand being replayed
    std::size_t chunks_held_ = 0;
    std::atomic<bool> stopping_ = false;
};

#endif
