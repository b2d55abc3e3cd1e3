// The dataset framework's own error class, below every table engine that fills it,
// and the silent abort.
#pragma once

#include "dataset/db_messages.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace db {

class EDatabaseError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Stops an operation without a message: an error handler that answers daAbort, an
// open that is given up. Whoever shows errors (the event loop) shows nothing for it.
class EAbort : public platform::Exception {
 public:
  EAbort() : platform::Exception(platform::AnsiText(kOperationAborted)) {}
};

[[noreturn]] inline void Abort() {
  throw EAbort();
}

}  // namespace db
