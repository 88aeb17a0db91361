#pragma once

#include "base/error.h"

// What a failed request means for the download it belongs to, read from one table: whether the
// same address is worth another try, another source of the file is, or nothing is; and whether
// it was a time-out or no server answering at all.
namespace zandrel::net {

enum class Recovery {
    // A break (the connection reset or closed early, silence, a reply cut in its headers, a part
    // that is not the one asked for): the same address again, continuing from the bytes held
    // where the server allows it; once its tries are spent, the next source.
    RetrySame,
    // This address would end the same way (a refused status, a certificate, a trickle, a reply
    // that cannot be the file, a name that is not found): the next source.
    NextSource,
    // Nothing another try or source could mend: a cancel, a busy component, a failure of our own.
    GiveUp,
};

struct FailureClass {
    Recovery recovery = Recovery::GiveUp;
    bool timeOut = false;      // no byte within the stall time-out, no connection within the
                               // connect time-out, or a trickle under the minimum rate
    bool unreachable = false;  // no server answered at the address: its name or its proxy's was
                               // not found, the connection was refused or not made in time (a
                               // stall after a reply began ends the same way: whether one began,
                               // the request's status tells)
};

// The class of a request's failure; GiveUp for anything that is not a transfer failure.
FailureClass classify(const Error& e);

}  // namespace zandrel::net
