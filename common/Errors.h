#pragma once
// The two ways the layers above the library fail: a failed operation or bad input
// (the command's exit 1, a Python RuntimeError) and wrong usage (exit 2, a ValueError).

#include <stdexcept>

namespace qkcli {

// Bad input or an operation that failed; its text names the file and what is wrong.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request that cannot be carried out as asked (an option, a name, a value).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qkcli
