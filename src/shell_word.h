// Commands that messages show, written so that they run as shown.
#ifndef SITECARD_SHELL_WORD_H
#define SITECARD_SHELL_WORD_H

#include <string>
#include <string_view>

// `text` as one shell word, quoted only where it must be.
std::string shell_word(std::string_view text);

#endif
