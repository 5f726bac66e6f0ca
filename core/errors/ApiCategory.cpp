#include "core/errors/ApiCategory.h"

#include <map>
#include <mutex>

#include "platform/windows.h"

std::string Win32Api::errorText(int value)
{
    LPSTR buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(value), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0,
        nullptr);
    if (length == 0 || buffer == nullptr) return std::string();
    struct Release {
        LPSTR p;
        ~Release() { LocalFree(p); }
    } release{buffer};
    return std::string(buffer);
}

namespace brackenfold {

namespace {
struct ApiCategoryRegistry {
    std::mutex lock;
    std::map<std::string, ApiCategory<::Win32Api>> categories;
};

// Never freed: codes may be read by destructors of other statics at exit.
ApiCategoryRegistry& registry()
{
    static ApiCategoryRegistry* const instance = new ApiCategoryRegistry;
    return *instance;
}
}  // namespace

const ApiCategory<::Win32Api>& ApiCategory<::Win32Api>::getCategory(const std::string& apiName)
{
    ApiCategoryRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.categories.find(apiName);
    if (found == r.categories.end())
        found = r.categories.emplace(std::piecewise_construct, std::forward_as_tuple(apiName),
                                     std::forward_as_tuple(apiName))
                    .first;
    return found->second;
}

}  // namespace brackenfold
