// What a rebuild that fails or is killed must not leave behind: its temporary
// files and its child processes. One registry, emptied by one exit hook and by
// one signal path: both remove the registered files, then stop the registered
// children, so that either is safe whenever it runs.
#ifndef SITECARD_CLEANUP_H
#define SITECARD_CLEANUP_H

#include <sys/types.h>

// A temporary file to remove unless forgotten first; `path` must stay valid
// until then. Ends the run when the registry is full.
void cleanup_add_file(const char *path);
void cleanup_forget_file(const char *path);
// Removes a registered file now and forgets it: for its owner, which is done
// with it before the end of the run.
void cleanup_remove_file(const char *path);

// A child to stop and reap unless forgotten first (once reaped by its owner).
void cleanup_add_child(pid_t pid);
void cleanup_forget_child(pid_t pid);

// Stops `pid` and reaps it: SIGTERM, then SIGKILL if it has not ended within a
// bounded time, so that a child that ignores SIGTERM cannot hang the run.
// Async-signal-safe.
void stop_child(pid_t pid);

// Installs the exit hook and, for every signal whose default action ends the
// process (but those the caller ignores), a handler that cleans up and then
// dies by the same signal. Once per run; later calls do nothing.
void clean_up_on_exit_and_signals();

// A line the exit hook writes last, after the program's name, when the run
// ends by exit() with it still set; null takes it back. Not on a signal, whose
// handler writes nothing. `line` must stay valid while set.
void cleanup_say_at_exit(const char *line);

#endif
