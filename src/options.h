// Reading the options: getopt(), with long options named as given.
#ifndef SITECARD_OPTIONS_H
#define SITECARD_OPTIONS_H

// As getopt() with `options`, except for an argument that begins with "--" and
// goes on, which getopt would take apart as option letters: where getopt meets
// it as an option, '-' with optarg the whole argument, getopt saying nothing.
// Where getopt takes it as an option's argument or an operand, it is that, as
// given. Called as getopt is, over one argv, until it returns -1.
int next_option(int argc, char **argv, const char *options);

#endif
