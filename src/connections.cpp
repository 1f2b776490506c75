#include "connections.h"

#include "ascii.h"
#include "map_line.h"

#include <algorithm>
#include <array>

namespace {

// What each byte is to the reader: one table lookup per byte, since the
// statements are a good part of what a rebuild reads.
enum char_class : unsigned char {
    part_of_name,
    space,     // white space other than the newline
    mark,      // , { } = and a ')' outside a cost
    open_cost, // (
    line_end,  // the newline, '#' and a NUL: nothing after them counts
};

constexpr std::array<char_class, 256> make_classes()
{
    std::array<char_class, 256> classes{};
    for (int c = 0; c < 256; c++) {
        if (is_c_space(static_cast<char>(c))) {
            classes[static_cast<std::size_t>(c)] = space;
        }
    }
    for (unsigned char c : {',', '{', '}', '=', ')'}) {
        classes[c] = mark;
    }
    classes['('] = open_cost;
    for (unsigned char c : {'\n', '#', '\0'}) {
        classes[c] = line_end;
    }
    return classes;
}
constexpr std::array<char_class, 256> classes = make_classes();

char_class class_of(char c)
{
    return classes[static_cast<unsigned char>(c)];
}

// Byte sets looked up as the classes are.
constexpr std::array<bool, 256> byte_set(std::string_view members)
{
    std::array<bool, 256> set{};
    for (char c : members) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}
constexpr std::array<bool, 256> routing = byte_set("@!:%<>\"");
// What a cost's text runs up to: its parentheses and what ends the line.
constexpr std::array<bool, 256> cost_stops = byte_set(std::string_view("()\n#\0", 5));

bool in(const std::array<bool, 256> &set, char c)
{
    return set[static_cast<unsigned char>(c)];
}

// Routing characters at a name's ends are no part of it: "<hoptoad>", "@host".
std::string_view trim_name(std::string_view run)
{
    while (!run.empty() && in(routing, run.front())) {
        run.remove_prefix(1);
    }
    while (!run.empty() && in(routing, run.back())) {
        run.remove_suffix(1);
    }
    return run;
}

std::string_view trim_spaces(std::string_view text)
{
    while (!text.empty() && is_c_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_c_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Sites that, followed by '{', begin a statement about other statements.
bool is_keyword(std::string_view site)
{
    constexpr std::array<std::string_view, 6> keywords = {"private", "dead", "delete",
                                                          "adjust",  "file", "gateway"};
    return std::find(keywords.begin(), keywords.end(), site) != keywords.end();
}

} // namespace

void statement_reader::start()
{
    in_statement_ = true;
    state_ = state::site;
    site_.clear();
    pending_ = false;
    members_.clear();
    cost_depth_ = 0;
    cost_.clear();
}

void statement_reader::flush(link_sink &sink)
{
    // A cost left open runs to the end of the statement.
    if (cost_depth_ > 0) {
        cost_depth_ = 0;
        cost_token(trim_spaces(cost_), sink);
    }
    if (state_ == state::links) {
        flush_pending(sink);
    } else if (state_ == state::members || state_ == state::after_members) {
        flush_members({}, sink);
    }
    state_ = state::ignored;
}

void statement_reader::read_line(std::string_view line, link_sink &sink)
{
    const char *at = line.data();
    const char *end = at + line.size();
    while (at < end) {
        if (cost_depth_ > 0) {
            // Up to the parenthesis that closes the cost, or the line's end.
            const char *start = at;
            for (; at < end; at++) {
                if (!in(cost_stops, *at)) {
                    continue;
                }
                if (*at == '(') {
                    cost_depth_++;
                } else if (*at != ')' || --cost_depth_ == 0) {
                    break;
                }
            }
            if (keep_costs_) {
                append_cost({start, static_cast<std::size_t>(at - start)});
            }
            if (at == end || *at != ')') {
                break;
            }
            at++;
            cost_token(trim_spaces(cost_), sink);
            continue;
        }
        switch (class_of(*at)) {
        case space: at++; break;
        case open_cost:
            cost_depth_ = 1;
            cost_.clear();
            at++;
            break;
        case mark: mark_token(*at++, sink); break;
        case line_end: at = end; break;
        case part_of_name: {
            const char *start = at;
            while (at < end && class_of(*at) == part_of_name) {
                at++;
            }
            name_token(trim_name({start, static_cast<std::size_t>(at - start)}), sink);
            break;
        }
        }
    }
    // A cost that goes on over the next line: the line break is white space.
    if (cost_depth_ > 0 && keep_costs_) {
        append_cost(" ");
    }
}

// Each run of white space a blank: a cost is one field of -n's tab-separated
// lines, which a tab or a line break would split.
void statement_reader::append_cost(std::string_view text)
{
    for (char c : text) {
        if (!is_c_space(c)) {
            cost_ += c;
        } else if (!cost_.empty() && cost_.back() != ' ') {
            cost_ += ' ';
        }
    }
}

void statement_reader::name_token(std::string_view name, link_sink &sink)
{
    if (name.empty()) {
        return;
    }
    name = name.substr(0, name_limit);
    switch (state_) {
    case state::site:
        site_.assign(name);
        state_ = state::after_site;
        return;
    case state::after_site: state_ = state::links; break;
    case state::links: flush_pending(sink); break;
    case state::after_equals: state_ = state::aliases; [[fallthrough]];
    case state::aliases: sink.named(name, "="); return;
    case state::members:
        // Without costs nothing is awaited.
        if (!keep_costs_) {
            sink.named(name, {});
        } else if (sink.wants(name)) {
            members_.emplace_back(name);
        }
        return;
    case state::after_members:
        flush_members({}, sink);
        state_ = state::ignored;
        return;
    case state::ignored: return;
    }
    if (!keep_costs_) {
        sink.named(name, {});
        return;
    }
    pending_ = true;
    pending_name_.assign(name);
}

void statement_reader::mark_token(char mark, link_sink &sink)
{
    switch (state_) {
    case state::site:
    case state::aliases:
    case state::ignored: return;
    case state::after_site:
        if (mark == '{' && is_keyword(site_)) {
            state_ = state::ignored;
        } else {
            state_ = mark == '=' ? state::after_equals : state::links;
        }
        return;
    case state::links: flush_pending(sink); return;
    case state::after_equals: state_ = mark == '{' ? state::members : state::aliases; return;
    case state::members:
        if (mark == '}') {
            state_ = state::after_members;
        }
        return;
    case state::after_members:
        flush_members({}, sink);
        state_ = state::ignored;
        return;
    }
}

void statement_reader::cost_token(std::string_view cost, link_sink &sink)
{
    if (state_ == state::links && pending_) {
        pending_ = false;
        sink.named(pending_name_, cost);
    } else if (state_ == state::after_members) {
        flush_members(cost, sink);
        state_ = state::ignored;
    }
}

void statement_reader::flush_pending(link_sink &sink)
{
    if (pending_) {
        pending_ = false;
        sink.named(pending_name_, {});
    }
}

void statement_reader::flush_members(std::string_view cost, link_sink &sink)
{
    for (const std::string &member : members_) {
        sink.named(member, cost);
    }
    members_.clear();
}
