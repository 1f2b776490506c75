// Rebuilds of one index take turns: two at once could each rename one of their
// files last, leaving the index of one beside the links index of the other.
#ifndef SITECARD_INDEX_LOCK_H
#define SITECARD_INDEX_LOCK_H

#include "fd_owner.h"

class file_replacement;

// Holds the lock of the index `index` replaces until the end of the run, or
// ends the run when another rebuild holds it, or when no lock can be made
// there, with the advice for an index not there (`index_operand` as
// advise_index_here takes it). The lock is a file beside the
// index, made when missing and never removed: the system releases the lock
// of a process however it ends, so that none is ever left stale.
class index_lock {
  public:
    index_lock(const file_replacement &index, const char *index_operand);

  private:
    fd_owner fd_;
};

#endif
