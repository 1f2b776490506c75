// Inputs that may block, standard input and FIFOs: each read in its turn, to
// its end, in the run's one thread, and never opened after a failed operand.
#include "index_fixture.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process that opens `fifo` for writing, which blocks until a reader opens
// it, and writes `content` into it.
pid_t start_fifo_writer(const std::string &fifo, const std::string &content)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        std::size_t done = 0;
        while (fd >= 0 && done < content.size()) {
            ssize_t wrote = write(fd, content.data() + done, content.size() - done);
            if (wrote <= 0) {
                _exit(1);
            }
            done += static_cast<std::size_t>(wrote);
        }
        _exit(fd >= 0 && close(fd) == 0 ? 0 : 1);
    }
    return pid;
}

int threads_of(int pid)
{
    int threads = 0;
    for ([[maybe_unused]] const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        threads++;
    }
    return threads;
}

class index_fifo : public index_fixture {
  protected:
    // Forty small maps, then the FIFO dir/ff, and `big`, which the FIFO's
    // writer writes: far more than a pipe holds, so that the writer waits on
    // the reader.
    index_fifo()
    {
        for (int i = 10; i < 50; i++) {
            write_file(dir / ("m" + std::to_string(i)), "#N\tsite" + std::to_string(i) + "\n");
            operands.push_back(dir / ("m" + std::to_string(i)));
        }
        for (int i = 0; i < 20000; i++) {
            big += "#N\tf" + std::to_string(i) + "\n#R\t" + std::string(60, 'r') + "\n";
        }
        operands.push_back(dir / "ff");
        if (mkfifo((dir / "ff").c_str(), 0600) != 0) {
            ADD_FAILURE() << "no FIFO";
        }
    }

    std::vector<std::string> operands;
    std::string big;
};

// A FIFO after a failed operand is never read: nobody ever writes it, and
// reading it would never end.
TEST_F(index_fifo, nothing_after_a_failed_operand_is_read)
{
    write_file(dir / "bad.map", map_with_a_long_line("bad"));
    write_file(dir / "idx", old_index);
    int pid = start_sitecard({"-d", dir / "idx", "-i", dir / "bad.map", dir / "ff"});
    int status = wait_sitecard_for(pid, 30);
    if (status == -1) {
        kill(pid, SIGKILL);
        wait_sitecard(pid);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(dir / "idx"), old_index);
}

// "-" takes the whole stream; /dev/stdin after it is standard input again.
TEST_F(index_fifo, standard_input_is_read_whole_in_its_turn)
{
    std::string stream = "#N\tpiped\nfile {u.x}\n#N\tb\n";
    for (int i = 0; i < 20000; i++) {
        stream += "#N\tsite" + std::to_string(i) + "\n";
    }
    const run_options piped = {.input = stream, .input_through_pipe = true};
    run_result r = index(dir / "alone.idx", {"-"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    r = index(dir / "both.idx", {"-", "/dev/stdin", samples / "d.nor.1"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "sitecard: already processed standard input\n");
    r = index(dir / "with.idx", {"-", samples / "d.nor.1"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "both.idx"), read_file(dir / "with.idx"));
    EXPECT_NE(read_file(dir / "alone.idx"), read_file(dir / "with.idx"));
}

// A FIFO among the operands is opened in its turn, after the files before it
// have been read, and read to its end: a writer already waiting for a reader
// writes everything it has, and the FIFO's lines are those the same bytes give
// from a regular file.
TEST_F(index_fifo, a_fifo_gives_the_lines_of_a_file)
{
    write_file(dir / "ff.txt", big);
    std::vector<std::string> from_file = operands;
    from_file.back() = dir / "ff.txt";
    ASSERT_EQ(index(dir / "regular.idx", from_file).status, 0);
    std::string want = read_file(dir / "regular.idx");
    for (std::size_t at; (at = want.find("ff.txt\n")) != std::string::npos;) {
        want.replace(at, 7, "ff\n");
    }

    pid_t writer = start_fifo_writer(dir / "ff", big);
    usleep(100000); // the writer is waiting before the run starts
    run_result r = index(dir / "fifo.idx", operands);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wait_sitecard(writer), 0) << "the writer was cut off";
    EXPECT_EQ(read_file(dir / "fifo.idx"), want);
}

// A run that waits for a writer does so in its one thread.
TEST_F(index_fifo, a_run_waits_for_the_writer_in_one_thread)
{
    int pid = start_sitecard({"-d", dir / "waiting.idx", "-i", dir / "m10", dir / "ff"});
    if (access("/proc/self/task", R_OK) == 0 && std::string_view(SITECARD_EMULATOR).empty()) {
        usleep(200000);
        EXPECT_EQ(threads_of(pid), 1);
    }
    pid_t writer = start_fifo_writer(dir / "ff", big);
    EXPECT_EQ(wait_sitecard(pid), 0);
    EXPECT_EQ(wait_sitecard(writer), 0);
}

// After a failed operand the run ends at once; the waiting writer is never let
// in, and no later input keeps the run.
TEST_F(index_fifo, a_fifo_after_a_failed_operand_is_never_opened)
{
    write_file(dir / "long", map_with_a_long_line("long"));
    write_file(dir / "fifo.idx", old_index);
    pid_t writer = start_fifo_writer(dir / "ff", big);
    run_result r = index(dir / "fifo.idx", {dir / "long", dir / "ff", dir / "m10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, long_line_message(dir / "long"));
    EXPECT_EQ(read_file(dir / "fifo.idx"), old_index);
    usleep(100000);
    int status;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the FIFO was opened";
    kill(writer, SIGKILL);
    wait_sitecard(writer);
}

} // namespace
