#include "connections.h"

#include "map_line.h"

#include <algorithm>
#include <array>

namespace {

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_mark(char c)
{
    return c == ',' || c == '{' || c == '}' || c == '=' || c == ')';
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
    // Cleared, the set would keep its buckets, which clear() goes through at
    // every statement after a long one.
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
    line = line.substr(0, line.find('\0'));
    line = line.substr(0, line.find('#'));
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    std::size_t at = 0;
    while (at < line.size()) {
        if (cost_depth_ > 0) {
            // Up to the parenthesis that closes the cost, or the line's end.
            std::size_t start = at;
            for (; at < line.size(); at++) {
                if (line[at] == '(') {
                    cost_depth_++;
                } else if (line[at] == ')' && --cost_depth_ == 0) {
                    break;
                }
            }
            if (keep_costs_) {
                cost_.append(line.substr(start, at - start));
            }
            if (at < line.size()) {
                at++;
                cost_token(trim_spaces(cost_), sink);
            }
            continue;
        }
        char c = line[at];
        if (is_space(c)) {
            at++;
        } else if (c == '(') {
            cost_depth_ = 1;
            cost_.clear();
            at++;
        } else if (is_mark(c)) {
            mark_token(c, sink);
            at++;
        } else {
            std::size_t start = at;
            while (at < line.size() && !is_space(line[at]) && !is_mark(line[at]) &&
                   line[at] != '(') {
                at++;
            }
            name_token(trim_name(line.substr(start, at - start)), sink);
        }
    }
    // A cost that goes on over the next line: the line break stands as a blank.
    if (cost_depth_ > 0 && keep_costs_) {
        cost_ += ' ';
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
    case state::aliases: this->name(name, "=", sink); return;
    case state::members:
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
        name(pending_name_, cost, sink);
    } else if (state_ == state::after_members) {
        flush_members(cost, sink);
        state_ = state::ignored;
    }
}

void statement_reader::flush_pending(link_sink &sink)
{
    if (pending_) {
        pending_ = false;
        name(pending_name_, {}, sink);
    }
}

void statement_reader::flush_members(std::string_view cost, link_sink &sink)
{
    for (std::size_t i = 0; i < member_count_; i++) {
        name(members_[i], cost, sink);
    }
    member_count_ = 0;
}

void statement_reader::name(std::string_view name, std::string_view cost, link_sink &sink)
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
