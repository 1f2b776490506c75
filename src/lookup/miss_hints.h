// What a name that missed may have meant, told on a terminal only: a script's
// or a batch's standard error gets nothing more, and pays nothing for it.
#ifndef SITECARD_MISS_HINTS_H
#define SITECARD_MISS_HINTS_H

#include "fd_owner.h"
#include "lookup/map_checks.h"
#include "lookup/map_file.h"
#include "lookup/site_index.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

// How far names are from one name, ASCII case aside: the least number of
// edits, each inserting, deleting or replacing a character or swapping two
// adjacent ones, that make one the other.
class name_distance {
  public:
    // `name` must outlive the measure.
    explicit name_distance(std::string_view name);
    // The distance of `other` from the name, or `most` (at most 2) + 1 when
    // that is more than `most`.
    int to(std::string_view other, int most) const;

  private:
    std::string_view name_;
    std::uint64_t letters_ = 0; // the name's letters, folded, by their low six bits
};

class miss_hints {
  public:
    // Whether hints are told: standard error is a terminal. Asked once a run.
    static bool wanted();

    // `index_path`, which must outlive the hints, is the index that missed (a
    // site index, or with -n a links index); `index_operand` what -d gave, or
    // null for the default index: the commands shown name it so.
    miss_hints(const char *index_path, const char *index_operand);

    // After "no site entry for `name`" in the site index: the sites it is an
    // alias of, the names of the index near it, and how many links name it.
    // With `fold_case` its spellings were looked up already.
    void after_site_miss(std::string_view name, bool fold_case);
    // After "no site links to `name`": the names of the links index near it.
    void after_links_miss(std::string_view name, bool fold_case);

  private:
    // The index as the near names' walk reads it: opened with the hints, and
    // read no further than its size then.
    struct walked_index {
        fd_owner fd;
        off_t size = 0;
        void open(const char *path);
    };

    // The links index of a site index, opened at its first miss; null when
    // it cannot be.
    site_index *links_index();
    // "did you mean" and the index's names near `name`; nothing when there
    // are none, or the index could not be read through.
    void tell_near_names(std::string_view name, bool fold_case);

    const char *index_path_;
    std::string links_path_;
    const char *index_operand_;
    walked_index walked_;
    enum class state { untried, open, absent } links_state_ = state::untried;
    site_index links_;
    map_file map_{map_file::on_failed_read::end_text};
    statement_check statements_;
};

#endif
