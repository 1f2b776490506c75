/*
 * Text made up only of the listed characters passes through unchanged; any other, the empty text
 * included, comes back in single quotes.
 */
#include "shell_word.h"

std::string shell_word(std::string_view text)
{
    bool plain = !text.empty() &&
                 text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789_./-+,:@%") == std::string_view::npos;
    if (plain) {
        return std::string(text);
    }
    std::string quoted = "'";
    for (char c : text) {
        // A quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}
