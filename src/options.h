// Reading the options: getopt(), with long options named as given.
#ifndef SITECARD_OPTIONS_H
#define SITECARD_OPTIONS_H

// As getopt() with `options`, except for an argument that begins with "--" and
// goes on, which getopt would take apart as the option letter '-' and what
// follows: for it, '-' with optarg the whole argument, getopt saying nothing.
int next_option(int argc, char *const argv[], const char *options);

#endif
