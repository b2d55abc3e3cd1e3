// The dataset framework's own error class, below every table engine that fills it.
#pragma once

#include "platform/exception.h"

namespace db {

class EDatabaseError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

}  // namespace db
