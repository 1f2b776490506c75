/*
 * Tells whether an index line leads to a new place, by its file's highest offset until one goes
 * back, then by a full set.
 */
#include "lookup/places.h"

#include <sys/stat.h>

std::optional<place> place_in(const char *path, off_t offset)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return std::nullopt;
    }
    return place{st.st_dev, st.st_ino, offset};
}

bool offsets_met::meet(off_t offset, const earlier_offsets &earlier)
{
    if (!exact_) {
        if (offset > highest_) {
            highest_ = offset;
            return true;
        }
        if (offset == highest_) {
            return false;
        }
        // After offsets 10 and 50, a 30 lands here: `earlier` supplies 10 and 50, 30 goes in as
        // new, and highest_ is not consulted again.
        exact_ = std::make_unique<std::set<off_t>>();
        earlier(*exact_);
    }
    return exact_->insert(offset).second;
}

void places_used::clear()
{
    // Offsets met under the old name's last key would otherwise make the new name's lines look
    // repeated.
    start_key();
    kept_.clear();
    kept_unopened_.clear();
}

void places_used::start_key()
{
    files_.clear();
    unopened_.clear();
}

bool places_used::first(const place &at, const offsets_met::earlier_offsets &earlier)
{
    return offsets_met::first(files_, {at.device, at.inode}, at.offset, earlier);
}

bool places_used::first_unopened(const std::string &path, off_t offset,
                                 const offsets_met::earlier_offsets &earlier)
{
    return offsets_met::first(unopened_, path, offset, earlier);
}
