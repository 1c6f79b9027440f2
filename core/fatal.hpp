// The unrecoverable errors that stop the program (reported by the entry point with status 101).
#pragma once

#include <stdexcept>

namespace vexa_core {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vexa_core
