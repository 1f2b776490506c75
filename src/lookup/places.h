// The places a name's index lines lead to, so that each is used once: by
// device, inode and offset for a map file that opened (lines spelling one file
// differently, "u.x", "./u.x", "MAPS//u.x", lead to one place), by path and
// offset for one that did not, which has no device and inode.
//
// One rule of what is one place serves all who ask: the lookups use each once
// under a key, the hints count a name's links one a place as -n meets them,
// and -s and -C read a file recorded under two paths once. A file with no
// status is told by its path. That -s and -C take files in byte order of
// their paths says where a file's output comes, not which file it is.
#ifndef SITECARD_PLACES_H
#define SITECARD_PLACES_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>

// Each file's offsets met under one key. A rebuild writes a key's lines of one
// file in offset order, so an offset past the highest met so far is new, and
// nothing else need be held however many lines the key has. A file whose lines
// go back (one file indexed under two names, a stream posting a file twice, an
// index edited by hand) is given the exact set of its offsets, filled once from
// the key's earlier lines.
class offsets_met {
  public:
    // Fills `offsets` with those of the key's lines before this one in the file.
    using earlier_offsets = std::function<void(std::set<off_t> &offsets)>;

    // Whether `offset` is met for the first time in the file `file`.
    template <class file_id>
    static bool first(std::map<file_id, offsets_met> &files, const file_id &file, off_t offset,
                      const earlier_offsets &earlier)
    {
        auto [it, added] = files.try_emplace(file);
        return added ? it->second.start(offset) : it->second.meet(offset, earlier);
    }

  private:
    bool start(off_t offset)
    {
        highest_ = offset;
        return true;
    }
    bool meet(off_t offset, const earlier_offsets &earlier);

    off_t highest_ = 0;
    std::unique_ptr<std::set<off_t>> exact_;
};

struct place {
    dev_t device;
    ino_t inode;
    off_t offset; // a negative offset reads from the start, and is that place
    auto operator<=>(const place &) const = default;
};

// The place at `offset` in the file `path` names, links followed as open()
// follows them; none when it has no status, and is then told by its path.
std::optional<place> place_in(const char *path, off_t offset);

// What a name's lines have met: under the key being read, every place; from
// the keys before it (the spellings of -f), only what the caller keeps.
class places_used {
  public:
    // A new name: everything forgotten.
    void clear();
    // A new key of the name: what it met is forgotten, what was kept is not.
    void start_key();

    // Whether the key's line leads to `at` (in a file that opened) for the
    // first time, not counting what was kept.
    bool first(const place &at, const offsets_met::earlier_offsets &earlier);
    bool kept(const place &at) const { return kept_.contains(at); }
    void keep(const place &at) { kept_.insert(at); }

    // The same for a place in a file that could not be opened.
    bool first_unopened(const std::string &path, off_t offset,
                        const offsets_met::earlier_offsets &earlier);
    bool kept_unopened(const std::string &path, off_t offset) const
    {
        return kept_unopened_.contains({path, offset});
    }
    void keep_unopened(const std::string &path, off_t offset)
    {
        kept_unopened_.emplace(path, offset);
    }

  private:
    std::map<std::pair<dev_t, ino_t>, offsets_met> files_;
    std::map<std::string, offsets_met> unopened_;
    std::set<place> kept_;
    std::set<std::pair<std::string, off_t>> kept_unopened_;
};

#endif
