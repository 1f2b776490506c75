#include "map_checks.h"

#include "map_line.h"

namespace {

// The next line of the map file; a read that failed ends the run.
std::string_view next_line(map_file &map)
{
    std::string_view line = map.reader().next();
    if (line.empty() && map.reader().error() != 0) {
        map.read_failed(map.reader().error());
    }
    return line;
}

// A piece short of a whole line is no line the builder read.
bool is_whole(std::string_view line)
{
    return line.back() == '\n' || line.size() < line_max;
}

// Whether a statement names the name sought, and the cost it first gives it.
// The members of a network are held only when they are that name.
struct name_finder final : link_sink {
    name_finder(std::string_view name, std::string &cost) : wanted(name), cost(cost) {}
    void named(std::string_view name, std::string_view given) override
    {
        if (!found && name == wanted) {
            found = true;
            cost.assign(given);
        }
    }
    bool wants(std::string_view name) const override { return name == wanted; }
    std::string_view wanted;
    std::string &cost;
    bool found = false;
};

} // namespace

bool entry_is_there(map_file &map, off_t offset, std::string_view site)
{
    if (offset > map.status().st_size) {
        return false;
    }
    map.reader().seek(offset);
    return name_line_lists(next_line(map), site);
}

bool statement_names(map_file &map, off_t offset, std::string_view name,
                     statement_reader &statements, naming &found)
{
    if (offset > map.status().st_size) {
        return false;
    }
    // Only the start of a line starts a statement: a stale offset inside a
    // line must not pass for one.
    if (offset > 0) {
        map.reader().seek(offset - 1);
        if (next_line(map) != "\n") {
            return false;
        }
    } else {
        map.reader().seek(0);
    }
    name_finder finder(name, found.cost);
    std::string_view line = next_line(map);
    if (line.empty() || !is_whole(line) || !starts_statement(line)) {
        return false;
    }
    statements.first_line(line, finder);
    while (!finder.found && !(line = next_line(map)).empty() && is_whole(line) &&
           continues_statement(line)) {
        statements.next_line(line, finder);
    }
    if (!finder.found && (line.empty() || is_whole(line))) {
        statements.finish(finder);
    }
    found.site = statements.site();
    return finder.found;
}
