// The system's sort command, which puts the lines of the index and of the
// links index in the order lookups search them.
#ifndef SITECARD_SORT_COMMAND_H
#define SITECARD_SORT_COMMAND_H

#include "fd_owner.h"
#include "rebuild/child_process.h"
#include "rebuild/file_replacement.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

// Sorts the lines written to it, stably by their first field in byte order,
// into `file` (the new file at `index`, as messages name it). No shell: sort
// reads and writes pipes, so that no name is reopened or quoted. No sort is
// left running however the run ends.
class sort_command {
  public:
    // `share_memory`: sort is told it may take a quarter of memory (-S 25%).
    sort_command(const file_replacement &file, const char *index, bool share_memory);
    sort_command(const sort_command &) = delete;
    sort_command &operator=(const sort_command &) = delete;

    // A line in two pieces, its newline ending the second; inline, as the scan
    // writes a line per name. A failed write ends the run, with sort's own end
    // when it has gone away.
    void write(std::string_view start, std::string_view rest)
    {
        if (start.size() + rest.size() > input_buffer_size - used_) {
            write_through(start, rest);
            return;
        }
        char *out = buffer_.get() + used_;
        std::memcpy(out, start.data(), start.size());
        std::memcpy(out + start.size(), rest.data(), rest.size());
        used_ += start.size() + rest.size();
        lines_++;
    }

    // Ends the input, so that sort can sort while another sort command is
    // still fed or waited for. A write that fails ends the run.
    void end_input();

    // Ends the input, and copies what sort writes into the file, checking it
    // as it goes. Ends the run unless sort exited cleanly having written as
    // many bytes and lines as it was given, each line ending in a newline, in
    // byte order of their keys.
    void wait();

  private:
    static constexpr std::size_t input_buffer_size = 64 << 10;
    // The copy's blocks: many lines each, few reads, within a core's cache.
    static constexpr std::size_t check_block_size = 256 << 10;
    // The file's writeback is started every so many bytes copied, so that
    // little is left to write when it is made durable.
    static constexpr std::uint64_t writeback_interval = 4 << 20;

    // write() of a line the buffer has no room for.
    void write_through(std::string_view start, std::string_view rest);
    void flush();
    void write_all(std::string_view bytes);
    void wait_for_room();
    [[noreturn]] void input_failed(int error);
    void reap();
    // 0, or the error number of the write that failed.
    int copy_out(std::string_view bytes, std::uint64_t at) const;

    const file_replacement &file_;
    const char *index_;
    child_process sort_;
    // Closed before sort_ is stopped, so that a sort ending on its own may.
    fd_owner input_{-1};
    fd_owner output_{-1};
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t lines_ = 0;
};

// Whether this system's sort takes -S with a size (NetBSD's takes -S alone, for
// an unstable sort), asked once a run by a sort of empty input; started before
// the rebuild opens its files, so that it runs meanwhile.
class share_question {
  public:
    share_question();
    share_question(const share_question &) = delete;
    share_question &operator=(const share_question &) = delete;
    // Waits for the sort's answer; false when it could not be asked.
    bool answer();

  private:
    child_process probe_;
    bool started_ = false;
};

#endif
