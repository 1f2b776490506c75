// Map entries: a "#N" name line, field lines ('#' and a key letter), comment lines
// and text lines, up to the next name line. Printed raw or with field labels.
#ifndef SITECARD_ENTRY_PRINTER_H
#define SITECARD_ENTRY_PRINTER_H

#include <cstdio>
#include <string_view>

// Copies the entry that starts at the map file's position to standard output, in
// the form the raw flag chooses. Ends at the second name line or at end of file;
// a read error ends it like end of file. The file is left open.
void print_entry(std::FILE *map);

// True for a name line in the strict sense: "#N" and then a blank. The index
// builder and raw printing count only these.
inline bool is_name_line(std::string_view line)
{
    return line.size() >= 3 && line[0] == '#' && line[1] == 'N' &&
           (line[2] == '\t' || line[2] == ' ');
}

#endif
