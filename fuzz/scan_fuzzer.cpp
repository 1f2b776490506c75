// The map scanner, its file directive reader and its reader of connection
// statements over arbitrary map streams. Besides crashes it checks what reaches
// the sort commands: every index and link line is a name of 1 to 512 bytes with
// no character that separates names or ends a key, a tab, a decimal offset
// within the input, a blank and a file name. In a stream without directives,
// where offsets are positions in the input, each link line's statement, or the
// news lines of the entry at its offset, are read again as a lookup reads them,
// and must name the line's name as many times as the line came.
#include "connections.h"
#include "fuzz_support.h"
#include "map_line.h"
#include "rebuild/map_scanner.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void malformed(std::string_view what, std::string_view line)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(line.size()), line.data());
    std::abort();
}

void check_index_lines(const char *lines, std::size_t size, std::size_t input_size,
                       std::string_view separators)
{
    std::string_view rest(lines, size);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::size_t tab = line.find('\t');
        std::string_view name = line.substr(0, tab);
        bool ok = tab != std::string_view::npos && !name.empty() && name.size() <= 512 &&
                  name.find_first_of(separators) == std::string_view::npos;
        if (ok) {
            std::string_view location = line.substr(tab + 1);
            std::size_t digits = location.find_first_not_of("0123456789");
            ok = digits != 0 && digits != std::string_view::npos && location[digits] == ' ' &&
                 std::strtoul(location.data(), nullptr, 10) <= input_size;
        }
        if (!ok) {
            malformed("malformed index line", line);
        }
    }
}

// The line of `input` that starts at `at`, newline included.
std::string_view line_at(std::string_view input, std::size_t at)
{
    std::size_t end = input.find('\n', at);
    return input.substr(at, end == std::string_view::npos ? end : end - at + 1);
}

// How many times the news lines of the entry whose name line starts at `at`
// name `name`.
std::size_t news_namings(std::string_view input, std::size_t at, std::string_view name)
{
    std::size_t times = 0;
    for (at += line_at(input, at).size(); at < input.size(); at += line_at(input, at).size()) {
        std::string_view line = line_at(input, at);
        if (ends_entry(line)) {
            break;
        }
        if (is_news_line(line)) {
            name_reader names(line);
            for (std::string_view listed; !(listed = names.next()).empty();) {
                times += listed == name;
            }
        }
    }
    return times;
}

// Each distinct link line came once for each time the statement at its offset,
// or the news lines of the entry there, name its name.
void check_link_lines(std::string_view links, std::string_view input)
{
    struct counter final : link_sink {
        std::string_view wanted;
        std::size_t times = 0;
        void named(std::string_view name, std::string_view) override
        {
            times += name == wanted;
        }
    } names;
    std::map<std::string_view, std::size_t> lines;
    while (!links.empty()) {
        std::string_view line = line_at(links, 0);
        links.remove_prefix(line.size());
        lines[line]++;
    }
    statement_reader statement;
    for (const auto &[line, times] : lines) {
        names.wanted = line.substr(0, line.find('\t'));
        names.times = 0;
        std::size_t at = std::strtoul(line.data() + names.wanted.size() + 1, nullptr, 10);
        std::string_view first = line_at(input, at);
        if (at > 0 && input[at - 1] != '\n') {
            malformed("link line not at a line's start", line);
        }
        if (is_name_line(first)) {
            if (news_namings(input, at, names.wanted) != times) {
                malformed("link lines other than the namings of the entry's news lines", line);
            }
            continue;
        }
        if (!starts_statement(first)) {
            malformed("link line not at a statement or name line", line);
        }
        statement.first_line(first, names);
        for (at += first.size(); at < input.size(); at += first.size()) {
            first = line_at(input, at);
            if (!continues_statement(first)) {
                break;
            }
            statement.next_line(first, names);
        }
        statement.finish(names);
        if (names.times != times) {
            malformed("link lines other than the namings of the statement", line);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silence_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    struct kept final : scan_output {
        std::string lines;
        std::string links;
        void index_line(std::string_view key, std::string_view location) override
        {
            lines.append(key).append(location);
        }
        void link_line(std::string_view key, std::string_view location) override
        {
            links.append(key).append(location);
        }
        void message(std::string_view) override {}
    } output;
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::FILE *input = file_with(bytes);
    scan_result result = scan_map_stream({fileno(input), "fuzz", "fuzz"}, output);
    std::fclose(input);
    check_index_lines(output.lines.data(), output.lines.size(), size,
                      std::string_view(" ,\t:\v\f\r\0", 9));
    // The names of news lines are separated as a name line's are.
    check_index_lines(output.links.data(), output.links.size(), size,
                      std::string_view(" ,\t:\v\f\r\n\0", 10));
    // A directive may name a file again, whose offsets start again.
    if (!result.failed && bytes.find("file") == std::string_view::npos) {
        check_link_lines(output.links, bytes);
    }
    return 0;
}
