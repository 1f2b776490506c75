// -s's pattern: an extended regular expression, as grep -E takes it, matched
// against one line at a time in time linear in the line, whatever the pattern.
#ifndef SITECARD_LINE_PATTERN_H
#define SITECARD_LINE_PATTERN_H

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A compiled pattern: a Thompson automaton over bytes, its sets of states
// turned into a deterministic automaton as lines need them, in a cache of
// bounded size.
class line_pattern {
  public:
    // False, with the reason in `reason`, when `pattern` does not compile (the
    // C library's reason when the library refuses it too) or holds what this
    // matcher does not do; `fold_case` ignores ASCII case.
    bool compile(const char *pattern, bool fold_case, std::string &reason);
    // Whether the pattern matches somewhere in `line`, without its newline;
    // NUL bytes are bytes of the line.
    bool matches(std::string_view line) const;
    // Bytes that every matching line holds, one after another (ASCII case
    // aside, with `fold_case`); empty when the pattern names none for sure.
    const std::string &literal() const { return literal_; }
    bool fold_case() const { return fold_case_; }

    enum class kind : std::uint8_t { bytes, split, line_start, line_end, match };
    struct state {
        kind what;
        std::uint32_t out;  // the next state
        std::uint32_t out1; // a split's other branch; a byte state's set
    };

  private:
    std::int32_t step(std::int32_t from, unsigned char byte) const;
    bool matches_at_end(std::int32_t at) const;
    // Adds to `found_` the states that consume a byte or wait for the end of
    // the line, reached from `from` by moves that consume none.
    void close(std::uint32_t from, bool line_start, bool line_end) const;
    std::int32_t intern(bool first) const;
    void flush() const;

    std::vector<state> states_;
    std::vector<std::bitset<256>> sets_;
    std::uint32_t start_ = 0;
    bool always_ = false; // every line matches, the empty one included
    bool fold_case_ = false;
    std::string literal_;

    // The deterministic automaton so far: state 0 is the line's start, each
    // state a row of 256 moves and the sorted states of the other it stands for.
    mutable std::vector<std::int32_t> moves_;
    mutable std::vector<std::vector<std::uint32_t>> members_;
    mutable std::vector<std::int8_t> at_end_; // unknown, no, yes
    mutable std::unordered_map<std::string, std::int32_t> ids_;
    mutable std::vector<std::uint32_t> found_;
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t generation_ = 0;
    mutable bool reached_match_ = false;
    mutable std::vector<std::uint32_t> stack_;
    mutable std::string key_;
};

// The longest run of bytes that every match of the extended regular
// expression `pattern`, which compiles, must hold; empty when none is sure.
std::string required_literal(std::string_view pattern);

#endif
