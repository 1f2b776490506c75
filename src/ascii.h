// Bytes classed as the C locale classes them, which the program never leaves:
// names and keys mean the same whatever the caller's locale.
#ifndef SITECARD_ASCII_H
#define SITECARD_ASCII_H

// isspace() in the C locale: blank, tab, newline, vertical tab, form feed, return.
constexpr bool is_c_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// isblank() in the C locale: a blank or a tab.
constexpr bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The lower case of an ASCII letter; any other byte as it is.
constexpr char lower_case(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The other case of an ASCII letter; any other byte as it is.
inline char other_case(char c)
{
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

#endif
