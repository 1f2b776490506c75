// Replacing a file so that no failure loses it: the new version is written to
// a temporary file beside it and renamed over it only once complete and on
// disk, with the old file's owner, group and permission bits.
#ifndef SITECARD_FILE_REPLACEMENT_H
#define SITECARD_FILE_REPLACEMENT_H

#include "fd_owner.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>

class file_replacement {
  public:
    // Starts replacing the regular file at `path`, or creating it, links followed
    // as a shell's redirection follows them. Anything else at `path`, or a
    // temporary file that cannot be created, ends the run.
    explicit file_replacement(const char *path);
    // Removes the temporary file unless it was installed; so does the end of the
    // run by exit(), and abandon_replacements() from a signal handler.
    ~file_replacement();
    file_replacement(const file_replacement &) = delete;
    file_replacement &operator=(const file_replacement &) = delete;

    // The temporary file, open for reading and writing.
    int fd() const { return fd_; }
    // The file to be replaced, or null when there is none yet.
    const struct stat *old() const { return exists_ ? &old_ : nullptr; }

    // Whether `other` replaces the same file, whose second install would undo
    // the first.
    bool replaces_same_file(const file_replacement &other) const;

    // Renames the temporary file over the old one, on disk; a failure ends the
    // run with the old file kept.
    void install();

    // Installs files replaced together: everything that may fail and leave an
    // old file (owner, permissions, the new file on disk, its directory
    // opened) done for each before any is renamed, and each directory synced
    // after the last rename, so that only a rename can fail in between.
    static void install_together(std::initializer_list<file_replacement *> files);

  private:
    void prepare();
    void rename_into_place();
    void sync_directory();

    std::string path_;             // as given, for messages
    std::string target_;           // the file replaced
    std::unique_ptr<char[]> temp_; // null once installed
    struct stat old_ = {};
    bool exists_ = false;
    int fd_ = -1;
    std::string directory_path_;
    fd_owner directory_{-1}; // open once prepared
};

// Removes the temporary files of every replacement not yet installed; safe in a
// signal handler, for a run killed on its way.
void abandon_replacements();

#endif
