#include "connections.h"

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
    for (unsigned char c : {' ', '\t', '\v', '\f', '\r'}) {
        classes[c] = space;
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

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Routing characters at a name's ends are no part of it: "<hoptoad>", "@host".
std::string_view trim_name(std::string_view run)
{
    constexpr std::string_view routing = "@!:%<>\"";
    std::size_t first = run.find_first_not_of(routing);
    if (first == std::string_view::npos) {
        return {};
    }
    return run.substr(first, run.find_last_not_of(routing) - first + 1);
}

std::string_view trim_spaces(std::string_view text)
{
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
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

// Beyond this many names a statement's names are kept in a set.
constexpr std::size_t searched_names = 16;

} // namespace

void statement_reader::first_line(std::string_view line, link_sink &sink)
{
    state_ = state::site;
    site_.clear();
    pending_ = false;
    member_count_ = 0;
    cost_depth_ = 0;
    cost_.clear();
    seen_count_ = 0;
    // Only when used, and by a swap: clear() walks every bucket, and a long
    // statement would leave many for each later statement that uses the set.
    if (!many_seen_.empty()) {
        std::unordered_set<std::string>().swap(many_seen_);
    }
    read_line(line, sink);
}

void statement_reader::next_line(std::string_view line, link_sink &sink)
{
    read_line(line, sink);
}

void statement_reader::finish(link_sink &sink)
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
            for (; at < end && class_of(*at) != line_end; at++) {
                if (*at == '(') {
                    cost_depth_++;
                } else if (*at == ')' && --cost_depth_ == 0) {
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
        if (!is_space(c)) {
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
    case state::aliases: name_once(name, "=", sink); return;
    case state::members:
        // Without costs nothing is awaited.
        if (!keep_costs_) {
            name_once(name, {}, sink);
            return;
        }
        if (!sink.wants(name)) {
            return;
        }
        if (member_count_ == members_.size()) {
            members_.emplace_back();
        }
        members_[member_count_++].assign(name);
        return;
    case state::after_members:
        flush_members({}, sink);
        state_ = state::ignored;
        return;
    case state::ignored: return;
    }
    if (!keep_costs_) {
        name_once(name, {}, sink);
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
        name_once(pending_name_, cost, sink);
    } else if (state_ == state::after_members) {
        flush_members(cost, sink);
        state_ = state::ignored;
    }
}

void statement_reader::flush_pending(link_sink &sink)
{
    if (pending_) {
        pending_ = false;
        name_once(pending_name_, {}, sink);
    }
}

void statement_reader::flush_members(std::string_view cost, link_sink &sink)
{
    for (std::size_t i = 0; i < member_count_; i++) {
        name_once(members_[i], cost, sink);
    }
    member_count_ = 0;
}

void statement_reader::name_once(std::string_view name, std::string_view cost, link_sink &sink)
{
    if (first_naming(name)) {
        sink.named(name, cost);
    }
}

bool statement_reader::first_naming(std::string_view name)
{
    if (seen_count_ < searched_names) {
        auto end = seen_.begin() + static_cast<std::ptrdiff_t>(seen_count_);
        if (std::find(seen_.begin(), end, name) != end) {
            return false;
        }
        if (seen_count_ == seen_.size()) {
            seen_.emplace_back();
        }
        seen_[seen_count_++].assign(name);
        return true;
    }
    if (many_seen_.empty()) {
        many_seen_.insert(seen_.begin(), seen_.begin() + searched_names);
    }
    return many_seen_.emplace(name).second;
}
