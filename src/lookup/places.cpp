#include "lookup/places.h"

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
        exact_ = std::make_unique<std::set<off_t>>();
        earlier(*exact_);
    }
    return exact_->insert(offset).second;
}

void places_used::clear()
{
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
