// Registration of the two window classes that the suite's dialog templates may name.
// The driver calls these once its language library has loaded.
#pragma once

#include <stdexcept>

namespace ferrant::controls {

// Raised when a class can be neither found nor registered.
struct ResourceException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// True when the class exists or was registered now.
bool RegisterGridClass();
bool RegisterColumnTreeClass();

}  // namespace ferrant::controls
