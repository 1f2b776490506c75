// -C: the network year by year, from every entry the index records.
#ifndef SITECARD_CENSUS_H
#define SITECARD_CENSUS_H

#include "lookup/indexed_entries.h"

#include <cstddef>
#include <vector>

// A year's line: its entries dated by their files, else by their own "#W"
// lines. `year` 0 is the line of the undated entries.
struct census_year {
    int year = 0;
    std::size_t sites = 0;   // the distinct names of the entries' name lines
    std::size_t first = 0;   // of those, the names with no entry dated earlier
    std::size_t last = 0;    // and those with none dated later
    std::size_t entries = 0; // the entries
    std::size_t links = 0;   // distinct (site, named site) of statements and news lines
};

// The dated years in order, then the undated entries' line if any. Undated,
// "first" and "last" count the names that no dated entry has.
std::vector<census_year> take_census(const indexed_files &files);

// The heading, then a line for each year; with `json`, an object for each
// year alone.
void print_census(const std::vector<census_year> &years, bool json = false);

#endif
