// Fixed paths, limits and the few process-wide values every part of sitecard reads.
#ifndef SITECARD_COMMON_H
#define SITECARD_COMMON_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#ifndef SITECARD_MAPS_DIR
#define SITECARD_MAPS_DIR "/var/spool/uumaps"
#endif
#ifndef SITECARD_CONFIG_DIR
#define SITECARD_CONFIG_DIR "/etc/velmor"
#endif

// Where relative map file names are found, and where relative index paths live.
// Both are fixed when the program is built; nothing is read at run time.
inline constexpr std::string_view maps_dir = SITECARD_MAPS_DIR;
inline constexpr std::string_view config_dir = SITECARD_CONFIG_DIR;
inline constexpr const char *default_index_name = "sitecard";

// One key, offset text or file name read from the index.
inline constexpr std::size_t key_buffer_size = 8192;
// One piece of a map line as the printer reads it, terminator included.
inline constexpr std::size_t print_buffer_size = 8192;
// The builder reads one byte more per piece than the printer does.
inline constexpr std::size_t scan_piece_max = 8192;
// A map line of more characters than this stops an index run.
inline constexpr std::size_t scan_line_limit = 8189;
// Longer site names are cut to this many characters in the index.
inline constexpr int name_limit = 512;

// Last component of argv[0]; the prefix of every message.
inline const char *progname = "sitecard";
// Set by -r: entries are copied line for line instead of formatted.
inline int raw_flag = 0;

// Ends the process with this status. The program defines it as exit(); the tests
// and fuzz targets define it to unwind instead, so that paths which end a run can
// be exercised inside one process.
[[noreturn]] void exit_program(int status);

// Owners for what the C library hands out.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using malloc_ptr = std::unique_ptr<char, free_deleter>;
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// malloc that reports exhaustion and ends the process.
char *allocate(std::size_t size);

// "dir/name" in memory from allocate().
char *join_path(std::string_view dir, const char *name);

#endif
