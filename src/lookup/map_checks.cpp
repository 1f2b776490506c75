#include "lookup/map_checks.h"

#include "map_line.h"

namespace {

// Whether a line starts at `offset`, where it leaves the reader: a stale
// offset inside a line must not pass for the line it lands on.
bool line_starts_at(map_file &map, off_t offset)
{
    // The end of the file starts no line.
    if (offset >= map.status().st_size) {
        return false;
    }
    // Past the newline before `offset`, or the byte after it, when there is one.
    return map.reader().line_start_from(offset, offset + 1) == offset;
}

// The line that starts at `offset`, or empty when none does or it is too long
// to be read whole: no line the rebuild read.
std::string_view whole_line_at(map_file &map, off_t offset)
{
    if (!line_starts_at(map, offset)) {
        return {};
    }
    input_line line = map.next_line();
    return line.whole ? line.text : std::string_view();
}

} // namespace

// What a statement is read for; a member of a network is held only when wanted.
class statement_sink : public link_sink {
  public:
    // Enough has been read.
    virtual bool done() const = 0;
};

namespace {

// Whether a statement names the name sought, and the cost it first gives it.
struct name_finder final : statement_sink {
    name_finder(std::string_view name, std::string &cost) : wanted(name), cost(cost) {}
    void named(std::string_view name, std::string_view given) override
    {
        if (!found && name == wanted) {
            found = true;
            cost.assign(given);
        }
    }
    bool wants(std::string_view name) override { return name == wanted; }
    bool done() const override { return found; }
    std::string_view wanted;
    std::string &cost;
    bool found = false;
};

// Every name a statement names with its first cost, as long as there is room,
// and the name sought, whose first naming ends the reading once the record can
// no longer be complete.
struct name_recorder final : statement_sink {
    name_recorder(std::unordered_map<std::string, std::string> &costs, std::size_t room,
                  std::string_view name, std::string &cost)
        : costs(costs), room(room), finder(name, cost)
    {
    }
    void named(std::string_view name, std::string_view given) override
    {
        finder.named(name, given);
        if (costs.size() < room) {
            costs.try_emplace(std::string(name), given);
        } else {
            complete = false;
        }
    }
    bool wants(std::string_view name) override
    {
        if (held + costs.size() < room) {
            held++;
            return true;
        }
        complete = false;
        return finder.wants(name);
    }
    bool done() const override { return finder.found && !complete; }
    std::unordered_map<std::string, std::string> &costs;
    std::size_t room;
    name_finder finder;
    std::size_t held = 0; // members taken, awaiting their cost
    bool complete = true;
};

} // namespace

bool entry_is_there(map_file &map, off_t offset, std::string_view site)
{
    return line_starts_at(map, offset) && name_line_lists(map.next_line().text, site);
}

bool news_link_is_there(map_file &map, off_t offset, std::string_view name, naming &found,
                        off_t &news_line)
{
    std::string_view first = whole_line_at(map, offset);
    if (!is_name_line(first)) {
        return false;
    }
    found.site.assign(name_reader(first).next());
    found.cost = "#U";
    // A longer line than the reader holds whole may still end the entry; the
    // rebuild reads no news line that long.
    input_line line;
    for (off_t at = map.reader().position(); !(line = map.next_line()).text.empty();
         at = map.reader().position()) {
        if (ends_entry(line.text)) {
            break;
        }
        if (line.whole && news_line_lists(line.text, name)) {
            news_line = at;
            return true;
        }
    }
    return false;
}

bool statement_check::read(map_file &map, off_t offset, statement_sink &sink)
{
    std::string_view first = whole_line_at(map, offset);
    if (!starts_statement(first)) {
        return false;
    }
    reader_.first_line(first, sink);
    input_line line;
    while (!sink.done() && (line = map.next_line()).whole && !line.text.empty() &&
           continues_statement(line.text)) {
        reader_.next_line(line.text, sink);
    }
    if (!sink.done() && line.whole) {
        reader_.finish(sink);
    }
    return true;
}

bool statement_check::names(map_file &map, off_t offset, std::string_view name, naming &found)
{
    const file_version file = version_of(map.status());
    statement_memo &memo = memo_;
    if (memo.offset != offset || memo.file != file) {
        memo = {};
        name_recorder recorder(memo.costs, memo_max, name, found.cost);
        memo.statement = read(map, offset, recorder);
        memo.complete = recorder.complete;
        memo.site = reader_.site();
        memo.file = file;
        memo.offset = offset;
        found.site = memo.site;
        return memo.statement && recorder.finder.found;
    }
    if (!memo.statement) {
        return false;
    }
    found.site = memo.site;
    if (auto named = memo.costs.find(std::string(name)); named != memo.costs.end()) {
        found.cost = named->second;
        return true;
    }
    if (memo.complete) {
        return false;
    }
    name_finder finder(name, found.cost);
    return read(map, offset, finder) && finder.found;
}
