// The automation error object: a number and a description, thrown as an exception from a
// driver member to its caller and from a suite object into the driver.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace ferrant::platform::com {

class ComError : public std::exception {
  public:
    ComError(int32_t number, std::string description)
        : number_(number), description_(std::move(description)) {}

    int32_t number() const { return number_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    int32_t number_;
    std::string description_;
};

}  // namespace ferrant::platform::com
