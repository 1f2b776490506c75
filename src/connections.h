// The connection statements of map files, read as far as "who names whom"
// needs: a statement's site, and each name it names with the cost given it.
#ifndef SITECARD_CONNECTIONS_H
#define SITECARD_CONNECTIONS_H

#include "ascii.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A statement begins on a line whose first character is neither white space
// nor '#', and goes on over the lines after it that begin with a blank or a
// tab; any other line ends it, and so does the end of what is read.
// Inlined at once: compiled on its own the test loses its early branch on
// '#', which decides most lines of a rebuild.
[[gnu::always_inline]] constexpr bool starts_statement(char first)
{
    return first != '#' && !is_c_space(first);
}

constexpr bool continues_statement(char first)
{
    return is_blank(first);
}

// The same of a line that may be empty, which is neither.
inline bool starts_statement(std::string_view line)
{
    return !line.empty() && starts_statement(line[0]);
}

inline bool continues_statement(std::string_view line)
{
    return !line.empty() && continues_statement(line[0]);
}

// Every naming of a statement, in the statement's order: a name named twice
// comes twice, its first naming first. Both views last only for the call.
class link_sink {
  public:
    virtual ~link_sink() = default;
    // `cost` is "=" for an alias, and empty when none is given.
    virtual void named(std::string_view name, std::string_view cost) = 0;
    // Whether `name` is worth holding while its cost is awaited (a network's
    // members): a sink after one name spares the reader the others.
    virtual bool wants(std::string_view) { return true; }
    // Before a statement's first line is read, and after it has named all it
    // names: for a sink that keeps something of each statement.
    virtual void statement_begins() {}
    virtual void statement_ended() {}
};

// What a line handed to statement_reader::line() is to the statements.
enum class statement_line {
    outside,   // in none: any statement before it has ended
    first,     // begins one, ending any before it
    continued, // goes on with the one being read
};

// One statement at a time, a line at a time, holding no more of it than the
// names awaiting a cost (a link's, and the network members the sink wants)
// and, when costs are kept, the cost being read. Names are cut to name_limit.
class statement_reader {
  public:
    // Without `keep_costs` every cost reaches the sink empty: the builder
    // needs only the names.
    explicit statement_reader(bool keep_costs = true) : keep_costs_(keep_costs) {}

    // Every line of what is read in turn, newline included and so never empty
    // (a line ends at a NUL, as a C string would): the reader begins,
    // continues and ends the statements by the rule above.
    statement_line line(std::string_view line, link_sink &sink)
    {
        const char first = line[0];
        if (in_statement_) {
            if (continues_statement(first)) {
                read_line(line, sink);
                return statement_line::continued;
            }
            finish(sink);
        }
        if (!starts_statement(first)) {
            return statement_line::outside;
        }
        first_line(line, sink);
        return statement_line::first;
    }
    // At the end of what is read: ends the statement being read, if any.
    void finish(link_sink &sink)
    {
        if (in_statement_) {
            in_statement_ = false;
            flush(sink);
            sink.statement_ended();
        }
    }

    // One statement on its own, from a line known to start it, over lines
    // known to continue it; finish() after its last.
    void first_line(std::string_view line, link_sink &sink)
    {
        start();
        sink.statement_begins();
        read_line(line, sink);
    }
    void next_line(std::string_view line, link_sink &sink) { read_line(line, sink); }

    // The statement's first name: empty when it has none (yet).
    const std::string &site() const { return site_; }

  private:
    enum class state {
        site,          // before the first name
        after_site,    // what follows the site decides the form
        links,         // "SITE a(COST), b"
        after_equals,  // "SITE =": aliases, or a network's brace
        aliases,       // "SITE = a, b"
        members,       // "SITE = {m1, m2": the network's members
        after_members, // "SITE = {...}": the members' cost, if one follows
        ignored,       // names nobody (more)
    };

    void start();
    // The names whose costs were awaited.
    void flush(link_sink &sink);
    void read_line(std::string_view line, link_sink &sink);
    void append_cost(std::string_view text);
    void name_token(std::string_view name, link_sink &sink);
    void mark_token(char mark, link_sink &sink);
    void cost_token(std::string_view cost, link_sink &sink);
    void flush_pending(link_sink &sink);
    void flush_members(std::string_view cost, link_sink &sink);

    bool keep_costs_;
    bool in_statement_ = false;
    state state_ = state::site;
    std::string site_;
    bool pending_ = false; // a link's name, awaiting a cost
    std::string pending_name_;
    std::vector<std::string> members_;
    // Within a cost's parentheses; no statement opens 2^64 of them.
    std::uint64_t cost_depth_ = 0;
    std::string cost_;
};

#endif
