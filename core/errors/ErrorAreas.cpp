#include "core/errors/ErrorAreas.h"

#include <boost/preprocessor/seq/enum.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/preprocessor/seq/transform.hpp>
#include <vector>

namespace brackenfold {
namespace {

using TextTable = std::vector<std::string>;

// "Success", "Error code - <name>" for each code in order, "Error code - AfterLast".
// Built completely before it is published; never freed, so messages read at exit
// still find it.
const TextTable* buildTextTable(std::initializer_list<const char*> names)
{
    TextTable texts;
    texts.reserve(names.size() + 2);
    texts.emplace_back("Success");
    for (const char* name : names) texts.push_back(std::string("Error code - ") + name);
    texts.emplace_back("Error code - AfterLast");
    return new TextTable(std::move(texts));
}

std::string lookupText(const TextTable& table, int base, int value)
{
    if (value == 0) return table[0];
    const long long index = static_cast<long long>(value) - base;
    if (index < 0 || index >= static_cast<long long>(table.size()))
        return "Unknown error code " + std::to_string(value);
    return table[static_cast<size_t>(index)];
}

}  // namespace

#define BF_ERROR_AREA_NAME(s, data, code) BOOST_PP_STRINGIZE(code)

#define BF_DEFINE_ERROR_AREA(Area, base, codes)                                                       \
    std::string Area::errorText(int value)                                                            \
    {                                                                                                 \
        static const TextTable* const table =                                                         \
            buildTextTable({BOOST_PP_SEQ_ENUM(BOOST_PP_SEQ_TRANSFORM(BF_ERROR_AREA_NAME, _, codes))}); \
        return lookupText(*table, base, value);                                                       \
    }                                                                                                 \
    boost::system::error_code Area::getErrorCode(int value)                                           \
    {                                                                                                 \
        return boost::system::error_code(value, ErrorCategory<Area>::instance);                       \
    }

BF_ERROR_AREAS(BF_DEFINE_ERROR_AREA)

}  // namespace brackenfold
