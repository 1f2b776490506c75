// Replacing a file so that no failure loses it: the new version is written to
// a temporary file beside it and renamed over it only once complete and on
// disk, with the old file's owner, group and permission bits.
#ifndef SITECARD_FILE_REPLACEMENT_H
#define SITECARD_FILE_REPLACEMENT_H

#include "fd_owner.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

class file_replacement {
  public:
    // Starts replacing the regular file at `path`, or creating it, links followed
    // as a shell's redirection follows them. Anything else at `path` ends the run.
    explicit file_replacement(const char *path);
    // Removes the temporary file, if one was made and not installed. A run ended
    // by exit() or a signal, which does not unwind, leaves that to the clean-up
    // registry, where the temporary file is registered while it exists.
    ~file_replacement();
    file_replacement(const file_replacement &) = delete;
    file_replacement &operator=(const file_replacement &) = delete;

    // Makes the temporary file, looking at the file to be replaced again
    // first: it may have been replaced since. A failure ends the run.
    void make_temporary();

    // The temporary file, open for reading and writing.
    int fd() const { return fd_; }
    // The file to be replaced, or null when there is none yet.
    const struct stat *old() const { return exists_ ? &old_ : nullptr; }
    // The path as given.
    const char *path() const { return path_.c_str(); }

    // Whether `other` replaces the same file, whose second install would undo
    // the first.
    bool replaces_same_file(const file_replacement &other) const;

    // A name beside the file replaced (its last link followed) that ends in
    // `suffix`, or the suffix alone where the directory's limit on names
    // leaves no room.
    std::string name_beside(std::string_view suffix) const;

    // Once nothing more is written to the temporary file: gives it the old
    // file's owner, group and permission bits and puts it on disk, so that a
    // file complete before the others waits for its disk while they are made.
    // A failure ends the run.
    void make_durable();
    // Where the system can, starts putting the temporary file on disk without
    // waiting, so that make_durable() waits less; no error is reported here.
    void start_writeback() const;

    // Installs files replaced together, all or none: what may fail is done for
    // each before the first rename (make_durable() among it), a failed rename
    // puts back those before it, and the directories are synced after the
    // last. A failure ends the run, naming any temporary file it could not
    // remove.
    static void install_together(std::initializer_list<file_replacement *> files);

  private:
    void examine();
    void keep_old();
    bool rename_into_place();
    bool remove_temporary();
    bool put_old_back();
    void sync_directory();

    std::string path_;             // as given, for messages
    std::string target_;           // the file replaced
    std::unique_ptr<char[]> temp_; // null when none is made or once installed
    std::unique_ptr<char[]> kept_; // a link to the old file, while it may be put back
    int keep_error_ = 0;           // why no link could be made, where none was
    struct stat old_ = {};
    bool exists_ = false;
    int fd_ = -1;
    std::string directory_path_;
    fd_owner directory_{-1}; // open once durable
};

#endif
