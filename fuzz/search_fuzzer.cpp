// The index search over arbitrary index bytes and site names, with the printer
// behind it over arbitrary map bytes, raw and formatted.
//
// Input: a mode byte (its low bits: raw, every line of the name, any case, where
// each entry comes from, a listing by prefix instead of a lookup, a history, a
// search of the entries with the site name as the pattern, and with both of the
// listing's and the history's bits the census of every entry; its high bit,
// which no letter has, the index read as a links index as -n reads it, and
// with the history bit as -n -H reads it), the
// site name up to the first newline, the index bytes up to the first form feed,
// and the map file's bytes. Every
// relative map name in the index leads below the fuzz maps directory, where the
// map bytes are the file "m"; '/' in the index is replaced so that no absolute
// path sends the search to the machine's own files.
#include "fd_owner.h"
#include "fuzz_support.h"
#include "location.h"
#include "lookup/census.h"
#include "lookup/entry_search.h"
#include "lookup/lookups.h"
#include "regular_file.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

// The entries the index records, as -s and -C read them.
indexed_files indexed(const char *path)
{
    struct stat st;
    fd_owner fd(open_regular_file(path, &st));
    return fd.get() < 0 ? indexed_files{} : read_indexed_files(fd.get(), st.st_size, path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silence_output();
    std::filesystem::create_directories(std::string(maps_dir));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    if (input.empty()) {
        return 0;
    }
    const unsigned mode = static_cast<unsigned char>(input[0]);
    lookup_options options;
    options.raw = (mode & 1) != 0;
    options.every = (mode & 2) != 0;
    options.fold_case = (mode & 4) != 0;
    options.where = (mode & 8) != 0;
    const bool listing = (mode & 16) != 0;
    const bool history = (mode & 32) != 0;
    const bool search = (mode & 64) != 0;
    // No bit is left: the listing's and the history's together, which would
    // be a listing, are the census.
    const bool census = (mode & 48) == 48;
    const bool links = (mode & 128) != 0;
    input.remove_prefix(1);
    std::size_t newline = std::min(input.find('\n'), input.size());
    std::string site(input.substr(0, newline));
    input.remove_prefix(std::min(newline + 1, input.size()));
    std::size_t form_feed = std::min(input.find('\f'), input.size());
    std::string index(input.substr(0, form_feed));
    std::replace(index.begin(), index.end(), '/', '_');
    input.remove_prefix(std::min(form_feed + 1, input.size()));

    std::FILE *map = std::fopen((std::string(maps_dir) + "/m").c_str(), "w");
    std::fwrite(input.data(), 1, input.size(), map);
    std::fclose(map);

    static const std::string index_path = std::string(maps_dir) + "/../index";
    std::FILE *index_file = std::fopen(index_path.c_str(), "w");
    std::fwrite(index.data(), 1, index.size(), index_file);
    std::fclose(index_file);
    try {
        lookups run;
        line_pattern pattern;
        std::string reason;
        // glibc's regcomp, which judges the pattern before the program's
        // own automaton is built, copies an atom for each '+' stacked on it
        // and for each count of an interval: memory in the pattern's length,
        // which the fuzzer would find again and again, not the search's. The
        // automaton bounds its own size.
        if (search) {
            if (std::count(site.begin(), site.end(), '+') <= 8 &&
                site.find('{') == std::string::npos &&
                pattern.compile(site.c_str(), options.fold_case, reason)) {
                search_entries(indexed(index_path.c_str()), pattern, options.where);
            }
        } else if (run.open(index_path.c_str())) {
            if (census) {
                print_census(take_census(indexed(index_path.c_str())));
            } else if (listing) {
                run.list_names(site.c_str(), options.fold_case);
            } else if (history && links) {
                run.print_link_history(site.c_str(), options);
            } else if (history) {
                run.print_history(site.c_str(), options);
            } else if (links) {
                run.print_links(site.c_str(), options);
            } else {
                run.print_site(site.c_str(), options);
            }
        }
    } catch (const program_exit &) {
    }
    std::fflush(stdout);
    std::clearerr(stdout);
    return 0;
}
