// A media pipeline's implementation, as lists of pipelines hold it.
#pragma once

#include <list>

#include <boost/shared_ptr.hpp>

namespace brackenfold {

class IMediaPipelineImpl {
public:
    virtual ~IMediaPipelineImpl() = default;
};

typedef std::list<boost::shared_ptr<IMediaPipelineImpl>> MediaPipelineImplList;

}  // namespace brackenfold
