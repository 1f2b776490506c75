// -s: the lines of every entry the index records that match an extended
// regular expression, through the C library's regcomp and regexec.
#ifndef SITECARD_ENTRY_SEARCH_H
#define SITECARD_ENTRY_SEARCH_H

#include <regex.h>
#include <string>
#include <string_view>

// A compiled pattern, matched against one line at a time.
class line_pattern {
  public:
    line_pattern() = default;
    ~line_pattern();
    line_pattern(const line_pattern &) = delete;
    line_pattern &operator=(const line_pattern &) = delete;

    // False, with the library's reason in `reason`, when `pattern` does not
    // compile; `fold_case` ignores ASCII case.
    bool compile(const char *pattern, bool fold_case, std::string &reason);
    // Whether the pattern matches `line`, without its newline; NUL bytes are
    // bytes of the line where the library can be told where a line ends.
    bool matches(std::string_view line) const;
    // Bytes that every matching line holds, one after another (ASCII case
    // aside, with `fold_case`); empty when the pattern names none for sure.
    const std::string &literal() const { return literal_; }
    bool fold_case() const { return fold_case_; }

  private:
    regex_t regex_{};
    bool compiled_ = false;
    bool fold_case_ = false;
    std::string literal_;
    mutable std::string line_;
};

// The longest run of bytes that every match of the extended regular
// expression `pattern`, which compiles, must hold; empty when none is sure.
std::string required_literal(std::string_view pattern);

// Prints "SITE\tLINE" for each line of every entry of the index at
// `index_path` that `pattern` matches (with `where`, "\tPATH:NUMBER" after
// the line), the map files each read once in byte order of their paths.
// Unopenable files and stale index lines are reported as lookups report them
// and passed over. False when no line matched.
bool search_entries(const char *index_path, const line_pattern &pattern, bool where);

#endif
