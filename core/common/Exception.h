// The program's own exception type: a standard and a Boost exception that carries
// an error code and a text.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/system/error_code.hpp>

namespace brackenfold {

class Exception : public virtual std::exception, public virtual boost::exception {
public:
    Exception() = default;
    Exception(const boost::system::error_code& code, std::string text) : m_code(code), m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }
    const boost::system::error_code& code() const noexcept { return m_code; }

private:
    boost::system::error_code m_code;
    std::string m_text;
};

}  // namespace brackenfold
