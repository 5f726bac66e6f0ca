// The category of the codes that the host makes through the binding: messages
// are "Swig Error: <value>", with no frame.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace brackenfold {

class SwigErrorCategory : public boost::system::error_category {
public:
    constexpr SwigErrorCategory() noexcept {}

    const char* name() const noexcept override { return "SwigErrorCategory"; }

    using boost::system::error_category::message;
    std::string message(int value) const override;

    boost::system::error_code error_code(int value) const noexcept
    {
        return boost::system::error_code(value, *this);
    }
};

// The process-wide category of the host's codes; constant-initialised, never destroyed.
extern SwigErrorCategory GlobalCategory;

}  // namespace brackenfold
