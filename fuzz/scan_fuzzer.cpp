// The map scanner and its file directive reader over arbitrary map streams.
// Besides crashes it checks what reaches the sort command: every index line is
// a name of 1 to 512 bytes with no character that separates names or ends a
// key, a tab, a decimal offset within the input, a blank and a file name.
#include "fuzz_support.h"
#include "map_scanner.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_index_lines(const char *lines, std::size_t size, std::size_t input_size)
{
    std::string_view rest(lines, size);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::size_t tab = line.find('\t');
        std::string_view name = line.substr(0, tab);
        bool ok =
            tab != std::string_view::npos && !name.empty() && name.size() <= 512 &&
            name.find_first_of(std::string_view(" ,\t:\v\f\r\0", 9)) == std::string_view::npos;
        if (ok) {
            std::string_view location = line.substr(tab + 1);
            std::size_t digits = location.find_first_not_of("0123456789");
            ok = digits != 0 && digits != std::string_view::npos && location[digits] == ' ' &&
                 std::strtoul(location.data(), nullptr, 10) <= input_size;
        }
        if (!ok) {
            std::fprintf(stderr, "malformed index line: %.*s\n", static_cast<int>(line.size()),
                         line.data());
            std::abort();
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
        void index_line(std::string_view line) override { lines.append(line); }
        void message(std::string_view) override {}
    } output;
    std::FILE *input = file_with({reinterpret_cast<const char *>(data), size});
    scan_map_stream({fileno(input), "fuzz", "fuzz"}, output);
    std::fclose(input);
    check_index_lines(output.lines.data(), output.lines.size(), size);
    return 0;
}
