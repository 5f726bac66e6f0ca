/*
 * Null implementation whose two operations act alike: each reports error value 0, which tests as
 * success, before it returns.
 */
#include "core/input/IRemoteMouseInfoProvider.h"

namespace brackenfold {

void IRemoteMouseInfoProvider::Dummy::start(Completion completion)
{
    completion(boost::system::error_code(0, boost::system::system_category()));
}

void IRemoteMouseInfoProvider::Dummy::stop(Completion completion)
{
    completion(boost::system::error_code(0, boost::system::system_category()));
}

}  // namespace brackenfold
