#pragma once

#include <stdexcept>

// A command line or device description that vorn-sim cannot use; what() is
// the one line shown on stderr before it exits with status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
