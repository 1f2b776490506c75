/*
 * Compiles an extended regular expression and tests lines against it in one pass. The parser turns
 * the pattern into a tree of nodes, the builder turns the tree into linked states, and flush()
 * seeds a cache of deterministic states that matches() walks a byte at a time. A move not yet
 * known goes through step(), which follows the states with close() and numbers the resulting set
 * with intern(). The cache and scratch vectors are mutable, so even the const calls write to the
 * object, and threads cannot share one without locking. compile() has to succeed before matches()
 * is called.
 */
#include "lookup/line_pattern.h"

#include "ascii.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex.h>
#include <utility>

namespace {

using byte_set = std::bitset<256>;
using state = line_pattern::state;
using kind = line_pattern::kind;

// More states than this and a byte the cache has not seen would cost too
// much; intervals are copies of their atom, so a pattern can ask for many.
constexpr std::size_t max_states = 10000;
// Groups, and operators stacked on one atom, nested deeper than this are
// refused rather than risk the stack.
constexpr int max_depth = 1000;
// The cache of the deterministic automaton is emptied when it holds this
// many states: a few MiB, whatever the pattern.
constexpr std::size_t max_cached = 2048;

// Values a move can have besides a state's number. They are negative so that matches() tells them
// from a state with a single test.
constexpr std::int32_t unknown = -1;
constexpr std::int32_t accept = -2;
constexpr std::int32_t dead = -3;

// A parsed pattern.
struct node {
    enum type { empty, bytes, line_start, line_end, concat, alternation, repeat } what = empty;
    // An index into the sets the parser fills, used by a bytes node; min and max are used by a
    // repeat, whose one part is what it repeats.
    std::uint32_t set = 0;
    int min = 0;
    int max = 0; // -1: no bound
    int height = 0;
    std::vector<node> parts;
};

// Sets a node's height from its parts': the depth a walk of it recurses to.
void measure(node &n)
{
    // Looks one level down only, so the parts must have been measured before. A node without parts
    // has height 0.
    n.height = 0;
    for (const node &part : n.parts) {
        n.height = std::max(n.height, part.height + 1);
    }
}

// The bytes of a named class as the C locale has them; false for a name
// that is none.
bool class_bytes(std::string_view name, byte_set &set)
{
    static const char *const names[] = {"alpha", "digit", "alnum", "upper", "lower", "space",
                                        "blank", "punct", "print", "graph", "cntrl", "xdigit"};
    // The place of the name in the table picks the case below, so the two must stay in the same
    // order. Bytes are added to what `set` already holds, which lets [[:digit:]x] gather its
    // members one after another.
    const auto found = std::find(std::begin(names), std::end(names), name);
    if (found == std::end(names)) {
        return false;
    }
    for (int b = 0; b < 256; b++) {
        const int c = b;
        bool in = false;
        switch (found - std::begin(names)) {
        case 0: in = std::isalpha(c) != 0; break;
        case 1: in = std::isdigit(c) != 0; break;
        case 2: in = std::isalnum(c) != 0; break;
        case 3: in = std::isupper(c) != 0; break;
        case 4: in = std::islower(c) != 0; break;
        case 5: in = std::isspace(c) != 0; break;
        case 6: in = std::isblank(c) != 0; break;
        case 7: in = std::ispunct(c) != 0; break;
        case 8: in = std::isprint(c) != 0; break;
        case 9: in = std::isgraph(c) != 0; break;
        case 10: in = std::iscntrl(c) != 0; break;
        default: in = std::isxdigit(c) != 0; break;
        }
        if (in) {
            set.set(static_cast<std::size_t>(b));
        }
    }
    return true;
}

bool is_word_byte(unsigned char c)
{
    return std::isalnum(c) != 0 || c == '_';
}

// Recursive descent over the pattern with at_ as the one cursor: alternation() calls
// concatenation(), which calls atom() and then repetition() for each operator that follows, and
// atom() goes back to alternation() for a group. A false return means reason_ is set and the tree
// is to be dropped.
class parser {
  public:
    parser(std::string_view pattern, bool fold_case, std::vector<byte_set> &sets)
        : pattern_(pattern), fold_case_(fold_case), sets_(sets)
    {
    }
    bool parse(node &root, std::string &reason)
    {
        if (!alternation(root, 0) || (at_ < pattern_.size() && fail("unmatched )"))) {
            reason = reason_;
            return false;
        }
        return true;
    }

  private:
    // Returns false so that a caller can set the reason and give up in one statement.
    bool fail(const char *why)
    {
        reason_ = why;
        return false;
    }
    bool more() const { return at_ < pattern_.size(); }
    char peek() const { return pattern_[at_]; }
    // Without regard to case: a letter in a set brings its other case, so
    // that a line matches as its letters in either case would.
    byte_set folded(byte_set set) const
    {
        if (fold_case_) {
            for (std::size_t c = 'a'; c <= 'z'; c++) {
                if (set[c] || set[c - 'a' + 'A']) {
                    set.set(c);
                    set.set(c - 'a' + 'A');
                }
            }
        }
        return set;
    }
    node set_node(byte_set set)
    {
        // The set is folded here for each kind of atom. A negated bracket arrives already folded
        // and complemented, and folding it again changes nothing, as it holds both cases of a
        // letter or neither.
        set = folded(set);
        node n;
        n.what = node::bytes;
        // The node keeps an index, not the set, so the copies an interval makes share one set:
        // a{3} becomes three states and one entry in sets_.
        n.set = static_cast<std::uint32_t>(sets_.size());
        sets_.push_back(set);
        return n;
    }
    node byte_node(unsigned char c)
    {
        byte_set set;
        set.set(c);
        return set_node(set);
    }

    bool alternation(node &out, int depth)
    {
        // Two limits guard the stack: depth counts the groups open while parsing, and height,
        // checked at the end, counts how deep a later walk of the tree goes, stacked operators
        // included.
        if (depth > max_depth) {
            return fail("pattern nested too deep");
        }
        node branches;
        branches.what = node::alternation;
        for (;;) {
            node branch;
            if (!concatenation(branch, depth)) {
                return false;
            }
            measure(branch);
            branches.parts.push_back(std::move(branch));
            if (!more() || peek() != '|') {
                break;
            }
            at_++;
        }
        // A lone branch is handed up without an alternation around it. An empty branch, as in a|,
        // is a concat with no parts and matches the empty string.
        out = branches.parts.size() == 1 ? std::move(branches.parts[0]) : std::move(branches);
        measure(out);
        return out.height <= max_depth || fail("pattern nested too deep");
    }

    bool concatenation(node &out, int depth)
    {
        out.what = node::concat;
        // Stops without consuming '|' or a group's ')', which the callers look for. Outside any
        // group a ')' is taken as an ordinary byte.
        while (more() && peek() != '|' && !(peek() == ')' && depth > 0)) {
            node piece;
            if (!atom(piece, depth)) {
                return false;
            }
            // Operators stack: a+? becomes a repeat of 0 to 1 around a repeat of 1 or more. The
            // pattern comes from a C string and so holds no NUL, which strchr would find as the
            // list's terminator.
            while (more() && std::strchr("*+?{", peek()) != nullptr) {
                if (piece.what == node::line_start || piece.what == node::line_end) {
                    return fail("an anchor repeated");
                }
                node repeated;
                repeated.what = node::repeat;
                if (!repetition(repeated)) {
                    return false;
                }
                repeated.parts.push_back(std::move(piece));
                measure(repeated);
                if (repeated.height > max_depth) {
                    return fail("pattern nested too deep");
                }
                piece = std::move(repeated);
            }
            out.parts.push_back(std::move(piece));
        }
        return true;
    }

    // Reads one operator into min and max. {2,5} gives 2 and 5, {2} gives 2 and 2, {2,} gives 2
    // and -1, and {,5} gives 0 and 5; '*', '+' and '?' are 0 and -1, 1 and -1, 0 and 1.
    bool repetition(node &out)
    {
        const char c = pattern_[at_++];
        out.min = c == '+' ? 1 : 0;
        out.max = c == '?' ? 1 : -1;
        if (c != '{') {
            return true;
        }
        auto number = [&](int &n) {
            const std::size_t from = at_;
            n = 0;
            while (more() && peek() >= '0' && peek() <= '9') {
                // Held at one past the largest count allowed, so a long run of digits cannot
                // overflow the int and is still refused by the test on RE_DUP_MAX below.
                n = std::min(n * 10 + (peek() - '0'), RE_DUP_MAX + 1);
                at_++;
            }
            return at_ > from;
        };
        const bool has_min = number(out.min);
        if (!has_min) {
            out.min = 0;
        }
        if (more() && peek() == ',') {
            at_++;
            if (!number(out.max)) {
                out.max = -1;
            }
        } else if (!has_min) {
            return fail("invalid interval");
        } else {
            out.max = out.min;
        }
        if (!more() || peek() != '}') {
            return fail("invalid interval");
        }
        at_++;
        if (out.min > RE_DUP_MAX || out.max > RE_DUP_MAX) {
            return fail("interval count too large");
        }
        if (out.max >= 0 && out.max < out.min) {
            return fail("invalid interval");
        }
        return true;
    }

    // Reads one atom and leaves at_ just past it. The caller has checked that a character is left.
    bool atom(node &out, int depth)
    {
        const char c = pattern_[at_++];
        switch (c) {
        case '(':
            if (!alternation(out, depth + 1)) {
                return false;
            }
            if (!more()) {
                return fail("unmatched (");
            }
            // Within a group alternation() succeeds only at a ')' or at the pattern's end, and the
            // end was ruled out above, so the character skipped is the ')'.
            at_++;
            return true;
        case '[': return bracket(out);
        case '.': {
            byte_set any;
            out = set_node(any.set());
            return true;
        }
        case '^': out.what = node::line_start; return true;
        case '$': out.what = node::line_end; return true;
        // An operator gets here only with no atom before it, as at the pattern's start or just
        // after '(' or '|'; concatenation() takes the others.
        case '*':
        case '+':
        case '?':
        case '{': return fail("nothing to repeat");
        case '\\': return escape(out);
        default: out = byte_node(static_cast<unsigned char>(c)); return true;
        }
    }

    bool escape(node &out)
    {
        if (!more()) {
            return fail("trailing backslash");
        }
        const unsigned char c = static_cast<unsigned char>(pattern_[at_++]);
        byte_set set;
        switch (c) {
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return fail("back references (\\1 to \\9) are not supported");
        case 'b':
        case 'B':
        case '<':
        case '>': return fail("word boundaries (\\b, \\B, \\<, \\>) are not supported");
        case '`': out.what = node::line_start; return true;
        case '\'': out.what = node::line_end; return true;
        case 'w':
        case 'W':
        case 's':
        case 'S':
            for (int b = 0; b < 256; b++) {
                const unsigned char byte = static_cast<unsigned char>(b);
                set[b] = c == 'w' || c == 'W' ? is_word_byte(byte) : std::isspace(byte) != 0;
            }
            if (c == 'W' || c == 'S') {
                set.flip();
            }
            out = set_node(set);
            return true;
        // Any other escaped character stands for itself, so \. is a dot and \n is the letter n,
        // not a newline.
        default: out = byte_node(c); return true;
        }
    }

    // One end of a range, or a lone character: a byte, or a collating
    // symbol or equivalence class of one byte.
    bool bracket_byte(unsigned char &c)
    {
        if (peek() == '[' && at_ + 1 < pattern_.size() &&
            (pattern_[at_ + 1] == '.' || pattern_[at_ + 1] == '=')) {
            const char close[] = {pattern_[at_ + 1], ']', '\0'};
            const std::size_t end = pattern_.find(close, at_ + 2);
            if (end == std::string_view::npos) {
                return fail("unmatched [");
            }
            // Exactly one byte must lie between the opening and closing marks. In [.-.] the '-' is
            // at at_ + 2 and the closing mark at at_ + 3, so '-' can be named as an end of a
            // range.
            if (end != at_ + 3) {
                return fail("collating elements of more than one character are not supported");
            }
            c = static_cast<unsigned char>(pattern_[at_ + 2]);
            at_ = end + 2;
            return true;
        }
        c = static_cast<unsigned char>(pattern_[at_++]);
        return true;
    }

    bool bracket(node &out)
    {
        byte_set set;
        bool negate = false;
        if (more() && peek() == '^') {
            negate = true;
            at_++;
        }
        for (bool first = true;; first = false) {
            if (!more()) {
                return fail("unmatched [");
            }
            // A ']' in the first place, after any '^', is a member and not the end: []a] holds ']'
            // and 'a'.
            if (peek() == ']' && !first) {
                at_++;
                break;
            }
            if (peek() == '[' && at_ + 1 < pattern_.size() && pattern_[at_ + 1] == ':') {
                const std::size_t end = pattern_.find(":]", at_ + 2);
                if (end == std::string_view::npos) {
                    return fail("unmatched [");
                }
                if (!class_bytes(pattern_.substr(at_ + 2, end - at_ - 2), set)) {
                    return fail("invalid character class");
                }
                at_ = end + 2;
                // A class cannot begin a range, so [[:digit:]-z] is refused, but in [[:digit:]-]
                // the '-' comes last and is read as a member on the next round.
                if (more() && peek() == '-' && at_ + 1 < pattern_.size() &&
                    pattern_[at_ + 1] != ']') {
                    return fail("invalid range end");
                }
                continue;
            }
            unsigned char low = 0;
            if (!bracket_byte(low)) {
                return false;
            }
            unsigned char high = low;
            // A '-' just before the closing ']' is no range: [a-] holds 'a' and '-'. The test
            // leaves it unread for the next round.
            if (at_ + 1 < pattern_.size() && peek() == '-' && pattern_[at_ + 1] != ']') {
                at_++;
                if (peek() == '[' && at_ + 1 < pattern_.size() && pattern_[at_ + 1] == ':') {
                    return fail("invalid range end");
                }
                if (!bracket_byte(high)) {
                    return false;
                }
                if (high < low) {
                    return fail("invalid range end");
                }
            }
            // The counter is an int because high may be 255, where an unsigned char would wrap to
            // 0 and the loop would not end. Ranges go by byte value.
            for (int b = low; b <= high; b++) {
                set.set(static_cast<std::size_t>(b));
            }
        }
        // Folded before the complement: [^a] with case ignored matches
        // neither a nor A.
        set = folded(set);
        out = set_node(negate ? ~set : set);
        return true;
    }

    std::string_view pattern_;
    bool fold_case_;
    std::vector<byte_set> &sets_;
    std::size_t at_ = 0;
    std::string reason_;
};

// Thompson's construction, from the end of the pattern back: each part is
// built knowing the state its matches go on to.
class builder {
  public:
    explicit builder(std::vector<state> &states) : states_(states) {}
    bool too_large() const { return too_large_; }
    std::uint32_t add(kind what, std::uint32_t out, std::uint32_t out1 = 0)
    {
        // A full table yields index 0 and sets the flag. That index is not a real answer, so
        // too_large() has to be asked before the result is used.
        if (states_.size() >= max_states) {
            too_large_ = true;
            return 0;
        }
        states_.push_back({what, out, out1});
        return static_cast<std::uint32_t>(states_.size() - 1);
    }
    // Adds the states for `n` and returns the one to enter by; its matches go on to `next`. The
    // recursion goes as deep as the node's height, which the parser has bounded.
    std::uint32_t build(const node &n, std::uint32_t next)
    {
        if (too_large_) {
            return 0;
        }
        switch (n.what) {
        case node::empty: return next;
        case node::bytes: return add(kind::bytes, next, n.set);
        case node::line_start: return add(kind::line_start, next);
        case node::line_end: return add(kind::line_end, next);
        case node::concat:
            // Last part first, since each part needs the entry of the one after it. For ab, b is
            // built leading to `next`, then a leading to b, and a's state is returned.
            for (auto part = n.parts.rbegin(); part != n.parts.rend(); ++part) {
                next = build(*part, next);
            }
            return next;
        case node::alternation: {
            // The branches share `next`, and one split fewer than there are branches chooses among
            // them: a|b|c becomes split(a, split(b, c)).
            std::uint32_t entry = build(n.parts.back(), next);
            for (std::size_t i = n.parts.size() - 1; i-- > 0;) {
                const std::uint32_t branch = build(n.parts[i], next);
                entry = add(kind::split, branch, entry);
            }
            return entry;
        }
        case node::repeat: break;
        }
        const node &part = n.parts[0];
        std::uint32_t entry = next;
        if (n.max < 0) {
            // A loop back through a split: at least once, then again or on.
            const std::uint32_t loop = add(kind::split, 0, next);
            const std::uint32_t body = build(part, loop);
            // The index in `loop` may be the 0 of a full table, and writing through it would
            // overwrite the match state.
            if (too_large_) {
                return 0;
            }
            states_[loop].out = body;
            entry = n.min == 0 ? loop : body;
        } else {
            // The optional copies, innermost first, each behind a split that can skip to `next`.
            // For a{2,4} this makes two splits and two copies, and the loop after it puts two
            // required copies in front.
            for (int i = n.min; i < n.max; i++) {
                entry = add(kind::split, build(part, entry), next);
            }
        }
        // An unbounded repeat already has one copy in its loop, so counting starts at 1: a{3,}
        // gets two more in front of it. Nested counts multiply: (a{100}){100} asks for 10000 byte
        // states and, with the match state, passes max_states.
        for (int i = n.max < 0 ? 1 : 0; i < n.min; i++) {
            entry = build(part, entry);
        }
        return entry;
    }

  private:
    std::vector<state> &states_;
    bool too_large_ = false;
};

// The end of a bracket expression that starts at `at`: past its ']', or the
// pattern's end.
std::size_t after_bracket(std::string_view pattern, std::size_t at)
{
    // Follows the same rules as parser::bracket, so that both see the same end. In []a]b the first
    // ']' is a member, and the result is 4, the place of b.
    std::size_t i = at + 1;
    if (i < pattern.size() && pattern[i] == '^') {
        i++;
    }
    if (i < pattern.size() && pattern[i] == ']') {
        i++;
    }
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == ']') {
            return i + 1;
        }
        // The ']' that ends [:alpha:] or [.x.] does not close the expression, so the inner item is
        // skipped whole.
        if (c == '[' && i + 1 < pattern.size() &&
            (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
            const char close[] = {pattern[i + 1], ']', '\0'};
            std::size_t end = pattern.find(close, i + 2);
            if (end == std::string_view::npos) {
                return pattern.size();
            }
            i = end + 2;
            continue;
        }
        i++;
    }
    return pattern.size();
}

// The end of a group that opens at `at`: past its ')', or the pattern's end.
std::size_t after_group(std::string_view pattern, std::size_t at)
{
    int depth = 0;
    std::size_t i = at;
    while (i < pattern.size()) {
        char c = pattern[i];
        // Escapes and brackets are skipped whole so that a parenthesis in them is not counted: for
        // (a[)]b)c the result is 7, the place of c. A skip past the end just ends the loop.
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            i = after_bracket(pattern, i);
        } else {
            if (c == '(') {
                depth++;
            } else if (c == ')' && --depth == 0) {
                return i + 1;
            }
            i++;
        }
    }
    return pattern.size();
}

} // namespace

std::string required_literal(std::string_view pattern)
{
    // Only the top level's run of plain characters, each matched exactly
    // once, is sure to be in every match; anything else ends a run.
    std::string best;
    std::string run;
    auto end_run = [&] {
        // Only a longer run replaces the best, so the first of equal runs is kept.
        if (run.size() > best.size()) {
            best = run;
        }
        run.clear();
    };
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        switch (c) {
        // Groups and brackets are skipped whole below, so this '|' is at the top level, and a
        // match may take either side: no run is sure.
        case '|': return {};
        case '\\':
            // An escaped special character stands for itself; other escapes
            // (back references, the library's word boundaries) may not.
            if (i + 1 < pattern.size() && std::strchr(".[]()*+?{}|^$\\", pattern[i + 1]) &&
                pattern[i + 1] != '\0') {
                run += pattern[i + 1];
            } else {
                end_run();
            }
            i += 2;
            break;
        case '[':
            end_run();
            i = after_bracket(pattern, i);
            break;
        case '(':
            end_run();
            i = after_group(pattern, i);
            break;
        case '*':
        case '+':
        case '?':
        case '{':
            // The atom before may be absent or repeated; after '+' too, which
            // a '?' or '*' after it makes optional.
            if (!run.empty()) {
                // Takes back the character the operator applies to. In ab+cd the run ab is cut to
                // a, and cd, the longer, is the result.
                run.pop_back();
            }
            end_run();
            // Goes past the '}' so that the digits of an interval are not taken for literal
            // characters.
            i = c == '{' ? std::min(pattern.find('}', i), pattern.size()) + 1 : i + 1;
            break;
        case '.':
        case '^':
        case '$':
        case ')':
            end_run();
            i++;
            break;
        default: run += c; i++;
        }
    }
    end_run();
    return best;
}

bool line_pattern::compile(const char *pattern, bool fold_case, std::string &reason)
{
    // The library's refusal comes first, in its words; its matcher is not
    // used, as it can take the square of a line's length.
    regex_t regex;
    int error =
        regcomp(&regex, pattern, REG_EXTENDED | REG_NOSUB | (fold_case ? REG_ICASE : 0));
    if (error != 0) {
        char text[512];
        regerror(error, &regex, text, sizeof text);
        reason = text;
        return false;
    }
    regfree(&regex);

    // From here on the previous pattern is being replaced, so a refusal further down leaves
    // nothing to match with, while the library's refusal above leaves the object as it was.
    states_.clear();
    sets_.clear();
    node root;
    if (!parser(pattern, fold_case, sets_).parse(root, reason)) {
        return false;
    }
    builder build(states_);
    // The match state goes in first because building runs backwards from it. It is state 0, and
    // its `out` is not followed.
    const std::uint32_t match = build.add(kind::match, 0);
    start_ = build.build(root, match);
    if (build.too_large()) {
        reason = "pattern too large: more than " + std::to_string(max_states) +
                 " states, its intervals counted out";
        return false;
    }
    fold_case_ = fold_case;
    literal_ = required_literal(pattern);
    if (fold_case) {
        for (char &c : literal_) {
            c = lower_case(c);
        }
    }
    // flush() raises the generation to 1 before its first walk, so the zeros here mean that no
    // state has been visited.
    seen_.assign(states_.size(), 0);
    generation_ = 0;
    flush();
    // flush() makes no first state when a match is reached before any byte is read, as with a* or
    // ^, so an empty table means that any line matches.
    always_ = moves_.empty();
    return true;
}

// Walks with its own stack rather than by recursion, so a long chain of splits costs no call
// depth. The caller raises generation_ and clears found_ and reached_match_ first; several calls
// under one generation then gather into one set.
void line_pattern::close(std::uint32_t from, bool line_start, bool line_end) const
{
    stack_.push_back(from);
    while (!stack_.empty()) {
        const std::uint32_t at = stack_.back();
        stack_.pop_back();
        // Visiting a state once per generation also ends the loops that consume nothing, such as
        // those of (a*)*.
        if (seen_[at] == generation_) {
            continue;
        }
        seen_[at] = generation_;
        const state &s = states_[at];
        switch (s.what) {
        case kind::bytes: found_.push_back(at); break;
        case kind::match: reached_match_ = true; break;
        case kind::split:
            stack_.push_back(s.out1);
            stack_.push_back(s.out);
            break;
        case kind::line_start:
            if (line_start) {
                stack_.push_back(s.out);
            }
            break;
        case kind::line_end:
            if (line_end) {
                stack_.push_back(s.out);
            } else {
                // Whether the line ends here is not known yet, so the state is kept in the set for
                // matches_at_end() to take up.
                found_.push_back(at);
            }
            break;
        }
    }
}

std::int32_t line_pattern::intern(bool first) const
{
    // Sorted so that one set reached in different orders gives one key. The leading letter keeps
    // the line's start apart from a later state with the same members: $^ matches an empty line
    // only, yet waits on the same '$' before and after a byte.
    std::sort(found_.begin(), found_.end());
    key_.assign(1, first ? 'f' : 'n');
    key_.append(reinterpret_cast<const char *>(found_.data()),
                found_.size() * sizeof(std::uint32_t));
    // The new number is the index of the row about to be added. members_, moves_ and at_end_ must
    // grow together, as state n has its moves from n * 256 on.
    auto [it, added] = ids_.try_emplace(key_, static_cast<std::int32_t>(members_.size()));
    if (added) {
        members_.push_back(found_);
        moves_.resize(moves_.size() + 256, unknown);
        at_end_.push_back(0);
    }
    return it->second;
}

// Empties the cache and puts the line's start back as state 0, which matches() relies on. State
// numbers from before no longer hold, and found_ and reached_match_ are overwritten.
void line_pattern::flush() const
{
    moves_.clear();
    members_.clear();
    at_end_.clear();
    ids_.clear();
    generation_++;
    found_.clear();
    reached_match_ = false;
    close(start_, true, false);
    if (!reached_match_) {
        intern(true);
    }
}

// Works out where `byte` leads from cached state `from`: each member whose set holds the byte
// moves on, and what they reach is gathered in found_. The result is stored so that the next such
// byte costs one lookup.
std::int32_t line_pattern::step(std::int32_t from, unsigned char byte) const
{
    generation_++;
    found_.clear();
    reached_match_ = false;
    for (std::uint32_t at : members_[static_cast<std::size_t>(from)]) {
        const state &s = states_[at];
        if (s.what == kind::bytes && sets_[s.out1][byte]) {
            close(s.out, false, false);
        }
    }
    // A match may begin at any byte.
    close(start_, false, false);
    // Once a match is reached the rest of the line does not matter. An empty set means that
    // nothing can match any more, as for ^ab after a first byte x.
    std::int32_t to = accept;
    if (!reached_match_) {
        if (found_.empty()) {
            to = dead;
        } else if (members_.size() >= max_cached) {
            // flush() overwrites found_, so the new set is moved out and put back. The move is not
            // stored, because `from` no longer names the state it did.
            std::vector<std::uint32_t> kept = std::move(found_);
            flush();
            found_ = std::move(kept);
            return intern(false);
        } else {
            to = intern(false);
        }
    }
    moves_[static_cast<std::size_t>(from) * 256 + byte] = to;
    return to;
}

// The answer is kept per state in at_end_: 0 for not yet known, 1 for no, 2 for yes. Only members
// waiting at a line end can still lead to a match here.
bool line_pattern::matches_at_end(std::int32_t at) const
{
    std::int8_t &known = at_end_[static_cast<std::size_t>(at)];
    if (known == 0) {
        generation_++;
        found_.clear();
        reached_match_ = false;
        for (std::uint32_t member : members_[static_cast<std::size_t>(at)]) {
            if (states_[member].what == kind::line_end) {
                // State 0 is left at the first byte and not entered again, since step() interns
                // its sets under the other letter; ending in it means that the line is empty.
                close(member, at == 0, true);
            }
        }
        // The line's start is its end too when it is empty.
        known = reached_match_ ? 2 : 1;
    }
    return known == 2;
}

bool line_pattern::matches(std::string_view line) const
{
    if (always_) {
        return true;
    }
    // For ab on the line xab, x leads from state 0 to a state waiting for a, a to one waiting for
    // a or b, and b to accept, which ends the scan.
    std::int32_t at = 0;
    for (char c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        std::int32_t to = moves_[static_cast<std::size_t>(at) * 256 + byte];
        if (to < 0) {
            // Only an unknown move needs step(); what it returns may itself be accept or dead, so
            // those are tested afterwards.
            if (to == unknown) {
                to = step(at, byte);
            }
            if (to == accept) {
                return true;
            }
            if (to == dead) {
                return false;
            }
        }
        at = to;
    }
    return matches_at_end(at);
}
