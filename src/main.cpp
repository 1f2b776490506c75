// sitecard: prints what the UUCP maps say about a site, through a sorted index.
#include "command_line.h"
#include "diagnostics.h"
#include "fd_owner.h"
#include "index_line.h"
#include "line_checkpoints.h"
#include "lookup/census.h"
#include "lookup/entry_search.h"
#include "lookup/lookups.h"
#include "missing_directory.h"
#include "output.h"
#include "rebuild/index_builder.h"
#include "regular_file.h"
#include "shell_word.h"

#include <cerrno>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// After a failed write, reports the first failure's reason and ends the run.
void check_output()
{
    if (int error = output_error()) {
        errc(error, nullptr);
    }
}

// Flushes standard output and ends the run, with `status` unless a write failed.
[[noreturn]] void finish(int status)
{
    flush_output();
    check_output();
    exit_program(status);
}

// With -n, the lookups read the links index.
bool reads_links(task what)
{
    return what == task::links || what == task::link_history;
}

// Ends the run for an index that could not be opened, saying why and how to
// make it.
[[noreturn]] void index_not_opened(const command_line &command, const char *path)
{
    // Named by the file opened, not by the program: kept as it is because
    // callers may rely on it.
    int error = errno;
    report("%s: %s", path, error_text(error));
    // Without -d, a file here of the default name is no index anyone meant,
    // often the program itself. The rebuild writes the site index too,
    // through its links if any.
    if (error == ENOENT && !advise_index_here(command.given_index()) &&
        !advise_missing_directory(path) &&
        (!reads_links(command.what) || !advise_missing_directory(command.index_path.c_str()))) {
        if (command.index_given) {
            warnx("build it with: %s -d %s -i MAPFILES...", progname,
                  shell_word(command.index_operand).c_str());
        } else {
            warnx("build it with: %s -i MAPFILES...", progname);
        }
    }
    exit_program(1);
}

// Every entry the index records, for -C and -s; the index opened once.
indexed_files read_entries(const command_line &command)
{
    const char *path = command.index_path.c_str();
    struct stat st;
    int fd = open_regular_file(path, &st);
    if (fd < 0) {
        index_not_opened(command, path);
    }
    fd_owner owner(fd);
    return read_indexed_files(fd, st.st_size, path);
}

[[noreturn]] void run_census(const command_line &command)
{
    print_census(take_census(read_entries(command)), command.lookup.json);
    finish(0);
}

[[noreturn]] void run_search(const command_line &command)
{
    const bool matched = search_entries(read_entries(command), *command.pattern,
                                        command.lookup.where, command.lookup.json);
    flush_output();
    check_output();
    if (!matched) {
        warnx("no entry line matches %s", command.search_text);
        exit_program(1);
    }
    exit_program(0);
}

// The lookups by name, of the operands in order. Output is checked after each
// operand, so that a failed write ends the run there rather than after every
// lookup.
[[noreturn]] void look_up(const command_line &command)
{
    // With -n, the links index.
    std::string links_path;
    const char *path = command.index_path.c_str();
    if (reads_links(command.what)) {
        links_path = links_index_path(command.index_path);
        path = links_path.c_str();
    }
    lookups names;
    names.use_line_checkpoints(line_checkpoints_path(command.index_path));
    if (!names.open(path)) {
        index_not_opened(command, path);
    }
    // Asked only now: a missing index is reported before a host name problem.
    if (command.host_name) {
        if (gethostname(command.host_name.get(), host_name_max) != 0) {
            err(nullptr);
        }
        command.host_name.get()[host_name_max] = '\0';
    }

    const lookup_options &lookup = command.lookup;
    auto one = [&](const char *name) {
        switch (command.what) {
        case task::entries: names.print_site(name, lookup); break;
        case task::links: names.print_links(name, lookup); break;
        case task::history: names.print_history(name, lookup); break;
        case task::link_history: names.print_link_history(name, lookup); break;
        case task::listing: names.list_names(name, lookup.fold_case, lookup.json); break;
        case task::census:
        case task::search:
        case task::rebuild: break;
        }
    };
    // Without operands: the host, or with -l every name.
    if (command.host_name) {
        one(command.host_name.get());
    } else if (command.operands.empty()) {
        one("");
    }
    for (const char *name : command.operands) {
        one(name);
        check_output();
    }
    finish(0);
}

int run(int argc, char **argv)
{
    const command_line command = parse_command_line(argc, argv);
    switch (command.what) {
    case task::rebuild:
        build_index(command.index_path.c_str(), command.given_index(), command.operands,
                    command.as_they_stand ? directives::read_as_lines : directives::followed);
    case task::census: run_census(command);
    case task::search: run_search(command);
    case task::entries:
    case task::links:
    case task::history:
    case task::link_history:
    case task::listing: break;
    }
    look_up(command);
}

} // namespace

void exit_program(int status)
{
    std::exit(status);
}

// Memory that runs out in the C++ library is reported as any exhaustion is.
int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        errc(ENOMEM, nullptr);
    }
}
