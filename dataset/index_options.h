// The options of an index definition, as the dataset framework names them.
#pragma once

#include "dataset/sets.h"

namespace db {

enum TIndexOption {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};
using TIndexOptions = TSet<TIndexOption>;

}  // namespace db
